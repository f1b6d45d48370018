// Remote and camera pages against the stand-in core in this process: the navigation
// buttons over an Android peer's image, and a back request that asks before the
// connection closes.
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "bridge/kestrune_impl.h"
#include "common/client_close.h"
#include "dialogs/connect_dialogs.h"
#include "common/mobile_actions.h"
#include "models/canvas_model.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "models/raw_frames.h"
#include "models/session_ui.h"
#include "platform/texture_targets.h"
#include "runtime/registry.h"
#include "session/camera_page.h"
#include "session/image_view.h"
#include "session/remote_page.h"
#include "session/session_dialogs.h"
#include "session/session_view.h"
#include "standin_control.h"
#include "standin_services.h"

using namespace kestrune;
using nlohmann::json;

namespace {

int keyCalls(const QString& sid) {
  int n = 0;
  for (const char* name : {"session_handle_ui_key_event", "session_handle_ui_raw_key_event", "session_input_key"})
    n += int(test::sessionCalls(sid, name).size());
  return n;
}

// The mouse messages sent to the peer, as (type, buttons).
std::vector<std::pair<std::string, std::string>> buttonsSent(const QString& sid) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& c : test::sessionCalls(sid, "session_send_mouse")) {
    const json m = json::parse(c["args"][1].get<std::string>());
    if (m.contains("buttons") && m["buttons"] != "") out.emplace_back(m.value("type", ""), m["buttons"]);
  }
  return out;
}

// The window around a page: its registry, its local UI options and its tab closing.
struct FakeWindow {
  Registry registry;
  // The login dialogs, as the window's start-up installs them.
  FakeWindow() { installConnectDialogs(registry); }
  QMap<QString, QString> uiOptions;
  std::function<void()> closeTab;
  int tabCloses = 0;
  PageEnv env() {
    PageEnv e;
    e.registry = &registry;
    e.dialogs.getLocalUiOption = [this](const QString& k) { return uiOptions.value(k); };
    e.dialogs.setLocalUiOption = [this](const QString& k, const QString& v) { uiOptions[k] = v; };
    e.dialogs.closeConnection = [this] {
      ++tabCloses;
      if (closeTab) closeTab();
    };
    return e;
  }
};

QStringList labelTexts(QWidget* w) {
  QStringList out;
  for (auto* l : w->findChildren<QLabel*>()) out << l->text();
  return out;
}

// Press and release; keys without a character (Close) get no text.
void keyClick(QWidget* w, Qt::Key key) {
  QTest::sendKeyEvent(QTest::Press, w, key, QString(), Qt::NoModifier);
  QTest::sendKeyEvent(QTest::Release, w, key, QString(), Qt::NoModifier);
}

