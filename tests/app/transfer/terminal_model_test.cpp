// The terminal model over the bridge and the stand-in core in this process, whose shells are
// real: event fields, output held before the view has a size, input held before the shell
// opens, size changes reaching the shell, the open time-out, kept shells and failed starts.
#include <QTest>
#include <csignal>
#include <cstdlib>

#include "bridge/kestrune_impl.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "models/raw_frames.h"
#include "models/session_env.h"
#include "models/terminal_model.h"
#include "session_fixture.h"

using namespace kestrune;
using nlohmann::json;

namespace {

QStringList g_log;
void captureLog(QtMsgType t, const QMessageLogContext&, const QString& msg) {
  g_log.append(msg);
  if (t >= QtWarningMsg || qEnvironmentVariableIsSet("KR_TEST_LOG")) fprintf(stderr, "%s\n", qPrintable(msg));
}
int logged(const QString& part) {
  int n = 0;
  for (const auto& l : g_log) n += l.contains(part);
  return n;
}

// Timers that run only when the test says so.
class ManualClock : public SessionClock {
 public:
  struct Timer : SessionTimer {
    std::function<void()> fn;
    bool active = true;
    void cancel() override { active = false; }
    bool isActive() const override { return active; }
  };
  QDateTime now() const override { return QDateTime::fromSecsSinceEpoch(0); }
  std::shared_ptr<SessionTimer> singleShot(int, std::function<void()> fn) override {
    auto t = std::make_shared<Timer>();
    t->fn = std::move(fn);
    timers.append(t);
    return t;
  }
  void fireAll() {
    for (auto& t : QList(timers))
      if (t->active) {
        t->active = false;
        t->fn();
      }
  }
  QList<std::shared_ptr<Timer>> timers;
};

#define JSON_EQ(a, b)                                                                          \
  do {                                                                                         \
    const json va = (a), vb = (b);                                                             \
    QVERIFY2(va == vb, qPrintable(QString::fromStdString(va.dump() + " != " + vb.dump()))); \
  } while (0)

// The screen line that reads `text`, after the shell's prompts that typing ahead may have put
// before it; -1 when there is none.
int lineOf(const TerminalModel& m, const QString& text) {
  const QStringList lines = m.terminal->screenLines();
  for (int i = 0; i < lines.size(); ++i) {
    QString line = lines[i];
    while (line.startsWith("# ") || line.startsWith("$ ")) line = line.mid(2);
    if (line == text) return i;
  }
  return -1;
}
bool screenHas(const TerminalModel& m, const QString& text) { return lineOf(m, text) >= 0; }
bool prompted(const TerminalModel& m) {
  for (const QString& line : m.terminal->screenLines())
    if (line.startsWith("#") || line.startsWith("$")) return true;
  return false;
}

}  // namespace

class TerminalModelTest : public QObject {
  Q_OBJECT
  BridgeSingletons singletons_;
  std::unique_ptr<KestruneImpl> bridge_;
  test::Journal journal_;
  // What the sessions asked of other windows: (window, method, argument).
  QList<std::tuple<int, QString, QString>> invoked_;

