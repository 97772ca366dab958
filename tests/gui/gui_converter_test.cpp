// The converter object: input checks, header load, template, and conversions on the worker
// thread against the stand-in usage service, with their texts in log and err.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <hdf5.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "driver/ascii/parameters.hpp"
#include "gui/application.hpp"
#include "gui/converter.hpp"
#include "bench/synthetic_model.hpp"
#include "driver/process.hpp"
#include "tests/driver/output_check.hpp"
#include "gui/usage.hpp"
#include "gui_test_support.hpp"
#include "readable_output.hpp"
#include "mirovell/build_settings.hpp"
#include "tests/support/ordinary_user.hpp"
#include "tests/support/usage_service.hpp"

using d3plot::gui::Converter;
namespace fs = std::filesystem;

// Why a test that needs the real databases, the conversion body or the stand-in service cannot
// run here, if it cannot.
std::optional<QString> missingData() {
  if (!QFileInfo(QString::fromUtf8(MIROVELL_SHARED_DATA_DIR)).isDir())
    return "shared databases not found at " + QString::fromUtf8(MIROVELL_SHARED_DATA_DIR);
  return std::nullopt;
}
std::optional<QString> missingService() {
  if (auto why = mirovell::test::UsageService::missingTools()) return QString::fromStdString(*why);
  return std::nullopt;
}
#define REQUIRE(what)                                   \
  do {                                                  \
    if (auto why = what()) QSKIP(qPrintable(*why));     \
  } while (false)

using guitest::readableSteps;

namespace {

const QString contact = QString::fromUtf8(mirovell::build::vendorContactEmail);
const QString runError = "An error occurred. Contact " + contact + " to resolve the error.\n";

QString dataDir() { return QString::fromUtf8(MIROVELL_SHARED_DATA_DIR); }

// A copy of a real database in a writable folder (the shared data are read-only).
QString copyDatabase(const QString& name, const QString& into) {
  const QDir from(dataDir() + "/" + name);
  QDir().mkpath(into);
  for (const QString& f : from.entryList(QDir::Files)) QFile::copy(from.filePath(f), into + "/" + f);
  return into + "/d3plot";
}

// For a check made in a child process, where QTest cannot record a failure: a line saying what
// differs, or nothing.
std::string differs(const char* what, const QString& got, const QString& expected) {
  if (got == expected) return {};
  return (QString(what) + ": \"" + got + "\" where \"" + expected + "\" was expected\n").toStdString();
}

QStringList outputs(const QString& dir, const QString& base) {
  return QDir(dir).entryList({base + ".h5", base + "*.xdmf", base + "_*.h5"}, QDir::Files, QDir::Name);
}

// Starts a conversion and waits for its end with the event loop running, as the window does;
// the result is run's own when it did not start, else the finished signal's.
bool runToEnd(Converter& c, int ms = 300000) {
  QSignalSpy finished(&c, &Converter::runFinished);
  if (!c.run()) return false;
  if (!c.running()) qFatal("run() started nothing");
  if (!finished.wait(ms)) qFatal("conversion did not end within %d ms", ms);
  if (c.running()) qFatal("still running after runFinished");
  return finished.first().first().toBool();
}

// What the conversion core itself says about a database, as the console would print it.
QString coreError(const QString& file) {
  app::ConverterArguments args;
  args.d3plotname = file.toStdString();
  args.dry = true;
  std::ostringstream report;
  try {
    app::process(args.d3plotname, app::makeAnnotationInfo("test"), args, report);
  } catch (const std::exception& e) {
    return QString::fromStdString(e.what());
  }
  return {};
}

// A generated database large enough that a conversion takes a while (150 states in five
// files), written once per test process.
QString bigDatabase(const QString& into) {
  static QString root;
  if (root.isEmpty()) {
    bench::ModelSize size;
    size.nx = 30;
    size.ny = 30;
    size.nz = 10;
    size.states = 150;
    size.statesPerFile = 30;
    QDir().mkpath(into);
    root = QString::fromStdString(bench::writeSyntheticModel(into.toStdString(), size).root().string());
  }
  return root;
}

}  // namespace

class ConverterTest : public QObject {
  Q_OBJECT

  QTemporaryDir work_;
  std::unique_ptr<mirovell::test::UsageService> service_;

  QString path(const QString& name) const { return work_.filePath(name); }
  static void touch(const QString& file) {
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not a d3plot database, just some bytes");
  }
  void startService(const std::vector<std::string>& faults = {}) {
    service_.reset();
    mirovell::test::UsageServiceOptions options;
    options.faults = faults;
    service_ = std::make_unique<mirovell::test::UsageService>(work_.filePath("service").toStdString(), options);
  }
  std::vector<std::string> records() const { return service_ ? service_->records() : std::vector<std::string>{}; }

 private slots:
  void initTestCase() {
    QVERIFY(work_.isValid());
    QDir().mkpath(path("service"));
  }

  void setFileUrlFillsBaseNameAndDestination() {
    QDir().mkpath(path("in"));
    touch(path("in/model.d3plot"));
    Converter c;
    QSignalSpy valid(&c, &Converter::validChanged);
    QVERIFY(c.setFileUrl(QUrl::fromLocalFile(path("in/model.d3plot"))));
    QCOMPARE(c.file(), path("in/model.d3plot"));
    QCOMPARE(c.baseName(), QString("model"));
    QCOMPARE(c.destination(), path("in"));
    QVERIFY(c.valid());
    QCOMPARE(valid.count(), 1);
    QCOMPARE(c.err(), QString());
  }

  void setFileUrlWithAMissingFile() {
    Converter c;
    const QString missing = path("nowhere/d3plot");
    QVERIFY(!c.setFileUrl(QUrl::fromLocalFile(missing)));
    QCOMPARE(c.file(), QString());
    QVERIFY(!c.valid());
    QCOMPARE(c.err(), "File " + missing + " not valid\n is not accessible\n is not accesible\n is not writable\n"
                      "Base name is empty\n");
  }

  void setDestinationUrlTakesTheFoldersOfFiles() {
    QDir().mkpath(path("out"));
    touch(path("out/some.txt"));
    Converter c;
    QVERIFY(c.setDestinationUrl(QUrl::fromLocalFile(path("out/some.txt"))));
    QCOMPARE(c.destination(), path("out"));
    QVERIFY(!c.setDestinationUrl(QUrl::fromLocalFile(path("missing-dir"))));
    QVERIFY(c.err().startsWith("Could not find " + path("missing-dir") + "\n"));
    QCOMPARE(c.destination(), path("out"));
  }

  void setBaseNameFallsBackToTheFilesName() {
    QDir().mkpath(path("in"));
    touch(path("in/run.d3plot"));
    Converter c;
    QVERIFY(c.setBaseName(""));
    QCOMPARE(c.baseName(), QString());
    c.setFileUrl(QUrl::fromLocalFile(path("in/run.d3plot")));
    QVERIFY(c.setBaseName("custom"));
    QCOMPARE(c.baseName(), QString("custom"));
    QVERIFY(c.setBaseName(""));
    QCOMPARE(c.baseName(), QString("run"));
  }

