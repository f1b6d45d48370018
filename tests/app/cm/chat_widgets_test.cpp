// The chat's widgets over the stand-in core in this process: the floating chat window and
// its stored position, the blocking layer of a remote page, the chat page's list and input,
// and the audio-input chooser.
#include <QPlainTextEdit>
#include <QTest>

#include "loaded_waits.h"
#include "bridge/kestrune_impl.h"
#include "common/audio_input.h"
#include "common/chat_page.h"
#include "common/draggable.h"
#include "models/ffi.h"
#include "models/image_model.h"
#include "models/raw_frames.h"
#include "models/server_model.h"
#include "platform/texture_targets.h"
#include "session/floating_chat.h"
#include "session/image_view.h"
#include "session/remote_page.h"
#include "core_fixture.h"
#include "standin_services.h"

using namespace kestrune;
using nlohmann::json;

namespace {

// Local UI options in memory, with every write kept in order.
struct Store {
  QMap<QString, QString> values;
  QList<QPair<QString, QString>> writes;
  DraggableStore store() {
    return {[this](const QString& k) { return values.value(k); },
            [this](const QString& k, const QString& v) {
              values[k] = v;
              writes.append({k, v});
            }};
  }
};

QString same(const QString& k) { return k; }

}  // namespace

class ChatWidgetsTest : public test::CoreFixture {
  Q_OBJECT

  PlatformTextureTargets textures_;

 private slots:
  void initTestCase() { startBridge(); }
  void init() {
    standin_reset();
    calls("");
  }

  // A stored place off the window is pulled back (28 pixels kept free at the bottom) and
  // stored again half a second later; a drag stops at the edges.
  void chatWindowPlaceAndDrag() {
    Store store;
    store.values["draggablePositionChat"] = "1500.0,900.0";
    DraggablePositions positions(store.store());
    positions.load();
    auto ffi = make();
    QWidget area;
    area.resize(1280, 800);
    DraggableChatWindow window(positions.chat(), ChatModel::kChatWindowPos, ffi->chatModel, same, &area);
    QCOMPARE(window.geometry(), QRect(1030, 422, 250, 350));
    QVERIFY(store.writes.isEmpty());
    QVERIFY(positions.hasPendingStore());
    QTRY_COMPARE(store.writes.size(), 1);
    QCOMPARE(store.writes[0], (QPair<QString, QString>("draggablePositionChat", "1030.0,422.0")));

    struct Row {
      QPointF drag;
      QPoint at;
    } rows[] = {
        {{5000, 0}, {1030, 422}},     // stops with its right side on the edge
        {{-100, -100}, {930, 322}},   //
        {{0, 5000}, {930, 422}},      // the drag reaches the edge; the screen check pulls it up
        {{-5000, -5000}, {0, 0}},     //
        {{12.4, 7.4}, {12, 7}},       // positions are real numbers
    };
    for (const auto& r : rows) {
      window.onDragUpdate(r.drag);
      QCOMPARE(window.pos(), r.at);
    }
    QCOMPARE(ffi->chatModel->chatWindowPos, QPointF(12.4, 7.4));
    // The title bar is the handle: a press and a move there drag the window.
    QWidget* bar = window.titleBar();
    QVERIFY(bar);
    const QPoint from = bar->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, from, bar->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &press);
    QMouseEvent move(QEvent::MouseMove, from + QPoint(40, 30), bar->mapToGlobal(from + QPoint(40, 30)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &move);
    QCOMPARE(window.pos(), QPoint(52, 37));
    // Every move of the drag, one write once it rests.
    QTRY_COMPARE(store.writes.size(), 2);
    QCOMPARE(store.writes[1].second, QString("52.4,37.4"));
  }

  // A stored place that cannot be read is unset: the window opens where it is asked to.
  void unreadablePlaces_data() {
    QTest::addColumn<QString>("stored");
    QTest::newRow("empty") << "";
    QTest::newRow("three parts") << "10,20,30";
    QTest::newRow("not numbers") << "a,b";
    QTest::newRow("one part") << "15";
  }
  void unreadablePlaces() {
    QFETCH(QString, stored);
    Store store;
    store.values["draggablePositionChat"] = stored;
    DraggablePositions positions(store.store());
    positions.load();
    QVERIFY(positions.chat().isInvalid());
    auto ffi = make();
    QWidget area;
    area.resize(800, 600);
    DraggableChatWindow window(positions.chat(), QPointF(20, 80), ffi->chatModel, same, &area);
    QCOMPARE(window.pos(), QPoint(20, 80));
    QTRY_COMPARE(store.values.value("draggablePositionChat"), QString("20.0,80.0"));
  }

