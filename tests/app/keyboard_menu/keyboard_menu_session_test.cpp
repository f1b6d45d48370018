// The keyboard menu over sessions of the stand-in core: the modes a peer's version allows,
// the choice reaching the core and the input model, and the toggles written through it.
#include <QDir>
#include <QPushButton>
#include <QLineEdit>
#include <QSlider>
#include <QTest>

#include "common/setting_controls.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "platform/texture_targets.h"
#include "session/remote_page.h"
#include "session/side_events.h"
#include "session/toolbar/ffi_keyboard_session.h"
#include "session/toolbar/remote_toolbar.h"
#include "session/toolbar/trackpad_speed_dialog.h"
#include "session_fixture.h"
#include "standin_services.h"

using namespace kestrune;
using namespace kestrune::toolbar;
using nlohmann::json;

namespace {
// Works the keyboard menu of real remote pages through its popup actions and reads the outcome
// from the core's journal, the input model or the toolbar. Peer details and the current mode
// arrive some time after a page opens, so the tests poll with the event loop running before they
// act. Before a change is checked, the journal is pulled and emptied, which ties the calls found
// later to that change. The helper here lists the popup's actions up to the first separator, the
// mode section: a disabled one reads "(Map mode)" and a ticked one "Map mode*".
QStringList modeTexts(QMenu& menu) {
  QStringList out;
  for (auto* a : menu.actions()) {
    if (a->isSeparator()) break;
    out << (a->isEnabled() ? a->text() : "(" + a->text() + ")") + (a->isChecked() ? "*" : "");
  }
  return out;
}
}  // namespace

class KeyboardMenuSessionTest : public QObject {
  Q_OBJECT
  BridgeSingletons singletons_;
  std::unique_ptr<KestruneImpl> bridge_;
  PlatformTextureTargets textures_;
  test::Journal journal_;

  // Returns as soon as the page is shown, when the session may not know its peer yet. Callers wait
  // for pi.isSet or the first image before they rely on anything the peer decides.
  std::unique_ptr<RemotePage> open(const QString& peer) {
    SessionServices s = test::standinServices(bridge_.get(), &textures_);
    auto page = std::make_unique<RemotePage>(s, peer, StartOptions{});
    page->resize(640, 360);
    page->show();
    return page;
  }

  // Passes the page's session id, written without braces, so that a call of the same name from
  // another session is not counted.
  std::vector<json> calls(RemotePage& page, const std::string& name) { return journal_.of(page.ffi().sessionId.toString(QUuid::WithoutBraces), name); }