  void setJsonUrlNamesTheTemplateInsideAFolder() {
    Converter c;
    QDir().mkpath(path("params"));
    QVERIFY(c.setJsonUrl(QUrl::fromLocalFile(path("params"))));
    QCOMPARE(c.json(), path("params/ls-dyna-ascii.json"));
    QVERIFY(c.setJsonUrl(QUrl::fromLocalFile(path("params/mine.json"))));
    QCOMPARE(c.json(), path("params/mine.json"));
  }

  // What a file dialog hands over: a file URL, or (Qt 6.4's own save dialog, for a typed name)
  // a URL without a scheme, put back together as the dialog joined it. Anything else names no
  // local file and is refused, leaving the file as it was; so is a relative path (the slots
  // below check that for every setter).
  void setJsonUrlTakesWhatTheDialogsHandOver_data() {
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("json");  // empty: refused
    QTest::newRow("file URL") << QUrl::fromLocalFile(path("p/a.json")) << path("p/a.json");
    QTest::newRow("typed name") << QUrl(path("p/typed.json")) << path("p/typed.json");
    QTest::newRow("typed name with a space") << QUrl(path("p/two words.json")) << path("p/two words.json");
    QTest::newRow("typed name with # and ?") << QUrl(path("p/a b.json#c?d e")) << path("p/a b.json#c?d e");
    QTest::newRow("nothing") << QUrl() << QString();
    QTest::newRow("remote file") << QUrl("https://example.org/a.json") << QString();
  }
  void setJsonUrlTakesWhatTheDialogsHandOver() {
    QFETCH(QUrl, url);
    QFETCH(QString, json);
    Converter c;
    c.setProperty("json", "/earlier/choice.json");
    QCOMPARE(c.setJsonUrl(url), !json.isEmpty());
    if (json.isEmpty()) {
      QCOMPARE(c.json(), QString("/earlier/choice.json"));
      QCOMPARE(c.err(), url.isEmpty() ? QString("No JSON file was chosen.\n")
                                      : "No JSON file was chosen: " + url.toString() + " is no local file.\n");
    } else {
      QCOMPARE(c.json(), json);
      QCOMPARE(c.err(), QString());
    }
  }

  // A relative path would name a file in the program's working folder, which the user never
  // sees: every setter refuses it, whatever form its URL has, says so, and keeps the earlier
  // choice; the working folder gets nothing. (The window reads a typed name in the folder its
  // dialog shows before it reaches these.)
  void relativePathsAreRefused_data() {
    QTest::addColumn<QString>("setter");
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("shown");  // the path as the error names it
    for (const char* setter : {"file", "json", "destination"}) {
      const QByteArray s(setter);
      QTest::newRow(s + ", file URL") << QString(setter) << QUrl::fromLocalFile("rel.json") << "rel.json";
      QTest::newRow(s + ", file: form") << QString(setter) << QUrl("file:rel.json") << "rel.json";
      QTest::newRow(s + ", no scheme") << QString(setter) << QUrl("rel.json") << "rel.json";
      QTest::newRow(s + ", up and over") << QString(setter) << QUrl::fromLocalFile("../data/small/d3plot")
                                         << "../data/small/d3plot";
      QTest::newRow(s + ", folder") << QString(setter) << QUrl::fromLocalFile("rel") << "rel";
    }
  }
  void relativePathsAreRefused() {
    QFETCH(QString, setter);
    QFETCH(QUrl, url);
    QFETCH(QString, shown);
    // The working folder holds what the relative path names, so only the refusal keeps it out.
    const QString cwd = path("cwd-" + QString(QTest::currentDataTag()).replace(' ', '_').replace(',', '_'));
    const QString chosen = path("chosen");
    QVERIFY(QDir().mkpath(cwd + "/rel"));
    QVERIFY(QDir().mkpath(chosen));
    touch(cwd + "/rel.json");
    touch(chosen + "/model");
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(cwd));
    const auto back = qScopeGuard([&] { QDir::setCurrent(before); });

