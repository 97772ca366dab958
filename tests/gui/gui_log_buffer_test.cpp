// The converter's report buffer: the window may read it while the conversion worker writes it.
#include <QtTest>

#include <atomic>
#include <string>
#include <thread>

#include "gui/locked_text_buffer.hpp"

using d3plot::gui::LockedTextStream;

class LogBufferTest : public QObject {
  Q_OBJECT

 private slots:
  // Every read while a writer runs is a prefix of the final text: never torn, never garbage.
  void readsDuringWritesArePrefixes() {
    LockedTextStream log;
    std::atomic<bool> done{false};
    std::thread writer([&] {
      for (int i = 0; i < 20000; ++i) log << "line " << i << '\n' << std::flush;
      done = true;
    });
    std::vector<std::string> seen;
    while (!done) seen.push_back(log.text());
    writer.join();
    const std::string final = log.text();
    QCOMPARE(final.substr(final.size() - 11), std::string("line 19999\n"));
    size_t last = 0;
    for (const std::string& s : seen) {
      QVERIFY(final.compare(0, s.size(), s) == 0);
      QVERIFY(s.size() >= last);
      last = s.size();
    }
  }

  void resetEmptiesTextAndState() {
    LockedTextStream log;
    log << std::boolalpha << true << std::hex << 255;
    QCOMPARE(log.text(), std::string("trueff"));
    log.setstate(std::ios::failbit);
    log.reset();
    QCOMPARE(log.text(), std::string());
    log << true << ' ' << 255;
    QCOMPARE(log.text(), std::string("1 255"));
  }

  void utf8PassesUnchanged() {
    LockedTextStream log;
    log << "Ünïcödé € path\n";
    QCOMPARE(QString::fromStdString(log.text()), QString::fromUtf8("Ünïcödé € path\n"));
  }
};

QTEST_GUILESS_MAIN(LogBufferTest)
#include "gui_log_buffer_test.moc"