  // Lets the session end with events running while the page still exists; the caller keeps
  // ownership. A failing QVERIFY returns from this helper only, so the calling test carries on,
  // though it is marked as failed.
  void close(std::unique_ptr<RemotePage>& page) {
    auto done = page->closeSession(true);
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, 60000));
  }

 private slots:
  void initTestCase() { bridge_ = std::make_unique<KestruneImpl>(processSymbols(), singletons_); }

  void modesByPeerVersion_data() {
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QStringList>("expected");
    // The star is part of what is expected: 1.1.9 settles on legacy, its one mode, while the peers
    // that have map settle on map.
    QTest::newRow("1.1.9: legacy only") << "411900001" << QStringList{"Legacy mode*"};
    QTest::newRow("1.2.0: no translate") << "412000001" << QStringList{"Legacy mode", "Map mode*"};
    QTest::newRow("1.4.6: all") << "414600001" << QStringList{"Legacy mode", "Map mode*", "Translate mode beta"};
    QTest::newRow("wayland 1.4.5") << "414500002" << QStringList{"Map mode*"};
    QTest::newRow("wayland 1.4.6") << "414600002" << QStringList{"Map mode*", "Translate mode beta"};
  }

  void modesByPeerVersion() {
    QFETCH(QString, peer);
    QFETCH(QStringList, expected);
    auto page = open(peer);
    // The session picks the best supported mode once the peer is known.
    QVERIFY(QTest::qWaitFor([&] { return page->ffi().ffiModel->pi.isSet; }, 60000));
    // The order of these locals matters. They are destroyed in reverse, so the menu goes before
    // the two adapters it points to, and those go before the page they were made from.
    FfiToolbarSession s(page->ffi());
    FfiKeyboardSession k(page->ffi(), page->inputModel());
    KeyboardMenu menu(&s, &k);
    QWidget* button = menu.build(page.get());
    QVERIFY(menu.button());
    QMenu* popup = menu.button()->popup();
    QStringList got;
    QVERIFY(QTest::qWaitFor(
        [&] {
          // Sending the signal by hand fills the menu without opening a popup. The mode may arrive
          // only after that, so each round waits 20 ms, reads the actions and starts over until
          // the list matches.
          emit popup->aboutToShow();
          QTest::qWait(20);
          got = modeTexts(*popup);
          return got == expected;
        },
        60000));
    QCOMPARE(got, expected);
    // The button goes while the menu and both adapters still exist, and before the session is
    // closed under them.
    delete button;
    close(page);
  }

  void choiceReachesCoreAndInputModel() {
    auto page = open("414600001");
    QVERIFY(QTest::qWaitFor([&] { return page->ffi().ffiModel->pi.isSet; }, 60000));
    FfiToolbarSession s(page->ffi());
    FfiKeyboardSession k(page->ffi(), page->inputModel());
    KeyboardMenu menu(&s, &k);
    QWidget* button = menu.build(page.get());
    QMenu* popup = menu.button()->popup();
    const QStringList modes{"Legacy mode", "Map mode*", "Translate mode beta"};
    QVERIFY(QTest::qWaitFor(
        [&] {
          emit popup->aboutToShow();
          QTest::qWait(20);
          return modeTexts(*popup) == modes;
        },
        60000));
    // Pulling first also fetches entries still held by the core, so the clear removes those too. A
    // mode set while the session was starting would otherwise break the count of 1 below.
    journal_.pull();
    journal_.entries.clear();
    popup->actions()[0]->trigger();  // Legacy mode
    // The wait is on the input model, the far end of the choice. The call to the core must have
    // been recorded by then, so the journal is read once, without polling.
    QVERIFY(QTest::qWaitFor([&] { return page->inputModel()->keyboardMode == "legacy"; }, 60000));
    const auto set = calls(*page, "session_set_keyboard_mode");
    QCOMPARE(set.size(), size_t(1));
    QCOMPARE(set[0]["args"][1].get<std::string>(), std::string("legacy"));

    // The toggles write through the core.
    auto toggles = toolbarKeyboardToggles(&s, &k);
    QStringList texts;
    for (const auto& t : toggles) texts << t.child;
    // The page has no relative mouse model here: not offered.
    QCOMPARE(texts, (QStringList{"Swap control-command key", "Reverse mouse wheel", "Swap left-right mouse button"}));
    // The indices follow the list just compared. The two go out differently: the wheel sends a
    // value, with true becoming "Y", while the button swap names the option to toggle.
    toggles[1].onChanged(true);
    toggles[2].onChanged(true);
    QVERIFY(QTest::qWaitFor([&] { return !calls(*page, "session_toggle_option").empty(); }, 60000));
    QVERIFY(QTest::qWaitFor([&] { return !calls(*page, "session_set_reverse_mouse_wheel").empty(); }, 60000));
    QCOMPARE(calls(*page, "session_toggle_option")[0]["args"][1].get<std::string>(),
             std::string("swap-left-right-mouse"));
    QCOMPARE(calls(*page, "session_set_reverse_mouse_wheel")[0]["args"][1].get<std::string>(), std::string("Y"));
    delete button;
    close(page);
  }

  void inTheToolbarWithTrackpadSpeed() {
    auto page = open("414600001");
    // The first picture closes the session's dialogs: the speed box comes after it.
    QVERIFY(QTest::qWaitFor([&] { return page->ffi().firstImageSettled(); }, 60000));
    ToolbarState state(new FfiToolbarSession(page->ffi(), {}, page.get()));
    RemotePage* raw = page.get();
    // The keyboard button comes in through this hook, which gets the toolbar's own session
    // adapter. The page is captured as a raw pointer because the unique_ptr stays with the test.
    RemoteToolbar* bar = attachRemoteToolbarFor(page.get(), page->ffi(), &state, {}, [raw](FfiToolbarSession& s) {
      ToolbarHooks h;
      h.keyboardMenu = keyboardMenuForPage(&s, *raw);
      return h;
    });
    QVERIFY(QTest::qWaitFor([&] { return state.show(); }, 60000));
    QVERIFY(QTest::qWaitFor([&] { return bar->controlNames().contains("keyboard"); }, 60000));
    auto* button = bar->row()->findChild<IconSubmenuButton*>("keyboard");
    QVERIFY(button);
    QCOMPARE(button->toolTip(), QString("Keyboard Settings"));
    QMenu* popup = button->popup();
    emit popup->aboutToShow();
    // Looked up by text, since the entry's position depends on which sections this peer gets.
    QAction* speed = nullptr;
    for (auto* a : popup->actions())
      if (a->text().trimmed() == "Trackpad speed") speed = a;
    QVERIFY(speed && speed->isEnabled());
    speed->trigger();
    OverlayDialogManager& dm = page->sideEvents()->dialogManager();
    QVERIFY(QTest::qWaitFor([&] { return page->findChild<TrackpadSpeedWidget*>() != nullptr; }, 60000));
    auto* speedWidget = page->findChild<TrackpadSpeedWidget*>();
    QCOMPARE(speedWidget->field()->text(), QString::number(page->inputModel()->trackpadSpeed));
    QApplication::processEvents();
    // The picture is for people to look at; nothing is compared with it.
    QDir().mkpath(QString(KESTRUNE_BINARY_DIR) + "/toolbar_shots");
    page->grab().save(QString(KESTRUNE_BINARY_DIR) + "/toolbar_shots/trackpad_speed.png");
    speedWidget->field()->setText("250");
    // submit() takes over the typed number, but it is Close that must send it. The journal is
    // emptied between the two, so a call made by submit() alone would not pass the check below.
    speedWidget->submit();
    journal_.pull();
    journal_.entries.clear();
    // The visibility test keeps a hidden button with the same object name from being picked.
    QPushButton* closeButton = nullptr;
    for (auto* b : page->findChildren<QPushButton*>())
      if (b->objectName() == "Close" && b->isVisible()) closeButton = b;
    QVERIFY(closeButton);
    closeButton->click();
    QVERIFY(QTest::qWaitFor([&] { return !calls(*page, "session_set_trackpad_speed").empty(); }, 60000));
    QCOMPARE(calls(*page, "session_set_trackpad_speed")[0]["args"][1].get<int>(), 250);
    QVERIFY(dm.tags().isEmpty());

    // Closed without Close (Escape), the speed stays as it was, whatever was typed.
    const int speedBefore = page->inputModel()->trackpadSpeed;
    // The popup may be filled anew on this signal, so the action is searched for again rather than
    // reusing the earlier pointer.
    emit popup->aboutToShow();
    for (auto* a : popup->actions())
      if (a->text().trimmed() == "Trackpad speed") speed = a;
    speed->trigger();
    QVERIFY(QTest::qWaitFor([&] { return !dm.tags().isEmpty() && page->findChild<TrackpadSpeedWidget*>(); }, 60000));
    speedWidget = page->findChild<TrackpadSpeedWidget*>();
    speedWidget->field()->setText("400");
    speedWidget->submit();
    journal_.pull();
    journal_.entries.clear();
    // Escape closes the box with no answer, as a dismissal does (the page takes the key
    // itself here, for the peer, so the dismissal stands in for it).
    dm.dismissByTag(dm.tags().last());
    QVERIFY(QTest::qWaitFor([&] { return dm.tags().isEmpty(); }, 60000));
    // Nothing announces a call that was not made, so a late one gets 300 ms to turn up before the
    // journal is checked for none.
    QTest::qWait(300);
    QVERIFY(calls(*page, "session_set_trackpad_speed").empty());
    QCOMPARE(page->inputModel()->trackpadSpeed, speedBefore);

    // Without keyboard permission the toolbar has no keyboard button at all.
    page->ffi().ffiModel->updatePermission(json{{"name", "permission"}, {"keyboard", "false"}}, "414600001");
    QVERIFY(QTest::qWaitFor([&] { return !bar->controlNames().contains("keyboard"); }, 60000));
    close(page);
  }
};

QTEST_MAIN(KeyboardMenuSessionTest)
#include "keyboard_menu_session_test.moc"
