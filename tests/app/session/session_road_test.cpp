// A remote page's session against the stand-in core in this process: the open order, the
// frame pull and its releases, displays, dialogs, closing and moving a tab.
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <set>
#include <QSignalSpy>
#include <QTest>

#include "dialogs/connect_dialogs.h"
#include "dialogs/dialog_fields.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/texture_model.h"
#include "platform/texture_targets.h"
#include "models/canvas_model.h"
#include "session/remote_page.h"
#include "session/session_dialogs.h"
#include "session/side_events.h"
#include "session/session_view.h"
#include "session/toolbar/ffi_toolbar_session.h"
#include "session_fixture.h"
#include "standin_services.h"

using namespace kestrune;
using nlohmann::json;

#define JSON_EQ(a, b)                                                                    \
  do {                                                                                   \
    const json va = (a), vb = (b);                                                       \
    QVERIFY2(va == vb, qPrintable(QString::fromStdString(va.dump() + " != " + vb.dump()))); \
  } while (0)

namespace {

QStringList g_log;
void captureLog(QtMsgType, const QMessageLogContext&, const QString& msg) { g_log.append(msg); }

// The newest dialog of the page's session, and its parts.
QWidget* topDialog(RemotePage& page) {
  const QStringList tags = page.dialogTags();
  return tags.isEmpty() ? nullptr : page.dialogs().dialogManager().entryOf(tags.last());
}
QString dialogLabel(RemotePage& page, const char* name) {
  QWidget* d = topDialog(page);
  auto* l = d ? d->findChild<QLabel*>(name) : nullptr;
  return l ? l->text() : QString();
}
QPushButton* buttonIn(RemotePage& page, const QString& text) {
  QWidget* d = topDialog(page);
  if (d)
    for (auto* b : d->findChildren<QPushButton*>())
      if (b->text() == text) return b;
  return nullptr;
}
QString dialogTitle(RemotePage& page) { return dialogLabel(page, "krMsgBoxTitle"); }
QString dialogText(RemotePage& page) { return dialogLabel(page, "krDialogText"); }
template <class W>
W* inDialog(RemotePage& page, const char* name) {
  QWidget* d = topDialog(page);
  return d ? d->findChild<W*>(name) : nullptr;
}

}  // namespace

class SessionRoadTest : public QObject {
  Q_OBJECT

  BridgeSingletons singletons_;
  std::unique_ptr<KestruneImpl> bridge_;
  PlatformTextureTargets textures_;
  test::Journal journal_;
  QList<QPair<QString, QString>> windowCalls_;
  std::function<QVariant()> cachedAnswer_;

  SessionServices services() {
    SessionServices s = test::standinServices(bridge_.get(), &textures_);
    s.invokeWindow = [this](int, const QString& method, const QVariant& arg) {
      windowCalls_.append({method, arg.toString()});
      return Future<QVariant>::ready(cachedAnswer_ ? cachedAnswer_() : QVariant());
    };
    return s;
  }

  std::unique_ptr<RemotePage> open(const QString& peer, StartOptions o = {}, std::optional<QUuid> sid = {}) {
    auto page = std::make_unique<RemotePage>(services(), peer, o, sid);
    // The log-in dialogs a window's registry hands its pages (installed at start-up).
    page->dialogs().setConnectDialogs(openConnectDialog);
    page->resize(640, 360);
    page->show();
    return page;
  }

  static void waitFrames(RemotePage& page, uint64_t n) {
    QVERIFY2(QTest::qWaitFor([&] { return page.ffi().imageModel->framesShown() >= n; }, 60000),
             "frames did not arrive");
  }

  // Closes the page with its session and waits for the end of its stream.
  static void closeAndWait(RemotePage& page) {
    auto done = page.closeSession(true);
    QVERIFY(QTest::qWaitFor([&] { return done.isReady() && page.ffi().streamEnded(); }, 60000));
  }

  static QString uuid(RemotePage& page) { return page.ffi().sessionId.toString(QUuid::WithoutBraces); }

  // The picture fitted into the page, whatever style the session started with.
  void fitToPage(RemotePage& page) {
    standin_set_answer("session_get_view_style", R"("adaptive")");
    auto* canvas = page.sessionView()->canvas;
    QVERIFY(QTest::qWaitFor([&] {
      canvas->updateViewStyle(false);
      return canvas->viewStyle().style == "adaptive";
    }, 60000));
    standin_clear_answer("session_get_view_style");
  }

