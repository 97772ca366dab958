// The window's converter options: the argument record behind them and its one-line stream form.
#include <QCoreApplication>
#include <QSignalSpy>
#include <QtTest>

#include <sstream>

#include "gui/converter_options.hpp"

using d3plot::gui::ConverterOptions;

// Checks that the option object behind the window and the argument record made from it agree, from
// the presets through single changes to the printed line. Options are set through properties or
// setters, toArguments() builds a record from the current state, and most comparisons read that
// record or its stream form. Each test makes its own object, so no state passes between them and
// their order does not matter.
class OptionsTest : public QObject {
  Q_OBJECT

 private slots:
  // The last two checks read the options object itself, because reporting and checkUpdate have no
  // effect on the record.
  void freshOptionsGiveTheConsolePresets() {
    const ConverterOptions options;
    const app::ConverterArguments a = options.toArguments();
    QVERIFY(a.d3plotname.empty());
    QCOMPARE(a.verbose, false);
    QVERIFY(!a.addon.has_value());
    QCOMPARE(a.generate, false);
    QCOMPARE(a.dry, false);
    QCOMPARE(a.split, false);
    QCOMPARE(a.updateCheck, false);
    QCOMPARE(a.timeStep, -1);
    QCOMPARE(a.beginStep, 0);
    QCOMPARE(a.endStep, -1);
    QCOMPARE(a.incrementStep, 1);
    QCOMPARE(a.postprocess, true);
    QCOMPARE(a.keepGpFields, false);
    QVERIFY(!a.outbasename.has_value());
    QVERIFY(!a.logfile.has_value());
    QCOMPARE(options.reporting(), false);
    QCOMPARE(options.checkUpdate(), false);
  }

  // Each property writes its own field of the record and nothing else.
  void propertyMapsToItsField_data() {
    // Qt Test runs this function first and then the test once per row. Each value differs from the
    // preset, such as 3 against a beginStep of 0, so a property that writes nothing is noticed.
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("verbose") << "verbose" << QVariant(true);
    QTest::newRow("dry") << "dry" << QVariant(true);
    QTest::newRow("split") << "split" << QVariant(true);
    QTest::newRow("postProcess") << "postProcess" << QVariant(false);
    QTest::newRow("gPoints") << "gPoints" << QVariant(true);
    QTest::newRow("beginStep") << "beginStep" << QVariant(3);
    QTest::newRow("endStep") << "endStep" << QVariant(5);
    QTest::newRow("reporting") << "reporting" << QVariant(true);
    QTest::newRow("checkUpdate") << "checkUpdate" << QVariant(true);
  }
  void propertyMapsToItsField() {
    QFETCH(QString, property);
    QFETCH(QVariant, value);
    ConverterOptions options;
    const app::ConverterArguments before = options.toArguments();
    // setProperty() returns true only for a declared property; a misspelt name would create a
    // dynamic one and return false.
    QVERIFY(options.setProperty(property.toUtf8(), value));
    QCOMPARE(options.property(property.toUtf8()), value);
    // Starts from the untouched record and changes the one field that belongs to the property. For
    // reporting and checkUpdate no line below matches, so the record has to stay as it was.
    app::ConverterArguments expected = before;
    if (property == "verbose") expected.verbose = value.toBool();
    if (property == "dry") expected.dry = value.toBool();
    if (property == "split") expected.split = value.toBool();
    if (property == "postProcess") expected.postprocess = value.toBool();
    if (property == "gPoints") expected.keepGpFields = value.toBool();
    if (property == "beginStep") expected.beginStep = value.toInt();
    if (property == "endStep") expected.endStep = value.toInt();
    // The text form compares nearly all fields at once and shows the difference on failure. It
    // leaves out updateCheck, which is why that field gets its own check at the end.
    std::ostringstream got, want;
    got << options.toArguments();
    want << expected;
    QCOMPARE(QString::fromStdString(got.str()), QString::fromStdString(want.str()));
    // The window's own flags never reach the record.
    if (property == "reporting" || property == "checkUpdate") QCOMPARE(options.toArguments().updateCheck, false);
  }