  // While the chat blocks the page a click on the picture only un-blocks it; the peer gets
  // nothing, and the next click goes through.
  void blockedPageClick() {
    RemotePage page(test::standinServices(bridge_.get(), &textures_), "123456789", {});
    page.resize(900, 600);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(QTest::qWaitFor([&] { return page.ffi().firstImageSettled(); }, 60000));
    ChatModel& chat = *page.ffi().chatModel;
    chat.changeCurrentKey({page.ffi().id, ChatModel::clientModeID});
    chat.toggleChatOverlay(QPointF(600, 100));
    RemoteChat* rc = page.chat();
    QVERIFY(rc->chatWindow() && rc->chatWindow()->isVisible());
    QVERIFY(rc->blockingLayer()->isVisible());
    QCOMPARE(rc->chatWindow()->pos(), QPoint(600, 100));
    const QString sid = page.ffi().sessionId.toString(QUuid::WithoutBraces);
    // The session's mouse messages so far (a look takes the new ones from the journal).
    int sentMouse = 0;
    auto mouse = [&] {
      for (const auto& a : calls("session_send_mouse")) sentMouse += a.at(0).get<std::string>() == sid.toStdString();
      return sentMouse;
    };
    const QPoint at(200, 300);
    QWidget* under = page.childAt(at);
    QCOMPARE(under, static_cast<QWidget*>(rc->blockingLayer()));
    const int before = mouse();
    QTest::mouseClick(under, Qt::LeftButton, Qt::NoModifier, under->mapFrom(&page, at));
    QVERIFY(!rc->blockingLayer()->isVisible());
    QVERIFY(!chat.chatWindowActive.get());
    QCOMPARE(mouse(), before);
    QVERIFY(page.childAt(at) != rc->blockingLayer());
    ImageView* view = page.imageView();
    const QPoint local = view->mapFrom(&page, at);
    QMouseEvent hover(QEvent::MouseMove, local, view->mapToGlobal(local), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &hover);
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, local);
    QTRY_VERIFY(mouse() > before);
    // A press on the window makes it active and blocks the page again; Close un-blocks.
    QTest::mouseClick(rc->chatWindow()->titleBar(), Qt::LeftButton);
    QVERIFY(chat.chatWindowActive.get() && rc->blockingLayer()->isVisible());
    auto* close = rc->chatWindow()->findChild<QWidget*>("chatClose");
    QVERIFY(close);
    QTest::mouseClick(close, Qt::LeftButton);
    QVERIFY(!chat.chatWindowShown());
    QVERIFY(!rc->blockingLayer()->isVisible());
    QTRY_VERIFY(!rc->chatWindow());
    auto done = page.closeSession();
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
  }

  // The page shows the active conversation grouped by day; Enter sends, Shift+Enter breaks
  // the line; a disconnected client's conversation is read-only in the connection manager.
  void chatPage() {
    auto ffi = make();
    ChatModel& m = *ffi->chatModel;
    Client a, b;
    a.id = 1, a.peerId = "111", a.name = "alice", a.authorized = true;
    b.id = 2, b.peerId = "222", b.name = "bob", b.authorized = true;
    ffi->serverModel->clients = {a, b};
    m.changeCurrentKey({"111", 1});
    const QDateTime day1(QDate(2026, 3, 1), QTime(9, 5)), day2(QDate(2026, 3, 2), QTime(14, 30));
    m.insertMessage({"111", 1}, ChatMessage{"first", ChatUser{"111", "alice"}, day1});
    m.insertMessage({"111", 1}, ChatMessage{"second", ChatUser{"111", "alice"}, day1.addSecs(60)});
    m.insertMessage({"111", 1}, ChatMessage{"third", m.localUser, day2});
    ChatPage page(&m, ChatPageType::desktopCM, same);
    page.resize(400, 490);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QAbstractItemModel* rows = page.messageList()->model();
    QStringList shown;
    for (int i = 0; i < rows->rowCount(); ++i) {
      const QModelIndex ix = rows->index(i, 0);
      shown << ix.data().toString() + (ix.data(ChatMessagesModel::TimeRole).isValid()
                                           ? " " + ix.data(ChatMessagesModel::TimeRole).toString()
                                           : QString());
    }
    QCOMPARE(shown, (QStringList{"2026-03-01", "first 9:05", "second 9:06", "2026-03-02", "third 14:30"}));
    QCOMPARE(page.input()->placeholderText(), QString("Write a message"));

    // Typing: Shift+Enter is a line break, Enter sends the two lines as one message.
    page.input()->setFocus();
    QTest::keyClicks(page.input(), "hi");
    QTest::keyClick(page.input(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(page.input(), "there");
    QCOMPARE(page.input()->toPlainText(), QString("hi\nthere"));
    QTest::keyClick(page.input(), Qt::Key_Return);
    QCOMPARE(page.input()->toPlainText(), QString());
    const auto sent = calls("cm_send_chat");
    QCOMPARE(sent.size(), size_t(1));
    QVERIFY(sent[0] == json::array({1, "hi\nthere"}));
    // Today's message under a date row of its own.
    QCOMPARE(rows->rowCount(), 7);
    QCOMPARE(rows->index(6, 0).data().toString(), QString("hi\nthere"));
    // Enter on the empty line sends nothing.
    QTest::keyClick(page.input(), Qt::Key_Return);
    QCOMPARE(calls("cm_send_chat").size(), size_t(0));

    // Disconnected: read-only; another client's tab makes the input usable again.
    ffi->serverModel->clients[0].disconnected = true;
    emit ffi->serverModel->changed();
    QVERIFY(page.readOnly() && !page.input()->isEnabled());
    QCOMPARE(rows->rowCount(), 7);
    m.changeCurrentKey({"222", 2});
    QVERIFY(!page.readOnly() && page.input()->isEnabled());
    QCOMPARE(rows->rowCount(), 0);
  }

  // Devices: "System Sound" first with loopback, and the stored empty text is it; choosing
  // it stores the empty text. Without devices and loopback the chooser is hidden.
  void audioInput() {
    const auto tr = [](const QString& k) { return k; };
    qputenv("KR_STANDIN_SOUND_INPUTS", "Mic A,Mic B");
    auto info = AudioInput::getDevicesInfo(*bridge_, tr, false, true);
    QTRY_VERIFY(info.isReady());
    QCOMPARE(info.future().get().devices, (QStringList{"System Sound", "Mic A", "Mic B"}));
    QCOMPARE(info.future().get().current, QString("System Sound"));
    auto set = AudioInput::setDevice(*bridge_, tr, "System Sound", false, true);
    QTRY_VERIFY(set.isReady());
    QVERIFY(calls("set_voice_call_input_device") == std::vector<json>{json::array({false, ""})});
    set = AudioInput::setDevice(*bridge_, tr, "Mic B", false, false);
    QTRY_VERIFY(set.isReady());
    QVERIFY(calls("main_set_option") == std::vector<json>{json::array({"audio-input", "Mic B"})});
    auto current = AudioInput::getValue(*bridge_, tr, false, false);
    QTRY_VERIFY(current.isReady());
    QCOMPARE(current.future().get(), QString("Mic B"));

    // The control: the builder gets the list and a setter; nothing without devices.
    QStringList built;
    AudioInput shown(*bridge_, tr, [&](const QStringList& d, const QString& c, std::function<void(const QString&)> s) {
      built = d;
      built << "current " + c;
      s("Mic A");
      return new QWidget;
    }, false, true);
    QTRY_VERIFY(!built.isEmpty());
    QCOMPARE(built.last(), QString("current System Sound"));
    std::vector<json> setCalls;
    QTRY_VERIFY([&] {
      for (auto& c : calls("set_voice_call_input_device")) setCalls.push_back(c);
      return !setCalls.empty();
    }());
    QVERIFY(setCalls == std::vector<json>{json::array({false, "Mic A"})});
    QVERIFY(!shown.isHidden());
    qputenv("KR_STANDIN_SOUND_INPUTS", "");
    qputenv("KR_STANDIN_LOOPBACK", "0");
    bool asked = false;
    AudioInput hidden(*bridge_, tr, [&](const QStringList&, const QString&, std::function<void(const QString&)>) {
      asked = true;
      return new QWidget;
    }, false, true);
    auto none = AudioInput::getDevicesInfo(*bridge_, tr, false, true);
    QTRY_VERIFY(none.isReady());
    QCOMPARE(none.future().get().devices, QStringList());
    QVERIFY(!asked && hidden.isHidden());
    qunsetenv("KR_STANDIN_SOUND_INPUTS");
    qunsetenv("KR_STANDIN_LOOPBACK");
  }
};

QTEST_MAIN(ChatWidgetsTest)
#include "chat_widgets_test.moc"
