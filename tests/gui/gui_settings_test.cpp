// Application settings: the three groups in the Qt settings store, defaults, presets, persistence.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "gui/app_settings.hpp"
#include "gui/application.hpp"
#include "gui_test_support.hpp"

using d3plot::gui::AppSettings;

// Checks the settings object against the real Qt settings store: values go in through properties
// or set(), reach the store with save() and come back with load() or a new AppSettings. A second,
// plain QSettings is often used to look at the stored keys or to plant values behind the object's
// back. Two sets of start values are kept apart: the defaults used when a key is absent or
// unreadable, and the presets that clear() puts in. The later tests cover path handling and the
// fitting of a stored window geometry, which need nothing from the store.
class SettingsTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test and each data row. The store outlives the AppSettings objects, so
  // without this the values saved by one test would be loaded by the next.
  void init() { QSettings().clear(); }

  void storeIsTheApplicationsNativeUserStore() {
    // The default constructor takes both names from the application object, so this also checks
    // what setApplicationIdentity() in main has set.
    QSettings s;
    QCOMPARE(s.organizationName(), QString("KORVANE"));
    QCOMPARE(s.applicationName(), QString("MIROVELL"));
    QCOMPARE(s.scope(), QSettings::UserScope);
    QCOMPARE(s.format(), QSettings::NativeFormat);
    QVERIFY(s.fileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + "/KORVANE/"));
  }

  void emptyStoreGivesTheDefaultsNotThePresets() {
    AppSettings settings;
    // 1200 x 800 is the default size for an empty store; clear() gives 700 x 600 instead, as a
    // later test shows.
    QCOMPARE(settings.mainWindow()->width_, 1200);
    QCOMPARE(settings.mainWindow()->height_, 800);
    QCOMPARE(settings.mainWindow()->x_, 0);
    QCOMPARE(settings.mainWindow()->y_, 0);
    QCOMPARE(settings.mainWindow()->visibility_, 2);
    const auto* c = settings.converter();
    QVERIFY(!c->verbose_ && !c->dry_ && !c->split_ && !c->gPoints_ && !c->showLog_ && !c->reporting_ &&
            !c->checkUpdate_);
    QVERIFY(c->postProcess_);
    QCOMPARE(settings.user()->mail_, QString());
  }

  void valuesPersistAcrossInstances() {
    {
      // The inner block destroys this object before anything is read back, so the values below
      // come from the store and not from live members.
      AppSettings settings;
      settings.mainWindow()->setProperty("width", 777);
      settings.mainWindow()->setProperty("visibility", 4);
      settings.converter()->setProperty("split", true);
      settings.converter()->setProperty("postProcess", false);
      settings.converter()->setProperty("checkUpdate", true);
      settings.user()->setProperty("mail", "user@example.org");
      settings.save();
    }
    QSettings raw;
    // Group and key names are the stored format: renaming one would make the values users have
    // already saved unreadable.
    QCOMPARE(raw.value("MainWindowSetting/width").toInt(), 777);
    QCOMPARE(raw.value("ConverterSetting/split").toBool(), true);
    QCOMPARE(raw.value("UserSetting/mail").toString(), QString("user@example.org"));
    AppSettings again;
    QCOMPARE(again.mainWindow()->width_, 777);
    // The height was not touched, so it comes back as the default after a save.
    QCOMPARE(again.mainWindow()->height_, 800);
    QCOMPARE(again.mainWindow()->visibility_, 4);
    QCOMPARE(again.converter()->split_, true);
    QCOMPARE(again.converter()->postProcess_, false);
    QCOMPARE(again.converter()->checkUpdate_, true);
    QCOMPARE(again.user()->mail_, QString("user@example.org"));
  }

  void unreadableValueGivesTheDefault() {
    QSettings raw;
    // Text that is no number must give the default of 1200, not the 0 that a plain conversion to
    // int returns.
    raw.setValue("MainWindowSetting/width", "wide");
    raw.sync();
    AppSettings settings;
    QCOMPARE(settings.mainWindow()->width_, 1200);
    raw.setValue("ConverterSetting/postProcess", "maybe");
    raw.setValue("ConverterSetting/split", "true");
    raw.sync();
    // Loads into the existing object: "maybe" is no boolean and gives the default, true, while the
    // text "true" is accepted as a value.
    settings.load();
    QCOMPARE(settings.converter()->postProcess_, true);
    QCOMPARE(settings.converter()->split_, true);
  }

  void clearRemovesKeysSetsPresetsAndKeepsReporting() {
    AppSettings settings;
    settings.converter()->setProperty("reporting", true);
    settings.converter()->setProperty("verbose", true);
    settings.save();
    // A key outside the three groups, to show that clear() empties the whole store and not just
    // the groups it knows.
    settings.set("extra", 5);
    // The spies are created after the setup, so they count only the signals that clear() sends.
    QSignalSpy width(settings.mainWindow(), &d3plot::gui::settings::MainWindow::widthChanged);
    QSignalSpy mail(settings.user(), &d3plot::gui::settings::UserSetting::mailChanged);
    QSignalSpy reporting(settings.converter(), &d3plot::gui::settings::ConverterSetting::reportingChanged);
    settings.clear();
    QVERIFY(QSettings().allKeys().isEmpty());
    QCOMPARE(settings.mainWindow()->width_, 700);
    QCOMPARE(settings.mainWindow()->height_, 600);
    QCOMPARE(settings.mainWindow()->x_, 100);
    QCOMPARE(settings.mainWindow()->y_, 50);
    QCOMPARE(settings.converter()->verbose_, false);
    QCOMPARE(settings.converter()->postProcess_, true);
    // The one value carried over: reporting was switched on above and keeps its value, so its
    // signal count below is 0.
    QCOMPARE(settings.converter()->reporting_, true);
    QCOMPARE(width.count(), 1);
    // Expected once although this test never sets the mail.
    QCOMPARE(mail.count(), 1);
    QCOMPARE(reporting.count(), 0);
    // The presets and the kept reporting value live in the object only. The store is empty after
    // clear(), so loading brings back the defaults: reporting off and a width of 1200.
    settings.load();
    QCOMPARE(settings.converter()->reporting_, false);
    QCOMPARE(settings.mainWindow()->width_, 1200);
  }

  void loadEmitsNothing() {
    AppSettings settings;
    QSignalSpy width(settings.mainWindow(), &d3plot::gui::settings::MainWindow::widthChanged);
    // Written through a separate QSettings, so the width member still holds its old value until
    // load().
    QSettings().setValue("MainWindowSetting/width", 999);
    settings.load();
    QCOMPARE(settings.mainWindow()->width_, 999);
    // The member changes silently, so a binding that relies on widthChanged does not notice a
    // load().
    QCOMPARE(width.count(), 0);
  }

  void memberPropertySignalsOnlyChanges() {
    AppSettings settings;
    QSignalSpy spy(settings.converter(), &d3plot::gui::settings::ConverterSetting::showLogChanged);
    // False is the default already, so this call must not signal; the change to true below must,
    // once.
    settings.converter()->setProperty("showLog", false);
    QCOMPARE(spy.count(), 0);
    settings.converter()->setProperty("showLog", true);
    QCOMPARE(spy.count(), 1);
  }

  void topLevelAndGroupKeys() {
    AppSettings settings;
    settings.set("top", 1);
    settings.set("Group", "key", "v");
    QCOMPARE(settings.get("top", 0).toInt(), 1);
    QCOMPARE(settings.get("Group", "key", "none").toString(), QString("v"));
    // The fallback is returned when the group exists but the key does not.
    QCOMPARE(settings.get("Group", "missing", "none").toString(), QString("none"));
    QCOMPARE(settings.get("missing", 42).toInt(), 42);
    QCOMPARE(QSettings().group(), QString());  // every group is closed again
  }

  void pathExistsOnlyForFiles() {
    QTemporaryDir dir;
    AppSettings settings;
    // An existing folder does not count as an existing path here.
    QVERIFY(!settings.pathExists(dir.path()));
    QFile f(dir.filePath("a.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(settings.pathExists(dir.filePath("a.txt")));
    QVERIFY(!settings.pathExists(dir.filePath("missing")));
    // The blank in the name has to survive the way into a URL and back.
    QCOMPARE(settings.getLocalFileName(QUrl::fromLocalFile(dir.filePath("a b.txt"))), dir.filePath("a b.txt"));
  }

  // A path typed into a dialog is read in the folder the dialog shows: relative ones are joined
  // to it (whatever URL form the dialog gives), absolute ones and other URLs stay as they are.
  void typedPathsAreReadInTheDialogsFolder_data() {
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QUrl>("expected");
    const QUrl folder = QUrl::fromLocalFile("/shown/folder");
    // fromLocalFile() accepts a relative name and gives a file URL with a relative path, one of
    // several forms in which a typed name can arrive.
    QTest::newRow("file URL, relative") << QUrl::fromLocalFile("viabar.json") << QUrl::fromLocalFile("/shown/folder/viabar.json");
    QTest::newRow("file: form") << QUrl("file:viabar.json") << QUrl::fromLocalFile("/shown/folder/viabar.json");
    QTest::newRow("no scheme") << QUrl("viabar.json") << QUrl::fromLocalFile("/shown/folder/viabar.json");
    QTest::newRow("dot segment") << QUrl::fromLocalFile("./sub/a.json") << QUrl::fromLocalFile("/shown/folder/sub/a.json");
    // ".." is left to the file system: through a link it leads elsewhere than the name says.
    QTest::newRow("up") << QUrl::fromLocalFile("../data/small/d3plot")
                        << QUrl::fromLocalFile("/shown/folder/../data/small/d3plot");
    // In a URL a bare # starts the fragment, so joining the parts as text would cut the name off
    // after "a".
    QTest::newRow("hash in the name") << QUrl::fromLocalFile("a#b.json") << QUrl::fromLocalFile("/shown/folder/a#b.json");
    QTest::newRow("absolute file URL") << QUrl::fromLocalFile("/abs/a.json") << QUrl::fromLocalFile("/abs/a.json");
    // It is already absolute and therefore returned exactly as given, without gaining a file
    // scheme.
    QTest::newRow("absolute, no scheme") << QUrl("/abs/a.json") << QUrl("/abs/a.json");
    QTest::newRow("remote") << QUrl("https://example.org/a.json") << QUrl("https://example.org/a.json");
    QTest::newRow("nothing") << QUrl() << QUrl();
  }
  void typedPathsAreReadInTheDialogsFolder() {
    QFETCH(QUrl, url);
    QFETCH(QUrl, expected);
    AppSettings settings;
    QCOMPARE(settings.urlInFolder(url, QUrl::fromLocalFile("/shown/folder")), expected);
    // Without a folder shown, nothing is made up.
    QCOMPARE(settings.urlInFolder(url, QUrl()), url);
    // pathInFolder() must follow the same rule for plain path strings. Rows whose URL gives no
    // local path are left out of this check.
    const QString path = settings.getLocalFileName(url);
    if (!path.isEmpty())
      QCOMPARE(settings.pathInFolder(path, "/shown/folder"), settings.getLocalFileName(expected));
  }

  // A stored window geometry goes onto the screen: moved in, shrunk to it (never below the
  // minimum), the title bar's room kept free above it; one below the minimum is not taken.
  void storedGeometryIsFittedToTheScreen_data() {
    QTest::addColumn<QRect>("stored");
    QTest::addColumn<QRect>("expected");
    // A 1600 x 1000 screen, 40 pixels for the title bar, minimum 416 x 670.
    QTest::newRow("fits") << QRect(50, 40, 700, 700) << QRect(50, 40, 700, 700);
    // 400 + 853 passes the lower edge at 1000, so the top moves up to 1000 - 853 = 147.
    QTest::newRow("bottom past the screen") << QRect(50, 400, 416, 853) << QRect(50, 147, 416, 853);
    // Below the title bar 1000 - 40 = 960 pixels remain, so the height shrinks to 960 and the top
    // goes to 40.
    QTest::newRow("taller than the screen") << QRect(50, 100, 416, 1200) << QRect(50, 40, 416, 960);
    // The size fits, so only the position changes: 1600 - 700 = 900.
    QTest::newRow("right edge past the screen") << QRect(1500, 40, 700, 700) << QRect(900, 40, 700, 700);
    QTest::newRow("wider than the screen") << QRect(100, 40, 2000, 700) << QRect(0, 40, 1600, 700);
    // Both coordinates are raised to the least allowed: 0 on the left and 40 at the top, below the
    // title bar.
    QTest::newRow("left of the screen") << QRect(-300, -50, 700, 700) << QRect(0, 40, 700, 700);
    // 300 is less than the minimum width of 416, so the whole geometry is refused with a null
    // rectangle instead of being widened.
    QTest::newRow("too narrow") << QRect(50, 40, 300, 700) << QRect();
    QTest::newRow("too low") << QRect(50, 40, 700, 300) << QRect();
  }
  void storedGeometryIsFittedToTheScreen() {
    QFETCH(QRect, stored);
    QFETCH(QRect, expected);
    QCOMPARE(AppSettings::fitGeometry(stored, QSize(416, 670), 40, QRect(0, 0, 1600, 1000)), expected);
    // A screen to the right of another: the same, shifted.
    const QRect shifted = AppSettings::fitGeometry(stored.translated(1920, 0), QSize(416, 670), 40,
                                                   QRect(1920, 0, 1600, 1000));
    // A refused geometry must stay exactly QRect(); translating the null rectangle would give it a
    // position and make the comparison fail.
    QCOMPARE(shifted, expected.isNull() ? QRect() : expected.translated(1920, 0));
  }

  void applicationTexts() {
    AppSettings settings;
    QCOMPARE(settings.appName(), QString("MIROVELL"));
    QCOMPARE(settings.appVersion(), QString("0.10.0"));
    QCOMPARE(settings.appOrganization(), QString("KORVANE"));
    QVERIFY(settings.appWeb().startsWith("https://"));
    // Guards against the scheme being put in front of an address that already has one.
    QVERIFY(!settings.appWeb().startsWith("https://https://"));
    QVERIFY(settings.organizationWeb().startsWith("https://"));
    QVERIFY(!settings.appDomain().isEmpty());
    // The time stamp has to be readable again in Qt's own text format.
    QVERIFY(QDateTime::fromString(settings.timeStamp(), Qt::TextDate).isValid());
  }
};

int main(int argc, char** argv) {
  guitest::PrivateHome home;
  QCoreApplication app(argc, argv);
  // Has to come before the first QSettings, whose default constructor finds the store by the
  // organization and application names set here.
  d3plot::gui::setApplicationIdentity();
  SettingsTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "gui_settings_test.moc"