  std::unique_ptr<FFI> session(std::shared_ptr<SessionClock> clock = nullptr) {
    SessionServices s;
    s.bridge = bridge_.get();
    s.invokeWindow = [this](int window, const QString& method, const QVariant& arg) {
      invoked_.append({window, method, arg.toString()});
      return Future<QVariant>::ready(QVariant());
    };
    s.getRgba = rawFrameReader(processSymbols());
    s.clock = std::move(clock);
    return std::make_unique<FFI>(s);
  }
  // A started terminal session whose peer information is in.
  std::unique_ptr<FFI> started(const QString& peer) {
    auto f = session();
    StartOptions o;
    o.isTerminal = true;
    f->start(peer, o);
    if (!QTest::qWaitFor([&] { return f->ffiModel->pi.isSet; }, 60000)) return nullptr;
    return f;
  }
  // A model of the session with a view of 80 x 24, its shell open.
  // A kept shell that is taken up again prints no new prompt.
  static std::unique_ptr<TerminalModel> opened(FFI& f, int id, bool fresh = true) {
    auto m = std::make_unique<TerminalModel>(&f, id);
    m->terminal->setViewSize(80, 24, 8, 16);
    f.registerTerminalModel(id, m.get());
    (void)m->openTerminal();
    if (!QTest::qWaitFor([&] { return m->isOpened && (prompted(*m) || !fresh); }, 30000)) return nullptr;
    return m;
  }
  static void type(TerminalModel& m, const QString& line) {
    for (char32_t c : line.toUcs4()) m.terminal->keyChar(c);
    m.terminal->key(TerminalKey::Enter);
  }
  std::vector<json> calls(const FFI& f, const std::string& name) {
    return journal_.of(f.sessionId.toString(QUuid::WithoutBraces), name);
  }

 private slots:
  void initTestCase() {
    qInstallMessageHandler(captureLog);
    bridge_ = std::make_unique<KestruneImpl>(processSymbols(), singletons_);
  }
  void init() { g_log.clear(); }

  void eventFields_data() {
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("success");
    QTest::newRow("integer id, boolean success") << R"({"terminal_id":7,"success":true})" << 7 << true;
    QTest::newRow("id as text") << R"({"terminal_id":"3","success":"true"})" << 3 << true;
    QTest::newRow("id that is no number") << R"({"terminal_id":"x","success":"TRUE"})" << 0 << true;
    QTest::newRow("id missing, success false") << R"({"success":"False"})" << 0 << false;
    QTest::newRow("fractional id, numeric success") << R"({"terminal_id":3.5,"success":1})" << 0 << false;
    QTest::newRow("id beyond int") << R"({"terminal_id":4294967296})" << 0 << false;
  }
  void eventFields() {
    QFETCH(QString, event);
    QFETCH(int, id);
    QFETCH(bool, success);
    const json e = json::parse(event.toStdString());
    QCOMPARE(TerminalModel::getTerminalIdFromEvt(e), id);
    QCOMPARE(TerminalModel::getSuccessFromEvt(e), success);
  }

  void data_data() {
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("shown");
    QTest::newRow("base64 of UTF-8") << R"("aGkg4pyT")" << QString::fromUtf8("hi \xe2\x9c\x93");
    QTest::newRow("not base64: as it came") << R"("not base64!")" << "not base64!";
    QTest::newRow("unpadded: as it came") << R"("aGk")" << "aGk";
    QTest::newRow("byte list") << "[104,105]" << "hi";
    QTest::newRow("malformed UTF-8 replaced") << "[104,255,105]" << QString::fromUtf8("h\xef\xbf\xbdi");
    QTest::newRow("a number is dropped") << "5" << "";
    QTest::newRow("a list of texts is dropped") << R"(["h"])" << "";
  }
  void data() {
    QFETCH(QString, data);
    QFETCH(QString, shown);
    auto f = session();
    TerminalModel m(f.get(), 1);
    json e = {{"terminal_id", 1}, {"type", "data"}, {"data", json::parse(data.toStdString())}};
    m.handleTerminalResponse(e);
    QCOMPARE(m.outputBuffer.join(QString()), shown);
    // A view that is ready shows the same.
    TerminalModel ready(f.get(), 1);
    ready.terminal->setViewSize(80, 24, 8, 16);
    ready.handleTerminalResponse(e);
    QCOMPARE(ready.terminal->screenLines().value(0), shown);
  }