 private slots:
  void initTestCase() {
    if (qEnvironmentVariableIsEmpty("KR_STANDIN_SCENARIO_DIR"))
      qputenv("KR_STANDIN_SCENARIO_DIR", KESTRUNE_SOURCE_DIR "/tests/app/session/scenarios");
    bridge_ = std::make_unique<KestruneImpl>(processSymbols(), singletons_);
  }
  void init() {
    journal_.pull();
    journal_.entries.clear();
    windowCalls_.clear();
    cachedAnswer_ = nullptr;
    g_log.clear();
  }

  void openOrderFramesAndClose() {
    auto page = open("123456789");
    waitFrames(*page, 5);
    const QString sid = uuid(*page);

    // The open order, with the stream's native call last. The page's texts looked up while it
    // is built are no step of the session.
    journal_.pull();
    std::vector<std::string> names;
    const json* addCall = nullptr;
    for (const auto& e : journal_.entries) {
      if (e["call"] == "translate") continue;
      if (!addCall) addCall = &e;
      names.push_back(e["call"]);
      if (e["call"] == "session_start") break;
    }
    const std::vector<std::string> expected{"session_add_sync",          "get_next_texture_key",
                                            "main_has_gpu_texture_render", "session_get_trackpad_speed",
                                            "main_get_use_texture_render", "main_has_gpu_texture_render",
                                            "session_start"};
    auto joined = [](const std::vector<std::string>& v) {
      QStringList l;
      for (const auto& n : v) l << QString::fromStdString(n);
      return l.join(",");
    };
    QVERIFY2(names == expected, qPrintable(joined(names)));
    QVERIFY(addCall);
    const auto& add = (*addCall)["args"];
    JSON_EQ(add, json::parse(QStringLiteral(R"(["%1","123456789",false,false,false,false,false,"",false,"",false,null])")
                                  .arg(sid).toStdString()));

    // The frame's top-left block is pure red on screen: BGRA came through in order.
    QVERIFY(page->dialogTags().isEmpty());
    fitToPage(*page);
    const QImage shot = page->grab().toImage();
    shot.save(QStringLiteral(KESTRUNE_BINARY_DIR "/session_road_default.png"));
    // (The peer's pointer dot sits on the display's corner: the first picture put it there.)
    QCOMPARE(shot.pixelColor(6, 6), QColor(255, 0, 0));
    QVERIFY(shot.pixelColor(20, 6) != QColor(255, 0, 0));
    // The first picture ended the wait: nothing can send the empty OS password any more.
    QVERIFY(!page->ffi().ffiModel->waitingForFirstImage);
    QVERIFY(page->ffi().ffiModel->waitingForImageTimer == nullptr);

    closeAndWait(*page);
    const auto calls = journal_.of(sid);
    JSON_EQ(calls.back()["call"], "session_close");
    QCOMPARE(test::Journal::count(calls, "session_input_os_password"), 0);
    // Every notice handled while open answered by exactly one release, none after the close.
    const int releases = test::Journal::count(calls, "session_next_rgba");
    QCOMPARE(uint64_t(releases), page->ffi().frameNotices());
    QCOMPARE(page->ffi().framesReleased(), page->ffi().frameNotices());
    QVERIFY(releases >= 5);
    // Leaving and withdrawing the target come before the close.
    bool left = false, withdrawn = false;
    for (const auto& c : calls) {
      if (c["call"] == "session_enter_or_leave" && c["args"][1] == false) left = true;
      if (c["call"] == "session_register_pixelbuffer_texture" && c["args"][2] == 0) withdrawn = true;
    }
    // The core hears of the pointer leaving unless keys go through the UI's own source.
    QVERIFY(withdrawn);
    QCOMPARE(left, !page->inputModel()->isInputSourceUi());
  }