  void endStepLeavesBeginStep() {
    ConverterOptions options;
    // Only the end is set: the record then holds 0 to 5, with the begin still at its preset.
    options.setEndStep(5);
    QCOMPARE(options.endStep(), 5);
    QCOMPARE(options.toArguments().endStep, 5);
    QCOMPARE(options.toArguments().beginStep, 0);
  }

  void emptyAddonUnsetsIt() {
    ConverterOptions options;
    // Counts both steps: one signal for setting the path and one for unsetting it with the empty
    // string.
    QSignalSpy changed(&options, &ConverterOptions::addonChanged);
    options.setAddon("/tmp/params.json");
    QCOMPARE(options.addon(), QString("/tmp/params.json"));
    QVERIFY(options.toArguments().addon.has_value());
    options.setAddon("");
    QVERIFY(!options.toArguments().addon.has_value());
    QCOMPARE(options.addon(), QString());
    QCOMPARE(changed.count(), 2);
  }

  // A name with characters outside ASCII, blanks and quotes reaches the record unchanged.
  void addonPathIsLossless() {
    ConverterOptions options;
    const QString name = QString::fromUtf8("/tmp/Ünïcödé dir/\"q\" \\ €.json");
    options.setAddon(name);
    QCOMPARE(options.addon(), name);
    // native() gives the path's own bytes without the quoting the stream form adds, so the
    // comparison shows the name itself.
    QCOMPARE(QString::fromStdString(options.toArguments().addon->native()), name);
  }

  void changeSignalOnlyOnChange() {
    ConverterOptions options;
    QSignalSpy changed(&options, &ConverterOptions::verboseChanged);
    // False is already the value, so nothing is signalled. Of the two calls with true below, the
    // first counts and the second does not.
    options.setVerbose(false);
    QCOMPARE(changed.count(), 0);
    options.setVerbose(true);
    options.setVerbose(true);
    QCOMPARE(changed.count(), 1);
  }

  void streamFormOfAFreshRecord() {
    std::ostringstream out;
    out << app::ConverterArguments{};
    // An unset optional prints as [UNSET] in quotes, while the plain d3plotname prints as an empty
    // pair of quotes, so the two cases stay distinguishable.
    QCOMPARE(QString::fromStdString(out.str()),
             QString("verbose: 0, d3plotname: \"\", addon: \"[UNSET]\", generate: 0, dry: 0, split: 0, "
                     "timeStep: -1, beginStep: 0, endStep: -1, incrementStep: 1, postprocess: 1, "
                     "keepGpFields: 0, outbasename: \"[UNSET]\", logfile: \"[UNSET]\""));
  }

  void streamFormQuotesPathsAndIgnoresBoolalpha() {
    app::ConverterArguments a;
    a.d3plotname = "/data/my \"run\"\\d3plot";
    a.addon = "a.json";
    a.verbose = true;
    // Set here although the expected text has no such field: the stream form leaves it out even
    // when it is true.
    a.updateCheck = true;
    a.outbasename = "/out/base";
    a.logfile = "/out/base.log";
    a.timeStep = 4;
    std::ostringstream out;
    // With boolalpha in force a plain bool would print as true; the expected text still has 1 and
    // 0.
    out << std::boolalpha << a;
    QCOMPARE(QString::fromStdString(out.str()),
             QString("verbose: 1, d3plotname: \"/data/my \\\"run\\\"\\\\d3plot\", addon: \"a.json\", generate: 0, "
                     "dry: 0, split: 0, timeStep: 4, beginStep: 0, endStep: -1, incrementStep: 1, postprocess: 1, "
                     "keepGpFields: 0, outbasename: \"/out/base\", logfile: \"/out/base.log\""));
    // The record ends without a line break, so whoever prints it has to add one.
    QVERIFY(!out.str().empty() && out.str().back() != '\n');
  }
};

// Creates a QCoreApplication only, so these tests need no display.
QTEST_GUILESS_MAIN(OptionsTest)
#include "gui_options_test.moc"