  void otherTerminalsAndTypes() {
    auto f = session();
    TerminalModel m(f.get(), 2);
    m.handleTerminalResponse({{"terminal_id", 5}, {"type", "data"}, {"data", "aGk="}});
    QCOMPARE(logged("[TerminalModel] Ignoring event for terminal 5 (not mine)"), 1);
    m.handleTerminalResponse({{"terminal_id", 2}, {"type", "resized"}});
    m.handleTerminalResponse({{"terminal_id", 2}, {"type", "error"}});
    m.handleTerminalResponse({{"terminal_id", 2}, {"type", "opened"}, {"success", false}, {"message", "no tty"}});
    QCOMPARE(m.outputBuffer.join(QString()),
             QString("\r\nTerminal error: Unknown error\r\nFailed to open terminal: no tty\r\n"));
    QVERIFY(!m.isOpened);
  }

  // Output before the view has a size: at most 8192 characters, a piece never cut unless it
  // alone is longer.
  void outputBuffer_data() {
    QTest::addColumn<QList<int>>("pieces");
    QTest::addColumn<QList<int>>("kept");
    QTest::newRow("10000 in one piece keep their last 8192") << QList<int>{10000} << QList<int>{8192};
    QTest::newRow("three of 5000 keep one") << QList<int>{5000, 5000, 5000} << QList<int>{5000};
    QTest::newRow("exactly 8192") << QList<int>{8192} << QList<int>{8192};
    QTest::newRow("8000 and 192 fit") << QList<int>{8000, 192} << QList<int>{8000, 192};
    QTest::newRow("8000 and 193 drop the first") << QList<int>{8000, 193} << QList<int>{193};
    QTest::newRow("a long piece replaces all") << QList<int>{100, 9000} << QList<int>{8192};
  }
  void outputBuffer() {
    QFETCH(QList<int>, pieces);
    QFETCH(QList<int>, kept);
    auto f = session();
    TerminalModel m(f.get(), 1);
    QString all;
    for (int i = 0; i < pieces.size(); ++i) {
      // Each piece its own letters, so what stays shows where it came from.
      // (never base64: each starts with '!').
      QString piece = "!";
      for (int k = 1; k < pieces[i]; ++k) piece += QChar('a' + (i * 7 + k) % 26);
      all += piece;
      m.handleTerminalResponse({{"terminal_id", 1}, {"type", "data"}, {"data", piece.toStdString()}});
    }
    QList<int> sizes;
    for (const QString& t : m.outputBuffer) sizes << int(t.size());
    QCOMPARE(sizes, kept);
    int total = 0;
    for (int k : kept) total += k;
    QCOMPARE(m.outputBufferLength, total);
    // What stays is always the newest output.
    QCOMPARE(m.outputBuffer.join(QString()), all.right(total));

    // A size shows it and empties the buffer.
    m.terminal->setViewSize(100, 30, 8, 16);
    QVERIFY(m.isViewReady && m.outputBuffer.isEmpty() && m.outputBufferLength == 0);
    QCOMPARE(logged("[TerminalModel] Flushing " + QString::number(total) + " buffered chars (" +
                    QString::number(kept.size()) + " chunks)"),
             1);
  }

  void typedBeforeTheShellOpensArrivesInOrder() {
    auto f = started("123456789");
    QVERIFY(f);
    TerminalModel m(f.get(), 1);
    m.terminal->setViewSize(80, 24, 8, 16);
    // The first line prints nothing: the terminal echoes the second one while the first runs,
    // so output of the first could land inside that echo.
    type(m, "echo one > typed");
    type(m, "echo two >> typed; cat typed");
    QCOMPARE(m.inputBuffer.join(QString()), QString("echo one > typed\recho two >> typed; cat typed\r"));  // a text a key
    QCOMPARE(logged("[TerminalModel] Terminal not opened yet, buffering input"), int(m.inputBuffer.size()));
    QVERIFY(calls(*f, "session_send_terminal_input").empty());
    f->registerTerminalModel(1, &m);
    (void)m.openTerminal();
    QTRY_VERIFY2_WITH_TIMEOUT(screenHas(m, "one") && screenHas(m, "two"),
                              qPrintable(m.terminal->screenLines().join('|')), 30000);
    QVERIFY(m.inputBuffer.isEmpty());
    QString sent;
    for (const auto& c : calls(*f, "session_send_terminal_input")) sent += QString::fromStdString(c["args"][2]);
    QCOMPARE(sent, QString("echo one > typed\recho two >> typed; cat typed\r"));
    QVERIFY(lineOf(m, "one") < lineOf(m, "two"));
    (void)f->close();
  }