QPushButton* buttonWithText(QWidget* w, const QString& text) {
  for (auto* b : w->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// A session window as the note at the end of a connection sees it.
class NoteUi : public SessionUi {
 public:
  bool allow = false;
  std::optional<bool> askedWithClose;
  Promise<bool> answer;
  int noteDialogs = 0, boxes = 0, closes = 0;
  MsgBoxRequest lastBox;
  void showMsgBox(const QString&, const QString&, const QString&, const QString&, bool) override {}
  void msgBox(const MsgBoxRequest& r) override {
    ++boxes;
    lastBox = r;
  }
  void showWaitingForImage(const QString&) override {}
  void dismissDialog(const QString&) override {}
  void dismissAllDialogs() override {}
  void onScreenshot(const QString&) override {}
  void showToast(const QString&) override {}
  void closeConnection(const std::optional<QString>& peerId) override {
    QVERIFY(!peerId);
    ++closes;
  }
  bool allowAskForNoteAtEndOfConnection(bool requireClose) override {
    askedWithClose = requireClose;
    return allow;
  }
  Future<bool> showConnEndAuditDialogCloseCanceled(const QString& type, const QString&, const QString&) override {
    [&] { QVERIFY(type.isEmpty()); }();
    ++noteDialogs;
    return answer.future();
  }
};

}  // namespace

class BackAndMobileTest : public QObject {
  Q_OBJECT
  BridgeSingletons singletons_;
  std::unique_ptr<KestruneImpl> bridge_;
  PlatformTextureTargets textures_;
  std::vector<std::unique_ptr<FakeWindow>> windows_;
  FakeWindow& newWindow() { return *windows_.emplace_back(std::make_unique<FakeWindow>()); }

  SessionServices services() {
    return test::standinServices(bridge_.get(), &textures_);
  }
  QString tr(const QString& key) {
    const QString t = bridge_->translate(key, QLocale::system().name());
    return t.isEmpty() ? key : t;
  }
  static QString uuid(RemotePage& page) { return page.ffi().sessionId.toString(QUuid::WithoutBraces); }
  static bool waitShown(RemotePage& page) {
    return QTest::qWaitFor([&] { return page.ffi().firstImageSettled(); }, 60000);
  }
  static void closeAndWait(RemotePage& page) {
    auto done = page.closeSession();
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
  }

 private slots:
  void initTestCase() { bridge_ = std::make_unique<KestruneImpl>(processSymbols(), singletons_); }

  // The buttons come with an Android peer's image, not before, and never for other peers.
  void mobileActionsWithTheImage_data() {
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("android");
    QTest::newRow("Android peer, first image after 3 s") << "880000002" << true;
    QTest::newRow("Windows peer") << "880000003" << false;
  }
  void mobileActionsWithTheImage() {
    QFETCH(QString, peer);
    QFETCH(bool, android);
    FakeWindow& window = newWindow();
    RemotePage page(RemotePage::Kind::remote, services(), peer, {}, std::nullopt, nullptr, window.env());
    page.resize(900, 700);
    page.show();
    const FfiModel& m = *page.ffi().ffiModel;
    QVERIFY(QTest::qWaitFor([&] { return m.pi.isSet; }, 60000));
    QCOMPARE(m.isPeerAndroid(), android);
    if (android) {
      // The peer answered, its picture has not come yet.
      QVERIFY(m.waitingForFirstImage);
      QVERIFY(!page.mobileActions());
    }
    QVERIFY(waitShown(page));
    if (!android) {
      QVERIFY(!page.mobileActions());
      page.dialogs().dialogManager().setMobileActionsOverlayVisible(true);
      QVERIFY(!page.mobileActions());
      closeAndWait(page);
      return;
    }
    MobileActionsEntry* entry = page.mobileActions();
    QVERIFY(entry);
    QVERIFY(entry->isVisible());
    QCOMPARE(entry->geometry(), page.rect());
    // Centred near the bottom at twice the canvas scale (at least 0.85).
    const double s = qMax(0.85, 2 * page.sessionView()->canvas->scale());
    QCOMPARE(entry->scale(), s);
    const QRect bar = entry->bar()->geometry();
    QCOMPARE(bar.size(), QSize(qRound(200 * s), qRound(45 * s)));
    QCOMPARE(bar.topLeft(), QPointF((900 - 200 * s) / 2, 700 - 125 * s).toPoint());
    // Above the image; outside the bar the image keeps the pointer.
    const QObjectList kids = page.children();
    QVERIFY(kids.indexOf(entry) > kids.indexOf(page.imageView()));
    QVERIFY(!entry->mask().contains(QPoint(5, 5)));
    QWidget* atCorner = page.childAt(5, 5);
    QVERIFY(atCorner && atCorner != entry && !entry->isAncestorOf(atCorner));
    QVERIFY(entry->isAncestorOf(page.childAt(bar.center())));

    // Its buttons reach the peer as the session's mobile input.
    const QString sid = uuid(page);
    const size_t before = buttonsSent(sid).size();
    const std::vector<std::pair<QString, std::vector<std::pair<std::string, std::string>>>> presses = {
        {"back", {{"down", "back"}, {"up", "back"}}},
        {"home", {{"down", "wheel"}, {"up", "wheel"}}},
        {"recent", {{"down", "wheel"}, {"up", "wheel"}}},  // held half a second
    };
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& [name, sent] : presses) {
      auto* b = entry->findChild<QToolButton*>(name);
      QVERIFY2(b, qPrintable(name));
      QTest::mouseClick(b, Qt::LeftButton);
      expected.insert(expected.end(), sent.begin(), sent.end());
      QVERIFY2(QTest::qWaitFor([&] { return buttonsSent(sid).size() >= before + expected.size(); }, 60000),
               qPrintable(name));
    }
    const auto sent = buttonsSent(sid);
    QCOMPARE(std::vector(sent.begin() + long(before), sent.end()), expected);

    // Hiding them is the user's choice: stored, and the bar goes.
    OverlayDialogManager& dm = page.dialogs().dialogManager();
    QTest::mouseClick(entry->findChild<QToolButton*>("hide"), Qt::LeftButton);
    QVERIFY(!dm.mobileActionsOverlayVisible().get());
    QCOMPARE(window.uiOptions.value("showMobileActions"), QString("N"));
    QVERIFY(!page.mobileActions());
    // Shown again where it was.
    dm.setMobileActionsOverlayVisible(true);
    QCOMPARE(window.uiOptions.value("showMobileActions"), QString("Y"));
    QVERIFY(page.mobileActions());
    QCOMPARE(page.mobileActions()->bar()->geometry(), bar);

    // Dragged by the bar (here by the gap of its divider), inside the page up to its
    // edges; the place is stored once the drag rests.
    entry = page.mobileActions();
    QWidget* handle = entry->bar();
    const QPoint grip(qRound(140 * s), handle->height() / 2);
    QCOMPARE(handle->childAt(grip), nullptr);
    const auto drag = [&](QPoint by) {
      const QPointF from = handle->mapToGlobal(QPointF(grip));
      QMouseEvent press(QEvent::MouseButtonPress, QPointF(grip), from, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(handle, &press);
      QMouseEvent move(QEvent::MouseMove, QPointF(grip + by), from + by, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(handle, &move);
      QMouseEvent release(QEvent::MouseButtonRelease, QPointF(grip + by), from + by, Qt::LeftButton, Qt::NoButton,
                          Qt::NoModifier);
      QCoreApplication::sendEvent(handle, &release);
    };
    drag(QPoint(-30, -40));
    QCOMPARE(handle->geometry(), bar.translated(-30, -40));
    QCOMPARE(entry->mask(), QRegion(handle->geometry()));
    QVERIFY(QTest::qWaitFor([&] {
      return window.uiOptions.value("draggablePositionMobile") == draggablePositionText(bar.topLeft() - QPoint(30, 40));
    }, 60000));
    drag(QPoint(5000, 5000));
    QCOMPARE(handle->geometry().bottomRight(), page.rect().bottomRight());
    drag(QPoint(-5000, -5000));
    QCOMPARE(handle->geometry().topLeft(), QPoint(0, 0));
    closeAndWait(page);
    QVERIFY(!page.mobileActions());
    // Closing the tab is no choice of the user's.
    QCOMPARE(window.uiOptions.value("showMobileActions"), QString("Y"));
  }

  // A back request asks first: OK closes the tab and with it the session, Cancel keeps it.
  void backRequestAsksBeforeClosing_data() {
    QTest::addColumn<bool>("camera");
    QTest::addColumn<QString>("request");  // "image key", "window key", "method"
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("answer");
    QTest::newRow("remote, Back key over the image, OK") << false << "image key" << int(Qt::Key_Back) << "OK";
    QTest::newRow("remote, Close key to the window, Cancel") << false << "window key" << int(Qt::Key_Close) << "Cancel";
    QTest::newRow("remote, from the page, Cancel") << false << "method" << 0 << "Cancel";
    QTest::newRow("camera, Back key on the page, OK") << true << "image key" << int(Qt::Key_Back) << "OK";
    QTest::newRow("camera, Back key to the window, Cancel") << true << "window key" << int(Qt::Key_Back) << "Cancel";
  }
  void backRequestAsksBeforeClosing() {
    QFETCH(bool, camera);
    QFETCH(QString, request);
    QFETCH(int, key);
    QFETCH(QString, answer);
    FakeWindow& window = newWindow();
    QWidget top;
    auto* col = new QVBoxLayout(&top);
    auto* other = new QPushButton("elsewhere in the window", &top);
    col->addWidget(other);
    RemotePage* page = camera ? new ViewCameraPage(services(), "123456789", {}, std::nullopt, &top, window.env())
                              : new RemotePage(RemotePage::Kind::remote, services(), "123456789", {}, std::nullopt,
                                               &top, window.env());
    col->addWidget(page, 1);
    QPointer<RemotePage> guard(page);
    window.closeTab = [guard] {
      if (guard) guard->closeSession();
    };
    top.resize(800, 600);
    top.show();
    QVERIFY(QTest::qWaitForWindowExposed(&top));
    QVERIFY(waitShown(*page));
    const QString sid = uuid(*page);
    if (!camera) {
      // Other keys over the image go to the peer.
      const int keysBefore = keyCalls(sid);
      QTest::keyClick(page->imageView(), Qt::Key_A);
      QVERIFY(QTest::qWaitFor([&] { return keyCalls(sid) > keysBefore; }, 60000));
    }
    const int keysBefore = keyCalls(sid);
    const auto ask = [&] {
      if (request == "image key") {
        keyClick(page->imageView(), Qt::Key(key));
      } else if (request == "window key") {
        other->setFocus();
        keyClick(other, Qt::Key(key));
      } else {
        page->requestBack();
      }
    };
    ask();
    const QStringList tags = page->dialogTags();
    QCOMPARE(tags.size(), 1);
    QVERIFY2(tags[0].endsWith("-info-Close-Are you sure to close the connection?-"), qPrintable(tags[0]));
    QWidget* box = page->dialogs().dialogManager().entryOf(tags[0]);
    QVERIFY(box);
    QVERIFY(box->parentWidget() == page->dialogLayer());
    QVERIFY(labelTexts(box).contains(tr("Close")));
    QVERIFY(labelTexts(box).contains(tr("Are you sure to close the connection?")));
    // Asking again while the box is open changes nothing.
    ask();
    QCOMPARE(page->dialogTags(), tags);
    QCOMPARE(page->dialogs().dialogManager().entryOf(tags[0]), box);
    QPushButton* ok = buttonWithText(box, tr("OK"));
    QPushButton* cancel = buttonWithText(box, tr("Cancel"));
    QVERIFY(ok && cancel);
    // The page never went by itself, and the key never reached the peer.
    QVERIFY(!page->isClosed());
    QCOMPARE(window.tabCloses, 0);
    QCOMPARE(test::sessionCalls(sid, "session_close").size(), size_t(0));
    QCOMPARE(keyCalls(sid), keysBefore);

    QTest::mouseClick(answer == "OK" ? ok : cancel, Qt::LeftButton);
    QVERIFY(page->dialogTags().isEmpty());
    if (answer == "OK") {
      QCOMPARE(window.tabCloses, 1);
      QVERIFY(QTest::qWaitFor([&] { return test::sessionCalls(sid, "session_close").size() == 1; }, 60000));
      QVERIFY(page->isClosed());
      return;
    }
    QCOMPARE(window.tabCloses, 0);
    QVERIFY(!page->isClosed());
    QVERIFY(!page->ffi().closed);
    QCOMPARE(test::sessionCalls(sid, "session_close").size(), size_t(0));
    // The session goes on: it still takes a request later.
    page->requestBack();
    QCOMPARE(page->dialogTags().size(), 1);
    closeAndWait(*page);
  }

  // With a note to ask for at the end of the connection, the note dialog asks instead of
  // the box, and only a cancelled note keeps the session.
  void closeWithTheNoteDialog_data() {
    QTest::addColumn<bool>("allow");
    QTest::addColumn<bool>("canceled");
    QTest::addColumn<int>("boxes");
    QTest::addColumn<int>("noteDialogs");
    QTest::addColumn<int>("closes");
    QTest::newRow("no note to ask for: the box") << false << false << 1 << 0 << 0;
    QTest::newRow("note saved: the tab closes") << true << false << 0 << 1 << 1;
    QTest::newRow("note cancelled: the session stays") << true << true << 0 << 1 << 0;
  }
  void closeWithTheNoteDialog() {
    QFETCH(bool, allow);
    QFETCH(bool, canceled);
    QFETCH(int, boxes);
    QFETCH(int, noteDialogs);
    QFETCH(int, closes);
    NoteUi ui;
    ui.allow = allow;
    SessionServices s = services();
    s.ui = &ui;
    FFI ffi(s);
    auto done = clientClose(ffi.sessionId, ffi);
    QCOMPARE(ui.askedWithClose, std::optional<bool>(true));
    QCOMPARE(ui.boxes, boxes);
    QCOMPARE(ui.noteDialogs, noteDialogs);
    if (boxes) {
      QCOMPARE(ui.lastBox.sessionId, ffi.sessionId);
      QCOMPARE(ui.lastBox.type, QString("info"));
      QCOMPARE(ui.lastBox.title, QString("Close"));
      QCOMPARE(ui.lastBox.text, QString("Are you sure to close the connection?"));
      QCOMPARE(ui.lastBox.link, QString());
    } else {
      // Nothing closes while the note dialog is open.
      QVERIFY(!done.isReady());
      QCOMPARE(ui.closes, 0);
      ui.answer.resolve(canceled);
    }
    QVERIFY(done.isReady());
    QCOMPARE(ui.closes, closes);
  }
};

QTEST_MAIN(BackAndMobileTest)
#include "back_and_mobile_test.moc"