  void twoDisplaysShownTogether() {
    auto page = open("222222222");
    waitFrames(*page, 2);
    const QString sid = uuid(*page);
    QCOMPARE(page->ffi().ffiModel->pi.displays.size(), 2);
    toolbar::FfiToolbarSession(page->ffi()).switchDisplay({0, 1}, true);
    QVERIFY(QTest::qWaitFor([&] { return page->ffi().imageModel->displays().size() == 2; }, 60000));
    auto calls = journal_.of(sid);
    int sizes = 0, refreshes = 0;
    std::set<int> sized, refreshed;
    for (const auto& c : calls) {
      if (c["call"] == "session_switch_display") {
        JSON_EQ(c["args"][0], true);
        JSON_EQ(c["args"][2], json::parse("[0,1]"));
      }
      if (c["call"] == "session_set_size") sized.insert(c["args"][1].get<int>()), ++sizes;
      if (c["call"] == "session_refresh") refreshed.insert(c["args"][1].get<int>()), ++refreshes;
    }
    QCOMPARE(sized, (std::set<int>{0, 1}));
    QCOMPARE(refreshed, (std::set<int>{0, 1}));
    QCOMPARE(refreshes, 2);
    // Both pictures side by side, each with its red block.
    fitToPage(*page);
    QTest::qWait(50);
    const QImage shot = page->grab().toImage();
    shot.save(QStringLiteral(KESTRUNE_BINARY_DIR "/session_road_two_displays.png"));
    // 2560x720 into 640x360: 640x180 centred vertically, each display 320 wide.
    QCOMPARE(shot.pixelColor(2, 93), QColor(255, 0, 0));
    QCOMPARE(shot.pixelColor(322, 93), QColor(255, 0, 0));

    // A screenshot of the merged view is not asked of the peer: a box says why.
    page->ffi().takeScreenshot();
    QTRY_VERIFY_WITH_TIMEOUT(topDialog(*page), 60000);
    QCOMPARE(dialogTitle(*page), bridge_->translate("Take screenshot", QLocale::system().name()));
    QCOMPARE(dialogText(*page),
             bridge_->translate("screenshot-merged-screen-not-supported-tip", QLocale::system().name()));
    QVERIFY(!page->dialogs().lastToast());
    QCOMPARE(test::Journal::count(journal_.of(sid), "session_take_screenshot"), 0);
    closeAndWait(*page);
  }

  void screenshotOffersItsChoices() {
    auto page = open("123456789");
    waitFrames(*page, 1);
    // A frame may come before the peer information, which waits for a picture again.
    QVERIFY(QTest::qWaitFor([&] { return page->ffi().firstImageSettled(); }, 60000));
    const QString sid = uuid(*page);
    page->ffi().takeScreenshot();
    const QString tag = "custom-nook-nocancel-hasclose-Take screenshot-Take screenshot";
    QVERIFY2(QTest::qWaitFor([&] { return page->dialogTags() == QStringList{tag}; }, 60000),
             qPrintable(page->dialogTags().join(", ")));
    QCOMPARE(tag, SessionSideEvents::screenshotTag());
    for (const char* b : {"Save as...", "Copy to clipboard", "Cancel"}) QVERIFY2(inDialog<QPushButton>(*page, b), b);
    QCOMPARE(dialogTitle(*page), QString("Take screenshot"));
    inDialog<QPushButton>(*page, "Copy to clipboard")->click();
    QVERIFY(QTest::qWaitFor([&] { return page->dialogTags().isEmpty(); }, 60000));
    QVERIFY(QTest::qWaitFor([&] {
      for (const auto& c : journal_.of(sid))
        if (c["call"] == "session_handle_screenshot") return c["args"][1] == "1";
      return false;
    }, 60000));
    bool taken = false;
    for (const auto& c : journal_.of(sid)) taken = taken || (c["call"] == "session_take_screenshot" && c["args"][1] == 0);
    QVERIFY(taken);
    closeAndWait(*page);
  }

  void offlinePeerShowsConnectionError() {
    auto page = open("999999999");
    QVERIFY(QTest::qWaitFor([&] { return dialogTitle(*page) == "Connection Error"; }, 60000));
    QCOMPARE(dialogText(*page), QString("Remote desktop is offline"));
    // Never connected: no retry offered.
    QVERIFY(!inDialog<QWidget>(*page, "krReconnect"));
    QVERIFY(buttonIn(*page, bridge_->translate("OK", QLocale::system().name())));
    // A box that offers a retry counts down and reconnects by itself.
    const QString sid = uuid(*page);
    standin_emit_session(sid.toUtf8().constData(),
                         R"({"name":"msgbox","type":"error","title":"Connection Error",)"
                         R"("text":"Remote desktop is offline","link":"","hasRetry":"true"})");
    QVERIFY(QTest::qWaitFor([&] { return inDialog<QWidget>(*page, "krReconnect") != nullptr; }, 60000));
    QVERIFY(QTest::qWaitFor([&] { return test::Journal::count(journal_.of(sid), "session_reconnect") == 1; }, 60000));
    page->grab().save(QStringLiteral(KESTRUNE_BINARY_DIR "/session_road_offline.png"));
    closeAndWait(*page);
  }

  void passwordPeerLogsIn() {
    auto page = open("333333333");
    QVERIFY(QTest::qWaitFor([&] { return dialogLabel(*page, "krDialogTitle") == "Password Required"; }, 60000));
    auto* field = inDialog<PasswordWidget>(*page, "krPassword");
    QVERIFY(field);
    QLineEdit* input = field->edit();
    // Nothing is sent without a password.
    inDialog<QPushButton>(*page, "OK")->click();
    QCOMPARE(dialogLabel(*page, "krDialogTitle"), QString("Password Required"));
    input->setText(" demo ");
    inDialog<QPushButton>(*page, "OK")->click();
    waitFrames(*page, 1);
    bool sent = false;
    for (const auto& c : journal_.of(uuid(*page)))
      if (c["call"] == "session_login") sent = c["args"][3] == "demo";
    QVERIFY(sent);
    closeAndWait(*page);
  }