  void shellRunsInThePeersHome() {
    auto f = started("123456789");
    QVERIFY(f);
    auto m = opened(*f, 1);
    QVERIFY(m);
    type(*m, "echo \"$TERM\" \"${PWD##*/}\" \"$(basename \"$(dirname \"$PWD\")\")\"");
    QTRY_VERIFY_WITH_TIMEOUT(screenHas(*m, "xterm-256color home 123456789"), 30000);
    const auto open = calls(*f, "session_open_terminal");
    QCOMPARE(open.size(), size_t(1));
    JSON_EQ(open[0]["args"], json({f->sessionId.toString(QUuid::WithoutBraces).toStdString(), 1, 24, 80}));
    (void)f->close();
  }

  void resizeReachesTheShell() {
    auto f = started("123456789");
    QVERIFY(f);
    auto m = opened(*f, 4);
    QVERIFY(m);
    type(*m, "stty size");
    QTRY_VERIFY_WITH_TIMEOUT(screenHas(*m, "24 80"), 30000);
    m->terminal->setViewSize(100, 30, 8, 16);
    QTRY_COMPARE_WITH_TIMEOUT(calls(*f, "session_resize_terminal").size(), size_t(1), 30000);
    JSON_EQ(calls(*f, "session_resize_terminal")[0]["args"], json({f->sessionId.toString(QUuid::WithoutBraces).toStdString(), 4, 30, 100}));
    QVERIFY(logged("[TerminalModel] Terminal resized to 100x30 (pixel: 8x16)"));
    type(*m, "stty size");
    QTRY_VERIFY_WITH_TIMEOUT(screenHas(*m, "30 100"), 30000);
    // No columns: logged, not sent.
    m->terminal->setViewSize(0, 30, 8, 16);
    QVERIFY(logged("[TerminalModel] Invalid terminal dimensions: 0x30 (pixel: 8x16)"));
    QTest::qWait(200);
    QCOMPARE(calls(*f, "session_resize_terminal").size(), size_t(1));
    (void)f->close();
  }

  void colouredOutputAndExitCode() {
    auto f = started("123456789");
    QVERIFY(f);
    auto m = opened(*f, 1);
    QVERIFY(m);
    type(*m, "printf '\\033[31mx\\033[0m\\n'");
    QTRY_VERIFY_WITH_TIMEOUT(screenHas(*m, "x"), 30000);
    const QString row = m->terminal->screenLines().value(lineOf(*m, "x"));
    const qint64 line = m->terminal->screenTop() + lineOf(*m, "x");
    const TerminalCell x = m->terminal->cell(line, int(row.size()) - 1);
    QCOMPARE(QChar(x.ch), QChar('x'));
    QVERIFY(!x.defaultFg);
    QCOMPARE(QColor(x.fg).name(), QString("#cd3131"));
    type(*m, "exit 3");
    QTRY_VERIFY_WITH_TIMEOUT(screenHas(*m, "Terminal closed with exit code: 3"), 30000);
    QVERIFY(!m->isOpened);
    (void)f->close();
  }

  void closeHangsUp() {
    auto f = started("123456789");
    QVERIFY(f);
    auto m = opened(*f, 1);
    QVERIFY(m);
    int changes = 0;
    connect(m.get(), &TerminalModel::changed, this, [&] { ++changes; });
    auto closed = m->closeTerminal();
    QTRY_VERIFY_WITH_TIMEOUT(closed.isReady(), 30000);
    QVERIFY(logged("[TerminalModel] sessionCloseTerminal called successfully"));
    QVERIFY(!m->isOpened && changes >= 1);
    // The hang-up ends the shell, which reports it.
    QTRY_VERIFY_WITH_TIMEOUT(screenHas(*m, "Terminal closed with exit code: 129"), 30000);
    (void)f->close();
  }