    Converter c;
    QVERIFY(c.setFileUrl(QUrl::fromLocalFile(chosen + "/model")));
    c.setProperty("json", chosen + "/params.json");
    const QString reason = "\"" + shown + "\" is a relative path, which would be taken in the program's working "
                           "folder. Choose it in the dialog's list, or type its full path.";
    if (setter == "file") {
      QVERIFY(!c.setFileUrl(url));
      QVERIFY2(c.err().startsWith("File " + shown + " not valid: " + reason + "\n"), qPrintable(c.err()));
      QCOMPARE(c.file(), QString());
      QVERIFY(!c.valid());
    } else if (setter == "json") {
      QVERIFY(!c.setJsonUrl(url));
      QCOMPARE(c.err(), "No JSON file was chosen: " + reason + "\n");
      QCOMPARE(c.json(), chosen + "/params.json");
      QVERIFY(c.generate());
      QVERIFY(QFileInfo(chosen + "/params.json").isFile());
    } else {
      QVERIFY(!c.setDestinationUrl(url));
      QCOMPARE(c.err(), "Could not find " + shown + ": " + reason + "\n");
      QCOMPARE(c.destination(), chosen);
      QVERIFY(c.valid());
      QCOMPARE(c.existingOutputs(), QStringList());
    }
    QCOMPARE(QDir(cwd).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"rel", "rel.json"}));
    QCOMPARE(QDir(cwd + "/rel").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
  }

  // A folder chosen that cannot be written is named once in the box: the converter's own line
  // for it, not the check's as well. Root writes into every folder, so the converter runs in a
  // child as an ordinary user, in a folder of that user's own.
  void unwritableDestinationIsSaidOnce() {
    QTemporaryDir own;
    QVERIFY(own.isValid());
    const QString locked = own.filePath("locked");
    QVERIFY(QDir().mkpath(locked));
    QVERIFY(QDir().mkpath(own.filePath("once")));
    touch(own.filePath("once/model"));
    mirovell::test::handToOrdinaryUser(own.path().toStdString());
    QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const std::string failed = mirovell::test::asOrdinaryUser([&] {
      Converter c;
      std::string out;
      if (!c.setFileUrl(QUrl::fromLocalFile(own.filePath("once/model")))) out += "the database was refused\n";
      if (c.setDestinationUrl(QUrl::fromLocalFile(locked))) out += "the locked folder was taken as writable\n";
      out += differs("err", c.err(), "Destination directory " + locked + " is not writable.\n");
      out += differs("destination", c.destination(), locked);
      if (c.valid()) out += "the inputs are valid\n";
      // At Convert the check names it (once as well).
      if (c.run()) out += "the conversion started\n";
      out += differs("err at Convert", c.err(), locked + " is not writable\n");
      return out;
    });
    QVERIFY2(failed.empty(), failed.c_str());
    QCOMPARE(QDir(locked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
  }

  // A database whose header could not be read stays refused by every later check, until it is
  // loaded again: the window's recheck must not take it for a good one.
  void failedLoadStaysInvalid() {
    QDir().mkpath(path("failed"));
    touch(path("failed/d3plot"));
    Converter c;
    QVERIFY(c.setFileUrl(QUrl::fromLocalFile(path("failed/d3plot"))));
    QVERIFY(!c.load());
    QVERIFY(!c.valid());
    c.recheck();
    QVERIFY(!c.valid());
    QVERIFY(!c.run());
    QCOMPARE(c.err(), path("failed/d3plot") + " could not be loaded: load it again, or another database, with \"Load...\"\n");
    // Chosen anew, it is taken again (a file that is there).
    QVERIFY(c.setFileUrl(QUrl::fromLocalFile(path("failed/d3plot"))));
    QVERIFY(c.valid());
  }

  // A long name is shortened in the middle in the problem's text, so the line under the field
  // stays short; the start and the end of the name are shown.
  void longOutputNameIsShortenedInItsProblem() {
    Converter c;
    const QString name = QString("a/").repeated(300) + "end";
    const QString problem = c.baseNameProblem(name);
    const QString shown = name.left(Converter::maxShownNameLength / 2 - 1) + QChar(0x2026) +
                          name.right(Converter::maxShownNameLength / 2 - 1);
    QVERIFY2(problem.startsWith("The output name \"" + shown + "\" holds a path separator"), qPrintable(problem));
    QVERIFY(problem.size() < 250);
    QCOMPARE(c.baseNameProblem(QString(Converter::maxShownNameLength, 'x')), QString());
    const QString fits = QString(Converter::maxShownNameLength - 1, 'x') + "/";
    QVERIFY(c.baseNameProblem(fits).contains("\"" + fits + "\""));
  }

  // The output name is a file name inside the destination: one holding a path (a separator,
  // or a name of a folder) leaves the inputs invalid, and run writes nothing anywhere.
  void outputNameHoldingAPath_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");  // empty: a usable name
    QTest::newRow("parent folder") << "../escape" << "holds a path separator ('/' or '\\')";
    QTest::newRow("absolute") << "/tmp/escape" << "holds a path separator ('/' or '\\')";
    QTest::newRow("sub folder") << "sub/name" << "holds a path separator ('/' or '\\')";
    QTest::newRow("backslash") << "..\\escape" << "holds a path separator ('/' or '\\')";
    QTest::newRow("dot") << "." << "names a folder";
    QTest::newRow("dot dot") << ".." << "names a folder";
    QTest::newRow("one space") << " " << "is only spaces";
    QTest::newRow("spaces and a tab") << "  \t " << "is only spaces";
    QTest::newRow("spaces around a name") << " run " << "";
    QTest::newRow("dots inside") << "a..b" << "";
    QTest::newRow("leading dot") << ".hidden" << "";
    QTest::newRow("spaces and Unicode") << QString::fromUtf8("Gehäuse Lauf 2") << "";
  }
  void outputNameHoldingAPath() {
    QFETCH(QString, name);
    QFETCH(QString, reason);
    const QString root = path("names/" + QString(QTest::currentDataTag()).replace(' ', '_'));
    QDir().mkpath(root + "/in/out");
    touch(root + "/in/model");
    Converter c;
    QVERIFY(c.setFileUrl(QUrl::fromLocalFile(root + "/in/model")));
    QVERIFY(c.setDestinationUrl(QUrl::fromLocalFile(root + "/in/out")));
    QVERIFY(c.valid());
    QVERIFY(c.setBaseName(name));
    QCOMPARE(c.baseName(), name);
    QCOMPARE(c.baseNameProblem(name).isEmpty(), reason.isEmpty());
    QCOMPARE(c.valid(), reason.isEmpty());
    if (reason.isEmpty()) {
      QCOMPARE(c.err(), QString());
      return;
    }
    const QString problem = c.baseNameProblem(name);
    QCOMPARE(problem, "The output name \"" + name + "\" " + reason +
                          (reason.startsWith("holds") ? ": it names the output files inside the export folder. "
                                                        "Choose the folder with \"Export to...\"."
                                                      : ": give a name for the output files."));
    QCOMPARE(c.err(), problem + "\n");
    QVERIFY(!c.run());
    QVERIFY(!c.running());
    QCOMPARE(c.err(), problem + "\n");
    for (const QString& dir : {root, root + "/in", root + "/in/out", QFileInfo(root).path()})
      QVERIFY2(QDir(dir).entryList({"*.h5", "*.xdmf"}, QDir::Files).isEmpty(), qPrintable(dir));
  }

  // recheck sees the destination as it is now, without a word in err.
  void recheckFollowsTheDestination() {
    QDir().mkpath(path("again/out"));
    touch(path("again/model"));
    Converter c;
    QVERIFY(c.setFileUrl(QUrl::fromLocalFile(path("again/model"))));
    QVERIFY(c.setDestinationUrl(QUrl::fromLocalFile(path("again/out"))));
    QVERIFY(c.valid());
    QSignalSpy valid(&c, &Converter::validChanged);
    QVERIFY(QDir(path("again")).rename("out", "gone"));
    c.recheck();
    QVERIFY(!c.valid());
    QVERIFY(QDir(path("again")).rename("gone", "out"));
    c.recheck();
    QVERIFY(c.valid());
    QCOMPARE(valid.count(), 2);
    QCOMPARE(c.err(), QString());
    QCOMPARE(c.destination(), path("again/out"));
  }

  void loadWithoutAFile() {
    Converter c;
    QVERIFY(!c.load());
    QCOMPARE(c.err(), QString("No file selected.\n"));
  }

  void loadOfAFileThatIsNoDatabase() {
    QDir().mkpath(path("bad"));
    touch(path("bad/d3plot"));
    Converter c;
    QVERIFY(c.setFileUrl(QUrl::fromLocalFile(path("bad/d3plot"))));
    QVERIFY(c.valid());
    QVERIFY(!c.load());
    // The box says why, in the core's own words.
    const QString reason = coreError(path("bad/d3plot"));
    QVERIFY(!reason.isEmpty());
    QCOMPARE(c.err(), "The file could not get loaded. An error occured.\n" + reason + "\n");
    QVERIFY(c.log().contains("The file could not get loaded. An error occured.\n" + reason + "\n"));
    QVERIFY(!c.valid());
  }

  void loadCountsTheStatesOfARealDatabase() {
    REQUIRE(missingData);
    Converter c;
    QSignalSpy steps(&c, &Converter::timeStepsChanged);
    // The destination defaults to the database's folder, which must be writable.
    const QString file = copyDatabase("ansys_solid", path("ansys_solid"));
    QVERIFY(c.setFileUrl(QUrl::fromLocalFile(file)));
    c.options()->setVerbose(true);
    QVERIFY2(c.load(), qPrintable(c.err() + c.log()));
    QCOMPARE(c.timeSteps(), 22);
    QCOMPARE(steps.count(), 1);
    QVERIFY(c.log().contains("K O R V A N E"));
    QVERIFY(c.log().contains("Number of time steps: 22\n"));
    QVERIFY(c.log().contains("Header of " + file + " parsed\n"));
    QVERIFY(c.log().contains("No output generated!"));
    QCOMPARE(c.err(), QString());
    // A header read writes nothing.
    QCOMPARE(outputs(path("ansys_solid"), "d3plot"), QStringList());
  }

  void generateWritesTheTemplate() {
    Converter c;
    QVERIFY(c.setJsonUrl(QUrl::fromLocalFile(path("tpl/params.json"))));
    QDir().mkpath(path("tpl"));
    QVERIFY2(c.generate(), qPrintable(c.err()));
    QFile f(path("tpl/params.json"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(f.readAll()).object();
    QVERIFY(json.contains("acomment"));
    QCOMPARE(json["spcforc"].toObject()["file"].toString(), QString("SPCFORCE"));
    QVERIFY(c.log().contains("# Generating JSON-template '" + path("tpl/params.json") + "'\n"));
    QVERIFY(c.log().contains("# Addon '\"" + path("tpl/params.json") + "\"'\n"));
    QVERIFY(c.log().contains("  -- output written to: \"" + path("tpl/params.json") + "\"\n"));
  }

  // The template never replaces a file of the database the window has loaded, under any name.
  void generateOverTheDatabaseIsRefused_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("part");
    QTest::newRow("the root") << "db/d3plot" << "the input database itself";
    QTest::newRow("a continuation file") << "db/d3plot01" << "file 'd3plot01' of the input database";
    QTest::newRow("a hard link to the root") << "linked.json" << "the input database itself";
    QTest::newRow("a continuation file to be") << "db/d3plot07"
                                               << "named as a continuation file of the input database ('d3plot' and "
                                                  "digits), which the reader would take as one";
  }
  void generateOverTheDatabaseIsRefused() {
    QFETCH(QString, target);
    QFETCH(QString, part);
    const QString dir = path("tpl-db");
    QDir().mkpath(dir + "/db");
    for (const char* name : {"d3plot", "d3plot01"}) {
      QFile f(dir + "/db/" + name);
      if (!f.exists()) {
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(64, char(name[6] == 0 ? 'r' : 'c')));
      }
    }
    if (!QFile::exists(dir + "/linked.json"))
      std::filesystem::create_hard_link((dir + "/db/d3plot").toStdString(), (dir + "/linked.json").toStdString());
    Converter c;
    c.setProperty("file", dir + "/db/d3plot");
    QVERIFY(c.setJsonUrl(QUrl::fromLocalFile(dir + "/" + target)));
    const QString refusal = "The JSON template '" + dir + "/" + target + "' is " + part + ": it is not written.";
    // The window asks before its question about a file that exists, and gets the same answer.
    QCOMPARE(c.templateProblem(dir + "/" + target), refusal);
    QCOMPARE(c.templateProblem(dir + "/params.json"), QString());
    QCOMPARE(Converter().templateProblem(dir + "/" + target), QString());
    QVERIFY(!c.generate());
    QCOMPARE(c.err(), refusal + "\n");
    QCOMPARE(QFile(dir + "/db/d3plot").size(), qint64(64));
    QCOMPARE(QFile(dir + "/db/d3plot01").size(), qint64(64));
    QVERIFY(!QFile::exists(dir + "/db/d3plot07"));
  }

  void generateIntoAMissingFolderFails() {
    Converter c;
    QVERIFY(c.setJsonUrl(QUrl::fromLocalFile(path("no-such-folder/params.json"))));
    QVERIFY(!c.generate());
    const QStringList lines = c.err().split('\n');
    QCOMPARE(lines.size(), 3);  // the text, the reason, the final line break
    QCOMPARE(lines[0], "An error unknown error occured. Contact " + contact + " to resolve the error.");
    QVERIFY2(lines[1].contains(path("no-such-folder/params.json")), qPrintable(lines[1]));
    QVERIFY(!QFileInfo::exists(path("no-such-folder/params.json")));
  }

  // The template dialog's choice in one call: checked, then written, and only then the parameter
  // file; whatever is refused or fails leaves the earlier parameter file and writes nothing.
  void generateTemplateChecksThenWrites_data() {
    QTest::addColumn<QString>("target");    // "{dir}" stands for the case's folder; empty: no URL
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("written");   // the file written, or empty
    QTest::addColumn<QString>("err");       // the start of err; "{dir}" as in target
    const int written = Converter::TemplateWritten, refused = Converter::TemplateRefused,
              exists = Converter::TemplateExists;
    QTest::newRow("new file") << "{dir}/new.json" << false << written << "{dir}/new.json" << "";
    QTest::newRow("a folder: the usual name inside") << "{dir}" << false << written << "{dir}/ls-dyna-ascii.json" << "";
    QTest::newRow("a file that is there") << "{dir}/own.json" << false << exists << "" << "";
    QTest::newRow("a file that is there, overwrite") << "{dir}/own.json" << true << written << "{dir}/own.json" << "";
    QTest::newRow("no file") << "" << false << refused << "" << "No JSON file was chosen.\n";
    QTest::newRow("relative") << "rel.json" << false << refused << ""
                              << "No JSON file was chosen: \"rel.json\" is a relative path";
    QTest::newRow("the database") << "{dir}/d3plot" << true << refused << ""
                                  << "The JSON template '{dir}/d3plot' is the input database itself: it is not written.\n";
    QTest::newRow("a missing folder") << "{dir}/missing/t.json" << false << refused << ""
                                      << "An error unknown error occured. Contact " + contact + " to resolve the error.\n";
  }
  void generateTemplateChecksThenWrites() {
    QFETCH(QString, target);
    QFETCH(bool, overwrite);
    QFETCH(int, result);
    QFETCH(QString, written);
    QFETCH(QString, err);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (QString* text : {&target, &written, &err}) text->replace("{dir}", dir.path());
    const QByteArray own = "{\"spcforc\": {\"file\": \"MINE\"}}";
    for (const char* name : {"own.json", "d3plot", "earlier.json"}) {
      QFile f(dir.filePath(name));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(own);
    }
    Converter c;
    c.setProperty("file", dir.filePath("d3plot"));
    c.setProperty("json", dir.filePath("earlier.json"));
    QSignalSpy jsonChanged(&c, &Converter::jsonChanged);
    const QUrl url = target.isEmpty() ? QUrl() : QDir::isRelativePath(target) ? QUrl(target) : QUrl::fromLocalFile(target);
    QCOMPARE(int(c.generateTemplate(url, overwrite)), result);
    QVERIFY2(c.err().startsWith(err), qPrintable(c.err()));
    if (err.isEmpty()) QCOMPARE(c.err(), QString());
    QStringList untouched{"d3plot", "earlier.json", "own.json"};
    if (written.isEmpty()) {
      QCOMPARE(c.json(), dir.filePath("earlier.json"));
      QCOMPARE(jsonChanged.count(), 0);
    } else {
      QCOMPARE(c.json(), written);
      QCOMPARE(jsonChanged.count(), 1);
      QFile f(written);
      QVERIFY(f.open(QIODevice::ReadOnly));
      QCOMPARE(QJsonDocument::fromJson(f.readAll()).object()["spcforc"].toObject()["file"].toString(), QString("SPCFORCE"));
      QVERIFY(c.log().contains("# Generating JSON-template '" + written + "'\n"));
      untouched.removeAll(QFileInfo(written).fileName());
    }
    // The question before writing over a file names it as it would be written.
    if (result == Converter::TemplateExists) QCOMPARE(c.templatePath(url), dir.filePath("own.json"));
    for (const QString& name : untouched) {
      QFile f(dir.filePath(name));
      QVERIFY(f.open(QIODevice::ReadOnly));
      QCOMPARE(f.readAll(), own);
    }
    // Nothing else is written, in the folder or anywhere below it.
    QStringList expected{"d3plot", "earlier.json", "own.json"};
    if (!written.isEmpty() && !expected.contains(QFileInfo(written).fileName())) expected << QFileInfo(written).fileName();
    expected.sort();
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name), expected);
  }

  // Nor is the template written over a file the usage statistics rely on (here the service's CA
  // file), with or without a database loaded.
  void generateTemplateOverAFileOfTheUsageStatisticsIsRefused() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ca = dir.filePath("ca.pem");
    {
      QFile f(ca);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("certificate");
    }
    const QByteArray saved = qgetenv("MIROVELL_SERVICE_CA");
    const bool wasSet = qEnvironmentVariableIsSet("MIROVELL_SERVICE_CA");
    qputenv("MIROVELL_SERVICE_CA", ca.toLocal8Bit());
    for (const bool loaded : {false, true}) {
      Converter c;
      if (loaded) c.setProperty("file", dir.filePath("d3plot"));
      QCOMPARE(int(c.generateTemplate(QUrl::fromLocalFile(ca), true)), int(Converter::TemplateRefused));
      QCOMPARE(c.err(), "The JSON template '" + ca +
                            "' is the CA file of the usage-statistics service: it is not written.\n");
    }
    if (wasSet)
      qputenv("MIROVELL_SERVICE_CA", saved);
    else
      qunsetenv("MIROVELL_SERVICE_CA");
    QFile f(ca);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("certificate"));
  }

  // "ASCII...": the parameter file is taken only when it is there; otherwise the box says why and
  // the earlier one stays.
  void openParameterFileTakesOnlyAFileThatIsThere_data() {
    QTest::addColumn<QString>("chosen");  // "{dir}" stands for the case's folder; empty: no URL
    QTest::addColumn<QString>("err");     // empty: taken
    QTest::newRow("a file") << "{dir}/params.json" << "";
    QTest::newRow("a missing file") << "{dir}/missing.json"
                                    << "{dir}/missing.json is no file: choose the parameter file in the dialog's list, or "
                                       "type its full path.\n";
    QTest::newRow("a folder without the usual name") << "{dir}"
                                                     << "{dir}/ls-dyna-ascii.json is no file: choose the parameter file "
                                                        "in the dialog's list, or type its full path.\n";
    QTest::newRow("no file") << "" << "No JSON file was chosen.\n";
  }
  void openParameterFileTakesOnlyAFileThatIsThere() {
    QFETCH(QString, chosen);
    QFETCH(QString, err);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    chosen.replace("{dir}", dir.path());
    err.replace("{dir}", dir.path());
    {
      QFile f(dir.filePath("params.json"));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("{}");
    }
    Converter c;
    c.setProperty("json", "/earlier/choice.json");
    QCOMPARE(c.openParameterFile(chosen.isEmpty() ? QUrl() : QUrl::fromLocalFile(chosen)), err.isEmpty());
    QCOMPARE(c.err(), err);
    QCOMPARE(c.json(), err.isEmpty() ? chosen : QString("/earlier/choice.json"));
  }

  void runWithInvalidInputs() {
    Converter c;
    QVERIFY(!c.run());
    QCOMPARE(c.err(), QString(" is not accessible\n is not accesible\n is not writable\nBase name is empty\n"));
  }

  void updateAvailableAnswersNo() {
    Converter c;
    c.load();
    QVERIFY(!c.err().isEmpty());
    QVERIFY(!c.updateAvailable());
    QCOMPARE(c.err(), QString());
    QCOMPARE(c.log(), QString());
  }

  // Web-client failures of a service that never answered are said in words, with its address;
  // other failures keep their own text.
  void unreachableServiceText_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("reason");  // empty: not replaced
    QTest::newRow("no connection") << "Requests::head::Error code(=7): Couldn't connect to server"
                                   << "Couldn't connect to server";
    QTest::newRow("unknown host") << "Requests::get::Error code(=6): Couldn't resolve host name"
                                  << "Couldn't resolve host name";
    QTest::newRow("time-out") << "Requests::post::Error code(=28): Timeout was reached" << "Timeout was reached";
    QTest::newRow("untrusted certificate")
        << "Requests::head::Error code(=60): SSL peer certificate or SSH remote key was not OK" << "";
    QTest::newRow("other class") << "MonitorTrackingImpl::login: Error code(=7)" << "";
    QTest::newRow("no number") << "Requests::head::Error code(=x): y" << "";
  }
  void unreachableServiceText() {
    QFETCH(QString, what);
    QFETCH(QString, reason);
    // The address comes from the service settings, which need the login as well.
    const QStringList names{"MIROVELL_SERVICE_URL", "MIROVELL_SERVICE_USER", "MIROVELL_SERVICE_PASSWORD"};
    QList<QByteArray> saved;
    for (const QString& n : names) saved << qgetenv(qPrintable(n));
    qputenv("MIROVELL_SERVICE_URL", "https://usage.example:8443");
    qputenv("MIROVELL_SERVICE_USER", "someone");
    qputenv("MIROVELL_SERVICE_PASSWORD", "something");
    const auto text = d3plot::gui::usage::serviceUnreachableText(what.toStdString());
    for (int i = 0; i < names.size(); ++i) {
      if (saved[i].isNull())
        qunsetenv(qPrintable(names[i]));
      else
        qputenv(qPrintable(names[i]), saved[i]);
    }
    if (reason.isEmpty()) {
      QVERIFY(!text);
    } else {
      QVERIFY(text);
      QCOMPARE(QString::fromStdString(*text), "The usage-statistics service at https://usage.example:8443 could not be "
                                              "reached (" + reason + "). Check the network connection and try again.");
    }
  }

  // Runs in this order: the tracker is created by the first run that reaches the service.
  void runWithTheServiceDown() {
    REQUIRE(missingService);
    startService();
    d3plot::gui::usage::storeConsent(true);
    service_->stop();  // its settings stay in the environment, its port is closed
    QDir().mkpath(path("down"));
    touch(path("down/d3plot"));
    Converter c;
    QVERIFY(c.setFileUrl(QUrl::fromLocalFile(path("down/d3plot"))));
    QVERIFY(!runToEnd(c));
    QCOMPARE(c.err(), runError + "The usage-statistics service at " + qEnvironmentVariable("MIROVELL_SERVICE_URL") +
                          " could not be reached (Couldn't connect to server). Check the network connection and try "
                          "again.\n");
    QVERIFY(c.err().endsWith("\n"));
    QVERIFY(c.log().endsWith(c.err()));
    QVERIFY(!c.log().contains("# Converting"));
    QVERIFY(!d3plot::gui::usage::trackerExists());
    QCOMPARE(outputs(path("down"), "d3plot"), QStringList());
  }

  void runConvertsOnTheWorkerThread() {
    REQUIRE(missingData);
    REQUIRE(missingService);
    startService();
    const QString file = copyDatabase("ansys_solid", path("good"));
    QDir().mkpath(path("good-out"));
    Converter c;
    QVERIFY(c.setFileUrl(QUrl::fromLocalFile(file)));
    QVERIFY(c.setDestinationUrl(QUrl::fromLocalFile(path("good-out"))));
    QVERIFY(c.setBaseName("solid"));
    c.options()->setVerbose(true);
    QList<QThread*> signalThreads;
    connect(&c, &Converter::logChanged, this, [&] { signalThreads << QThread::currentThread(); },
            Qt::DirectConnection);
    // The GUI thread's event loop keeps turning while the worker converts.
    int ticks = 0;
    bool runningSeen = false;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
      ++ticks;
      runningSeen = runningSeen || c.running();
    });
    ticker.start(5);
    QVERIFY2(runToEnd(c), qPrintable(c.err() + c.log()));
    ticker.stop();
    QVERIFY(runningSeen);
    QVERIFY(ticks > 0);
    QCOMPARE(c.err(), QString());
    QVERIFY(d3plot::gui::usage::trackerExists());
    for (QThread* t : signalThreads) QCOMPARE(t, QThread::currentThread());
    QVERIFY(c.log().contains("# Converting " + file + "\n"));
    QVERIFY(c.log().contains("Options: verbose: 1, d3plotname: \"" + file + "\""));
    QVERIFY(c.log().contains("outbasename: \"" + path("good-out/solid") + "\""));
    const QStringList files = outputs(path("good-out"), "solid");
    QVERIFY2(files.contains("solid.h5"), qPrintable(files.join(", ")));
    QVERIFY2(files.filter(".xdmf").size() >= 1, qPrintable(files.join(", ")));
    const auto posted = records();
    QCOMPARE(posted.size(), size_t(1));
    const QJsonObject run = QJsonDocument::fromJson(QByteArray::fromStdString(posted[0])).object()["runtime_data"].toObject();
    QCOMPARE(run["exit_message"].toString(), QString("Success"));
    QCOMPARE(run["appname"].toString(), QString("mirovellgui"));
  }

  void runOfARefusedDatabase() {
    REQUIRE(missingData);
    REQUIRE(missingService);
    QVERIFY(service_ && service_->running());
    QDir().mkpath(path("refused"));
    for (const QString& f : QDir(dataDir() + "/fehm_d3plot_d3part").entryList({"d3part*"}, QDir::Files))
      QFile::copy(dataDir() + "/fehm_d3plot_d3part/" + f, path("refused/") + f);
    Converter c;
    QVERIFY(c.setFileUrl(QUrl::fromLocalFile(path("refused/d3part"))));
    QVERIFY(!runToEnd(c));
    const QString refusal = "Input (INUM = 5) is not a valid d3plot file. Contact " + contact +
                            " for further information.";
    // The refusal names the database; the posted record keeps the text without it.
    QCOMPARE(c.err(), runError + refusal + " (in '" + path("refused/d3part") + "', 4096 bytes)\n");
    QVERIFY(c.log().endsWith(c.err()));
    const auto posted = records();
    QCOMPARE(posted.size(), size_t(2));
    const QJsonObject run = QJsonDocument::fromJson(QByteArray::fromStdString(posted[1])).object()["runtime_data"].toObject();
    QCOMPARE(run["exit_message"].toString(), refusal);
  }

  // An output that cannot be written (a folder where the HDF5 file goes) fails with the system's
  // reason under the box's text, leaves no HDF5 object open, and the next conversion works.
  void runIntoAnOutputThatCannotBeWritten() {
    REQUIRE(missingData);
    REQUIRE(missingService);
    QVERIFY(service_ && service_->running());
    const QString file = copyDatabase("ansys_solid", path("unwritable"));
    QDir().mkpath(path("unwritable-out/solid.h5"));
    // Twice, each on a worker thread of its own: HDF5's own report of the failure stays off the
    // error stream on every thread.
    const QString stderrFile = path("unwritable-stderr.txt");
    const int savedStderr = ::dup(2);
    QVERIFY(savedStderr >= 0);
    const int capture = ::open(stderrFile.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(capture >= 0 && ::dup2(capture, 2) >= 0);
    ::close(capture);
    for (int attempt = 0; attempt < 2; ++attempt) {
      Converter c;
      QVERIFY(c.setFileUrl(QUrl::fromLocalFile(file)));
      QVERIFY(c.setDestinationUrl(QUrl::fromLocalFile(path("unwritable-out"))));
      QVERIFY(c.setBaseName("solid"));
      QVERIFY(!runToEnd(c));
      QCOMPARE(c.err(), runError + "halvor::io::h5::Exporter::openFile_: Operation failed! (file '" +
                            path("unwritable-out/solid.h5") + "'): " + QString::fromLocal8Bit(std::strerror(EISDIR)) +
                            "\n");
      QVERIFY(c.log().endsWith(c.err()));
      QCOMPARE(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), ssize_t(0));
    }
    ::fflush(stderr);
    QVERIFY(::dup2(savedStderr, 2) >= 0);
    ::close(savedStderr);
    QFile written(stderrFile);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray printed = written.readAll();
    QVERIFY2(!printed.contains("HDF5"), printed.constData());
    QCOMPARE(outputs(path("unwritable-out"), "solid"), QStringList());

    QVERIFY(QDir(path("unwritable-out/solid.h5")).removeRecursively());
    Converter again;
    QVERIFY(again.setFileUrl(QUrl::fromLocalFile(file)));
    QVERIFY(again.setDestinationUrl(QUrl::fromLocalFile(path("unwritable-out"))));
    QVERIFY(again.setBaseName("solid"));
    QVERIFY2(runToEnd(again), qPrintable(again.err()));
    QString why;
    QCOMPARE(guitest::readableSteps(path("unwritable-out"), "solid", why), 22);
  }

  // "Yes" in the overwrite question, then a run that cannot replace the earlier HDF5 file (a viewer
  // has it open): the earlier output stays byte for byte.
  void failedRerunKeepsTheEarlierOutput() {
    REQUIRE(missingData);
    REQUIRE(missingService);
    QVERIFY(service_ && service_->running());
    const QString file = copyDatabase("ansys_solid", path("rerun"));
    const QString out = path("rerun-out");
    QDir().mkpath(out);
    Converter first;
    QVERIFY(first.setFileUrl(QUrl::fromLocalFile(file)));
    QVERIFY(first.setDestinationUrl(QUrl::fromLocalFile(out)));
    QVERIFY(first.setBaseName("solid"));
    QVERIFY2(runToEnd(first), qPrintable(first.err()));
    std::map<QString, QByteArray> before;
    for (const QString& name : QDir(out).entryList(QDir::Files)) {
      QFile f(out + "/" + name);
      QVERIFY(f.open(QIODevice::ReadOnly));
      before[name] = f.readAll();
    }
    QCOMPARE(before.size(), std::size_t(2));
    const int reader = ::open((out + "/solid.h5").toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(reader >= 0 && ::flock(reader, LOCK_SH) == 0);
    Converter again;
    QVERIFY(again.setFileUrl(QUrl::fromLocalFile(file)));
    QVERIFY(again.setDestinationUrl(QUrl::fromLocalFile(out)));
    QVERIFY(again.setBaseName("solid"));
    QCOMPARE(again.existingOutputs(), QStringList({"solid.33.xdmf", "solid.h5"}));
    const bool converted = runToEnd(again);
    ::close(reader);
    QVERIFY(!converted);
    QVERIFY2(again.err().contains("(file '" + out + "/solid.h5'): unable to lock the file"), qPrintable(again.err()));
    QVERIFY2(!again.log().contains("Removed from an earlier run"), qPrintable(again.log()));
    std::map<QString, QByteArray> after;
    for (const QString& name : QDir(out).entryList(QDir::Files)) {
      QFile f(out + "/" + name);
      QVERIFY(f.open(QIODevice::ReadOnly));
      after[name] = f.readAll();
    }
    QVERIFY(after == before);
  }

  // The files are complete: a usage record that cannot be posted is a warning, not a failure.
  // The tracker is bound to the first service it reached, so this runs in a process of its own
  // (registered as a test by itself) against a service that refuses usage records.
  void runWhoseSuccessRecordCannotBePosted() {
    REQUIRE(missingData);
    REQUIRE(missingService);
    if (d3plot::gui::usage::trackerExists()) QSKIP("runs in a process of its own");
    startService({"entry-500"});
    d3plot::gui::usage::storeConsent(true);
    const QString file = copyDatabase("lasso_beamip", path("unposted"));
    Converter c;
    QVERIFY(c.setFileUrl(QUrl::fromLocalFile(file)));
    QVERIFY2(runToEnd(c), qPrintable(c.err()));
    QVERIFY2(c.err().startsWith("(WW) The usage record could not be posted: "), qPrintable(c.err()));
    QVERIFY(c.log().contains("(WW) The usage record could not be posted: "));
    QVERIFY(outputs(path("unposted"), "d3plot").contains("d3plot.h5"));

    // A failed conversion whose record cannot be posted either: still false, both in err.
    QDir().mkpath(path("refused-unposted"));
    QVERIFY(QFile::copy(dataDir() + "/fehm_d3plot_d3part/d3part", path("refused-unposted/d3part")));
    Converter refused;
    QVERIFY(refused.setFileUrl(QUrl::fromLocalFile(path("refused-unposted/d3part"))));
    QVERIFY(!runToEnd(refused));
    const QString refusal = "Input (INUM = 5) is not a valid d3plot file. Contact " + contact +
                            " for further information. (in '" + path("refused-unposted/d3part") + "', 4096 bytes)\n";
    QVERIFY2(refused.err().startsWith(runError + refusal + "(WW) The usage record could not be posted: "),
             qPrintable(refused.err()));
    QVERIFY(refused.log().endsWith(refused.err()));
  }

  // Cancel stops a running conversion at its next state: the report says so, the files written
  // so far are readable, and the usage record carries the cancellation.
  void cancelStopsTheRunWithReadableOutput() {
    REQUIRE(missingService);
    QVERIFY(service_ && service_->running());
    const QString file = bigDatabase(path("big"));
    QDir().mkpath(path("big-out"));
    Converter c;
    QVERIFY(c.setFileUrl(QUrl::fromLocalFile(file)));
    QVERIFY(c.setDestinationUrl(QUrl::fromLocalFile(path("big-out"))));
    // Cancelled from the window's side once a few states are written, as a user would.
    connect(&c, &Converter::progressChanged, this, [&c] {
      if (c.statesDone() >= 3) c.cancel();
    });
    QSignalSpy cancelRequested(&c, &Converter::cancelRequestedChanged);
    const auto before = records().size();
    QVERIFY(!runToEnd(c));
    QCOMPARE(cancelRequested.count(), 1);
    QVERIFY(c.cancelRequested());
    QCOMPARE(c.err(), QString("Process has been cancelled!\n"));
    QVERIFY(c.log().endsWith("Process has been cancelled!\n"));
    // Progress counts every state once per grid: solids, shells and beams.
    QCOMPARE(c.statesTotal(), 3 * 150);
    QVERIFY2(c.statesDone() >= 3 && c.statesDone() < 3 * 150, qPrintable(QString::number(c.statesDone())));
    QString why;
    const int steps = readableSteps(path("big-out"), "d3plot", why);
    QVERIFY2(steps >= 3 && steps < 150, qPrintable(why + " " + QString::number(steps)));
    const auto posted = records();
    QCOMPARE(posted.size(), before + 1);
    const QJsonObject run =
        QJsonDocument::fromJson(QByteArray::fromStdString(posted.back())).object()["runtime_data"].toObject();
    QCOMPARE(run["exit_message"].toString(), QString("Cancelled"));

    // The next run starts afresh: the flag is down, and it converts every state.
    c.disconnect(this);
    QVERIFY2(runToEnd(c), qPrintable(c.err()));
    QVERIFY(!c.cancelRequested());
    QCOMPARE(c.statesDone(), 3 * 150);
    QCOMPARE(readableSteps(path("big-out"), "d3plot", why), 150);
    QCOMPARE(outputs(path("big-out"), "d3plot"),
             QStringList({"d3plot.13.xdmf", "d3plot.23.xdmf", "d3plot.33.xdmf", "d3plot.h5"}));

    // Cancelled over that complete output, in its first document (the beams'): the complete run's
    // other documents would point into the rewritten d3plot.h5, so they are gone (the log names
    // them), and what is left reads in full.
    connect(&c, &Converter::progressChanged, this, [&c] {
      if (c.statesDone() >= 3) c.cancel();
    });
    QVERIFY(!runToEnd(c));
    QCOMPARE(c.err(), QString("Process has been cancelled!\n"));
    QCOMPARE(outputs(path("big-out"), "d3plot"), QStringList({"d3plot.13.xdmf", "d3plot.h5"}));
    const int cut = readableSteps(path("big-out"), "d3plot", why);
    QVERIFY2(cut >= 3 && cut < 150, qPrintable(why + " " + QString::number(cut)));
    QVERIFY2(c.log().contains("Removed from an earlier run: \n  -- " + path("big-out/d3plot.23.xdmf") + "\n  -- " +
                              path("big-out/d3plot.33.xdmf") + "\n"),
             qPrintable(c.log()));
  }

  // While a conversion runs its inputs are locked: the setters, load, generate and a second run
  // refuse, and nothing of them reaches the running conversion.
  void inputsAreLockedWhileRunning() {
    REQUIRE(missingService);
    QVERIFY(service_ && service_->running());
    const QString file = bigDatabase(path("big"));
    QDir().mkpath(path("locked-out"));
    Converter c;
    QVERIFY(c.setFileUrl(QUrl::fromLocalFile(file)));
    QVERIFY(c.setDestinationUrl(QUrl::fromLocalFile(path("locked-out"))));
    QSignalSpy finished(&c, &Converter::runFinished);
    QVERIFY(c.run());
    QVERIFY(c.running());
    QVERIFY(!c.run());
    QVERIFY(!c.setBaseName("other"));
    QVERIFY(!c.setDestinationUrl(QUrl::fromLocalFile(path("big"))));
    QVERIFY(!c.setFileUrl(QUrl::fromLocalFile(file)));
    QVERIFY(!c.load());
    QVERIFY(!c.generate());
    QCOMPARE(c.baseName(), QString("d3plot"));
    QCOMPARE(c.destination(), path("locked-out"));
    c.cancel();
    QVERIFY(finished.wait(300000));
    QVERIFY(!c.running());
    QVERIFY(c.setBaseName("other"));
  }

  // Destroying the converter during a run (the program ending) cancels and waits for the worker.
  void destroyedWhileRunningWaitsForTheWorker() {
    REQUIRE(missingService);
    const QString file = bigDatabase(path("big"));
    QDir().mkpath(path("destroyed-out"));
    {
      Converter c;
      QVERIFY(c.setFileUrl(QUrl::fromLocalFile(file)));
      QVERIFY(c.setDestinationUrl(QUrl::fromLocalFile(path("destroyed-out"))));
      QVERIFY(c.run());
      QTRY_VERIFY_WITH_TIMEOUT(c.statesDone() >= 1, 120000);
    }
    QString why;
    const int steps = readableSteps(path("destroyed-out"), "d3plot", why);
    QVERIFY2(steps >= 1 && steps < 150, qPrintable(why));
  }

  // The converter's warnings reach the log (a missing add-on file is one).
  void warningsReachTheLog() {
    REQUIRE(missingData);
    REQUIRE(missingService);
    const QString file = copyDatabase("ansys_solid", path("warned"));
    Converter c;
    QVERIFY(c.setFileUrl(QUrl::fromLocalFile(file)));
    c.options()->setAddon(path("warned/missing.json"));
    QVERIFY2(runToEnd(c), qPrintable(c.err()));
    QVERIFY2(c.log().contains("(WW) Skipping ASCII Reading. ASCII parser is in bad shape.\n"), qPrintable(c.log()));
  }

  // A parameter file that gives its text once (a FIFO) is read once for the run: the window's check
  // and the conversion both have its parameters.
  void parameterFileFromAFifoIsReadOnce() {
    REQUIRE(missingData);
    REQUIRE(missingService);
    const QString file = copyDatabase("ansys_solid", path("fifo-addon"));
    const QString spcforc = path("fifo-addon/spcforc");
    QFile(spcforc).open(QIODevice::WriteOnly);
    const QString fifo = path("fifo-addon/params.json");
    QVERIFY(::mkfifo(fifo.toLocal8Bit().constData(), 0600) == 0);
    app::AsciiParameters parameters;
    parameters.spcforc.file = spcforc.toStdString();
    nlohmann::json text;
    app::to_json(text, parameters);
    std::thread writer([&] {
      std::ofstream out(fifo.toStdString());
      out << text.dump();
    });
    Converter c;
    QVERIFY(c.setFileUrl(QUrl::fromLocalFile(file)));
    c.options()->setAddon(fifo);
    const bool converted = runToEnd(c, 120000);
    writer.join();
    QVERIFY2(converted, qPrintable(c.err()));
    QVERIFY2(c.log().contains("  File to be loaded for 'spcforc': " + spcforc + "\n"), qPrintable(c.log()));
    QVERIFY2(c.log().contains("Additional ASCII Data: \n  -- spcforc: " + spcforc + "\n"), qPrintable(c.log()));
  }

  // Name and folder follow the loaded database until the user chooses them.
  void outputFollowsTheDatabase() {
    QDir().mkpath(path("follow/a"));
    QDir().mkpath(path("follow/b"));
    QDir().mkpath(path("follow/mine"));
    touch(path("follow/a/first.d3plot"));
    touch(path("follow/b/second.d3plot"));
    Converter c;
    QVERIFY(c.setFileUrl(QUrl::fromLocalFile(path("follow/a/first.d3plot"))));
    QVERIFY(!c.load());  // not a database: its name still is the output's until another loads
    QVERIFY(c.setFileUrl(QUrl::fromLocalFile(path("follow/b/second.d3plot"))));
    QCOMPARE(c.baseName(), QString("second"));
    QCOMPARE(c.destination(), path("follow/b"));
    // The field handing back the database's own name keeps it following.
    QVERIFY(c.setBaseName("second"));
    QVERIFY(c.setFileUrl(QUrl::fromLocalFile(path("follow/a/first.d3plot"))));
    QCOMPARE(c.baseName(), QString("first"));
    // Chosen by the user: both stay.
    QVERIFY(c.setBaseName("chosen"));
    QVERIFY(c.setDestinationUrl(QUrl::fromLocalFile(path("follow/mine"))));
    QVERIFY(c.setFileUrl(QUrl::fromLocalFile(path("follow/b/second.d3plot"))));
    QCOMPARE(c.baseName(), QString("chosen"));
    QCOMPARE(c.destination(), path("follow/mine"));
    // An emptied name follows again.
    QVERIFY(c.setBaseName(""));
    QCOMPARE(c.baseName(), QString("second"));
    QVERIFY(c.setFileUrl(QUrl::fromLocalFile(path("follow/a/first.d3plot"))));
    QCOMPARE(c.baseName(), QString("first"));
    QCOMPARE(c.destination(), path("follow/mine"));
  }

  // The files a conversion to the current base would write over or remove, and no other; the
  // base as the conversion takes it.
  void existingOutputsNamesTheBasesFiles_data() {
    QTest::addColumn<QString>("baseName");
    QTest::addColumn<QStringList>("expected");
    // Documents' temporaries that a killed run left are among them: the next run removes them.
    const QStringList run{"run.13.xdmf", "run.33.part", "run.33.xdmf", "run.33.xdmf.4242.part", "run.h5",
                          "run_bem.23.xdmf", "run_bem.h5", "run_bem_step3.h5", "run_d3plot_stp07.h5"};
    QTest::newRow("plain") << "run" << run;
    QTest::newRow("with the extension .h5") << "run.h5" << run;
    QTest::newRow("with the extension .xdmf") << "run.xdmf" << run;
    QTest::newRow("none of its files") << "none" << QStringList();
    QTest::newRow("a dot is no pattern") << "r.n" << QStringList();
    QTest::newRow("a folder: the database's name inside it") << "sub" << QStringList{"model.33.xdmf", "model.h5"};
  }
  void existingOutputsNamesTheBasesFiles() {
    QFETCH(QString, baseName);
    QFETCH(QStringList, expected);
    const QString dir = path("existing");
    QDir().mkpath(dir + "/sub");
    for (const char* name : {"run.h5", "run.33.xdmf", "run.13.xdmf", "run_d3plot_stp07.h5", "run_bem.h5",
                             "run_bem.23.xdmf", "run_bem_step3.h5", "run.txt", "run2.h5", "running.33.xdmf",
                             "run.x.xdmf", "other.h5", "run_d3plot_stp.h5", "rxn.h5", "sub/model.h5",
                             "sub/model.33.xdmf", "sub/other.h5", "run.33.part", "run.33.xdmf.4242.part",
                             ".run.lock"})
      touch(dir + "/" + name);
    Converter c;
    c.setProperty("file", path("in/model.d3plot"));
    c.setProperty("destination", dir);
    c.setProperty("baseName", baseName);
    QCOMPARE(c.existingOutputs(), expected);
    // A dry run writes nothing, so there is nothing to ask about.
    c.options()->setDry(true);
    QCOMPARE(c.existingOutputs(), QStringList());
  }

  void cleanupTestCase() { service_.reset(); }
};

int main(int argc, char** argv) {
  guitest::PrivateHome home;
  QApplication app(argc, argv);
  d3plot::gui::setApplicationIdentity();
  ConverterTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "gui_converter_test.moc"