  void movedTabKeepsTheSession() {
    auto first = open("123456789");
    waitFrames(*first, 2);
    const QUuid sid = first->ffi().sessionId;
    const QString sidText = uuid(*first);
    // The new window asks the old one; the old one answers and lets its tab go.
    RemotePage* old = first.get();
    cachedAnswer_ = [old] {
      const QString data = old->ffi().ffiModel->cachedPeerDataText();
      old->closeSession(false);
      return QVariant(data);
    };
    journal_.pull();
    journal_.entries.clear();
    StartOptions moved;
    moved.tabWindowId = 1;
    auto second = open("123456789", moved, sid);
    QVERIFY(QTest::qWaitFor([&] { return second->ffi().imageModel->framesShown() >= 2 && old->isClosed(); }, 60000));
    QCOMPARE(windowCalls_.size(), 1);
    QCOMPARE(windowCalls_[0].first, QString("get_cached_session_data"));
    QCOMPARE(windowCalls_[0].second, QString(R"({"id":"123456789","close":true})"));
    const auto calls = journal_.of(sidText);
    QCOMPARE(test::Journal::count(calls, "session_add_sync"), 0);
    QCOMPARE(test::Journal::count(calls, "session_start"), 1);
    QCOMPARE(test::Journal::count(calls, "session_close"), 0);
    QVERIFY(QTest::qWaitFor([&] {
      auto c = journal_.of(sidText);
      return test::Journal::count(c, "session_request_new_display_init_msgs") == 1;
    }, 60000));
    auto all = journal_.of(sidText);
    QCOMPARE(test::Journal::count(all, "session_refresh"), 1);
    for (const auto& c : all)
      QVERIFY2(!(c["call"] == "session_enter_or_leave" && c["args"][1] == false), "the moved session left");
    // No withdrawal for the old window's target: the only registrations carry pointers.
    for (const auto& c : all)
      if (c["call"] == "session_register_pixelbuffer_texture") QVERIFY(c["args"][2] != 0);
    QCOMPARE(second->ffi().ffiModel->permissions.value("keyboard"), true);
    closeAndWait(*second);
    JSON_EQ(journal_.of(sidText).back()["call"], "session_close");
  }

  void emptyOsPasswordAfterTheWaitingDialog() {
    auto page = open("555555555");  // first frame after 3 s
    QElapsedTimer clock;
    qint64 shownAt = -1, sentAt = -1;
    const QString sid = uuid(*page);
    connect(page.get(), &RemotePage::dialogsChanged, this, [&] {
      if (shownAt < 0 && !page->dialogTags().isEmpty() && page->dialogTags().last().endsWith("-waiting-for-image"))
        shownAt = clock.elapsed();
    });
    clock.start();
    QVERIFY(QTest::qWaitFor([&] {
      if (sentAt < 0)
        for (const auto& c : journal_.of(sid))
          if (c["call"] == "session_input_os_password" && c["args"][1] == "") sentAt = clock.elapsed();
      return sentAt >= 0;
    }, 60000));
    QVERIFY(shownAt >= 0);
    const qint64 after = sentAt - shownAt;
    QVERIFY2(after >= 1400 && after < 2900, qPrintable(QString::number(after)));
    QCOMPARE(page->ffi().imageModel->framesShown(), 0u);
    bool shown = false;
    for (const auto& c : journal_.of(sid)) shown = shown || c["call"] == "session_on_waiting_for_image_dialog_show";
    QVERIFY(shown);
    waitFrames(*page, 1);
    QVERIFY(page->dialogTags().isEmpty());
    QCOMPARE(test::Journal::count(journal_.of(sid), "session_input_os_password"), 1);
    closeAndWait(*page);
  }

  void shortFrameIsSkippedAndReleased() {
    qInstallMessageHandler(captureLog);
    auto page = open("666666666");  // announces 320x240, paints 160x120
    const QString sid = uuid(*page);
    QVERIFY(QTest::qWaitFor([&] { return page->ffi().framesReleased() >= 3; }, 60000));
    qInstallMessageHandler(nullptr);
    QCOMPARE(page->ffi().imageModel->framesShown(), 0u);
    QVERIFY(g_log.contains("onRgba error: frame of 76800 bytes is shorter than 320x240 BGRA (307200 bytes)"));
    closeAndWait(*page);
    const auto calls = journal_.of(sid);
    QCOMPARE(uint64_t(test::Journal::count(calls, "session_next_rgba")), page->ffi().frameNotices());
  }