  // No answer to the open within 5 s: the time-out is written into the terminal.
  void openTimesOut() {
    auto clock = std::make_shared<ManualClock>();
    auto f = session(clock);
    TerminalModel m(f.get(), 1);
    m.terminal->setViewSize(80, 24, 8, 16);
    auto open = m.openTerminal();
    // The timer runs before the event loop could bring the core's answer.
    clock->fireAll();
    QVERIFY(open.isReady() && !open.hasError());
    QVERIFY(screenHas(m, "Failed to open terminal: Connection timeout"));
    QVERIFY(logged("[TerminalModel] Error calling sessionOpenTerminal: sessionOpenTerminal timed out after 5 seconds"));
    QVERIFY(!m.isOpened);
  }

  void failedStartIsReported() {
    qputenv("KR_STANDIN_SHELL", "/nonexistent/sh");
    auto f = started("123456789");
    QVERIFY(f);
    TerminalModel m(f.get(), 1);
    m.terminal->setViewSize(120, 24, 8, 16);
    f->registerTerminalModel(1, &m);
    (void)m.openTerminal();
    QTRY_VERIFY_WITH_TIMEOUT(logged("[TerminalModel] Terminal opened response: success=false"), 30000);
    qunsetenv("KR_STANDIN_SHELL");
    QVERIFY(screenHas(m, "Failed to open terminal: Cannot start /nonexistent/sh: No such file or directory"));
    QVERIFY(!m.isOpened);
    (void)f->close();
  }

  // With "terminal-persistent" a closed session's shells wait for the next session of the
  // peer, which is told of them; without it they end with the session.
  void keptShells() {
    const QString peer = "123450001";
    auto first = started(peer);
    QVERIFY(first);
    auto set = bridge_->sessionPeerOption(first->sessionId, "terminal-persistent", "Y");
    QTRY_VERIFY_WITH_TIMEOUT(set.isReady(), 30000);
    auto a = opened(*first, 1);
    QVERIFY(a);
    type(*a, "KEPT=still-here");
    type(*a, "echo set");
    QTRY_VERIFY_WITH_TIMEOUT(screenHas(*a, "set"), 30000);
    auto closed = first->close();
    QTRY_VERIFY_WITH_TIMEOUT(closed.isReady(), 30000);

    auto second = started(peer);
    QVERIFY(second);
    auto b = std::make_unique<TerminalModel>(second.get(), 2);
    b->windowId = 7;
    b->terminal->setViewSize(80, 24, 8, 16);
    second->registerTerminalModel(2, b.get());
    (void)b->openTerminal();
    QTRY_VERIFY_WITH_TIMEOUT(b->isOpened, 30000);
    // The window is asked to open a tab for the kept shell.
    QCOMPARE(invoked_.size(), 1);
    QCOMPARE(invoked_[0], std::make_tuple(7, QString("restore_terminal_sessions"), QString(R"({"persistent_sessions":[1]})")));
    auto again = opened(*second, 1, false);
    QVERIFY(again);
    QVERIFY(logged("message=Reconnected to existing terminal"));
    type(*again, "echo $KEPT");
    QTRY_VERIFY_WITH_TIMEOUT(screenHas(*again, "still-here"), 30000);

    // Off: the session's end is the shells' end.
    auto off = bridge_->sessionPeerOption(second->sessionId, "terminal-persistent", "");
    QTRY_VERIFY_WITH_TIMEOUT(off.isReady(), 30000);
    g_log.clear();
    auto c = opened(*second, 3);
    QVERIFY(c);
    const QString line = g_log.filter("service_id=").value(0);
    const pid_t pid = line.section("service_id=", 1).toInt();
    QVERIFY(pid > 0 && ::kill(pid, 0) == 0);
    auto ended = second->close();
    QTRY_VERIFY_WITH_TIMEOUT(ended.isReady(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 30000);
  }

  // Kept shells are offered by a session's first opening only: a peer that repeats "opened"
  // or pads its list gets each id once and no more than the bound.
  void keptShellsOfferedOnce_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("offered");
    QTest::newRow("duplicates dropped") << "[4,1,4,1,-2]" << R"({"persistent_sessions":[4,1]})";
    QTest::newRow("199 ids: the first 16") << "many" << "bound";
    QTest::newRow("none") << "[]" << "";
  }
  void keptShellsOfferedOnce() {
    QFETCH(QString, first);
    QFETCH(QString, offered);
    auto f = session();
    TerminalModel m(f.get(), 1);
    m.windowId = 3;
    json list = json::array();
    if (first == "many")
      for (int i = 1; i <= 199; ++i) list.push_back(i);
    else
      list = json::parse(first.toStdString());
    invoked_.clear();
    for (int round = 0; round < 3; ++round)
      m.handleTerminalResponse({{"terminal_id", 1}, {"type", "opened"}, {"success", true}, {"persistent_sessions", list}});
    if (offered.isEmpty()) {
      QVERIFY(invoked_.isEmpty());
      return;
    }
    QCOMPARE(invoked_.size(), 1);
    if (offered == "bound") {
      json want = json::array();
      for (int i = 1; i <= TerminalModel::kMaxKeptTerminals; ++i) want.push_back(i);
      offered = QString::fromStdString(json{{"persistent_sessions", want}}.dump());
      QCOMPARE(logged("[TerminalModel] The peer keeps more than 16 terminals; the others are not reopened"), 1);
    }
    QCOMPARE(invoked_[0], std::make_tuple(3, QString("restore_terminal_sessions"), offered));
  }