  // A frame size no buffer can hold (2^63 and above reads as a negative length) is a frame
  // not read: logged and handed back, and the frames after it are shown as ever.
  void framesOfImpossibleSizesAreOnlyReleased_data() {
    QTest::addColumn<QString>("size");
    QTest::newRow("2^63") << "9223372036854775808";
    QTest::newRow("2^64 - 1") << "18446744073709551615";
  }
  void framesOfImpossibleSizesAreOnlyReleased() {
    QFETCH(QString, size);
    qInstallMessageHandler(captureLog);
    auto page = open("123456789");
    const QString sid = uuid(*page);
    waitFrames(*page, 1);
    const uint64_t shown = page->ffi().imageModel->framesShown(), released = page->ffi().framesReleased();
    QCOMPARE(standin_set_answer("session_get_rgba_size", size.toUtf8().constData()), 0);
    QVERIFY(QTest::qWaitFor([&] { return page->ffi().framesReleased() >= released + 3; }, 60000));
    // One frame may have been sized before the answer changed.
    QVERIFY(page->ffi().imageModel->framesShown() <= shown + 1);
    QCOMPARE(standin_clear_answer("session_get_rgba_size"), 0);
    const uint64_t after = page->ffi().imageModel->framesShown();
    waitFrames(*page, after + 2);
    qInstallMessageHandler(nullptr);
    const QString line = "onRgba error: display 0 announced a frame of " + size + " bytes, more than any buffer holds";
    QVERIFY2(g_log.contains(line), qPrintable(g_log.join('\n').right(600)));
    closeAndWait(*page);
    QCOMPARE(uint64_t(test::Journal::count(journal_.of(sid), "session_next_rgba")), page->ffi().frameNotices());
  }

  // Notices of display -1, of a display the peer never listed (with pixels, once its list is
  // known) and of one it does not have at all give no picture; each is still handed back once. A GPU
  // texture notice while the core offers no GPU rendering changes nothing.
  void framesOfUnknownDisplaysAreOnlyReleased() {
    qInstallMessageHandler(captureLog);
    auto page = open("777777777");
    const QString sid = uuid(*page);
    auto releasesOf = [&](int display) {
      int n = 0;
      for (const auto& c : journal_.of(sid))
        if (c["call"] == "session_next_rgba" && c["args"][1].get<int64_t>() == display) ++n;
      return n;
    };
    QVERIFY(QTest::qWaitFor([&] { return releasesOf(-1) == 1 && releasesOf(1) == 1 && releasesOf(7) == 1; }, 60000));
    waitFrames(*page, 1);
    qInstallMessageHandler(nullptr);
    QCOMPARE(page->ffi().imageModel->displays(), QList<int>{0});
    QVERIFY(page->ffi().imageModel->image(1).isNull());
    QVERIFY(g_log.contains("onRgba error: display 1 is not in the peer's list"));
    QVERIFY(g_log.contains("the gpuTexture is not supported."));
    QVERIFY(!page->ffi().textureModel->isTextureDrawn(0));
    closeAndWait(*page);
    QCOMPARE(uint64_t(test::Journal::count(journal_.of(sid), "session_next_rgba")), page->ffi().frameNotices());
    QCOMPARE(page->ffi().framesReleased(), page->ffi().frameNotices());
    QCOMPARE(releasesOf(-1), 1);
    QCOMPARE(releasesOf(1), 1);
  }

  void eventsAfterCloseChangeNothing() {
    auto page = open("123456789");
    waitFrames(*page, 1);
    const QString sid = uuid(*page);
    standin_emit_session(sid.toUtf8().constData(), "close");
    QVERIFY(QTest::qWaitFor([&] { return page->ffi().closed; }, 60000));
    const QStringList before = page->dialogTags();
    standin_emit_session(sid.toUtf8().constData(),
                         R"({"name":"msgbox","type":"error","title":"Late","text":"x","link":"","hasRetry":""})");
    standin_emit_session(sid.toUtf8().constData(), "not json");
    QTest::qWait(100);
    QCOMPARE(page->dialogTags(), before);
    closeAndWait(*page);
    const auto calls = journal_.of(sid);
    QCOMPARE(uint64_t(test::Journal::count(calls, "session_next_rgba")), page->ffi().frameNotices());
  }
};

QTEST_MAIN(SessionRoadTest)
#include "session_road_test.moc"