  // A terminal that cannot be made is no crash: nothing is parsed or drawn, no shell is
  // opened, and the model says why.
  void noEmulator() {
    auto f = started("123450003");
    QVERIFY(f);
    TerminalModel m(f.get(), 1, nullptr, [](int, int) -> VTerm* { return nullptr; });
    QVERIFY(m.terminal->failed());
    m.terminal->setViewSize(80, 24, 8, 16);
    m.terminal->write("text");
    m.terminal->keyChar('x');
    m.terminal->key(TerminalKey::Enter);
    m.terminal->paste("pasted");
    m.handleTerminalResponse({{"terminal_id", 1}, {"type", "data"}, {"data", "aGk="}});
    QCOMPARE(m.terminal->cell(0, 0).ch, char32_t(0));
    auto opening = m.openTerminal();
    QTRY_VERIFY_WITH_TIMEOUT(opening.isReady(), 30000);
    QVERIFY(calls(*f, "session_open_terminal").empty());
    QCOMPARE(logged(QString("[TerminalModel] ") + TerminalModel::kNoEmulatorText), 1);
    (void)f->close();
  }

  // The peer's shell sees none of the App's or the core's control variables.
  void shellWithoutControlVariables() {
    // Set as the host's own variables are (KR_STANDIN_CONTROL, KR_STANDIN_DIR, KR_WIDGET_MAP, ...).
    qputenv("KR_TEST_CONTROL_MARK", "/tmp/kr-control-of-this-app.sock");
    auto f = started("123450002");
    QVERIFY(f);
    auto m = opened(*f, 1);
    QVERIFY(m);
    type(*m, "echo \"[$KR_STANDIN_CONTROL|$KR_STANDIN_DIR|$(env | grep -c ^KR_)]\"");
    QTRY_VERIFY_WITH_TIMEOUT(screenHas(*m, "[||0]"), 30000);
    qunsetenv("KR_TEST_CONTROL_MARK");
    (void)f->close();
  }
};

QTEST_MAIN(TerminalModelTest)
#include "terminal_model_test.moc"
