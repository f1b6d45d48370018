/*
 * Checks how values kept in a Registry under string tags are created by init, looked up by find
 * and dropped by remove. Most tests drive the per-peer set through initSharedStates and
 * removeSharedStates; the connection type and the remote count have init calls of their own. Each
 * test builds its own Registry, so nothing carries over between tests and their order does not
 * matter. Looking up a tag that is not registered must throw NotRegistered.
 */
#include <QtTest>

#include "common/shared_state.h"

using namespace kestrune;

class TestSharedState : public QObject {
  Q_OBJECT
 private slots:
  void initTwiceResetsButKeepsPrivacyMode() {
    Registry r;
    initSharedStates(r, "123");
    // Each value is first moved off its initial one, so the checks below can tell a reset from a
    // value that never changed.
    CurrentDisplayState::find(r, "123")->set(2);
    KeyboardEnabledState::find(r, "123")->set(false);
    ShowRemoteCursorState::find(r, "123")->set(true);
    ShowRemoteCursorLockState::find(r, "123")->set(true);
    RemoteCursorMovedState::find(r, "123")->set(true);
    BlockInputState::find(r, "123")->set(true);
    SessionPrivacyModeState::find(r, "123")->set("privacy_mode_impl_mag");
    FingerprintState::find(r, "123")->set("ab cd");
    PeerBoolOption::find(r, "123", "zoom-cursor")->set(true);
    UnreadChatCountState::find(r, "123")->set(5);
    const auto display = CurrentDisplayState::find(r, "123");
    // Attached after the display was set to 2, so the single signal counted below is the reset
    // from 2 to 0.
    QSignalSpy spy(display.get(), &ObservableBase::changed);

    initSharedStates(r, "123");
    // The same objects, so views bound to them see the reset.
    QCOMPARE(CurrentDisplayState::find(r, "123"), display);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(display->get(), 0);
    // The one flag here that starts as true, so its reset runs the other way.
    QCOMPARE(KeyboardEnabledState::find(r, "123")->get(), true);
    QCOMPARE(ShowRemoteCursorState::find(r, "123")->get(), false);
    QCOMPARE(ShowRemoteCursorLockState::find(r, "123")->get(), false);
    QCOMPARE(RemoteCursorMovedState::find(r, "123")->get(), false);
    QCOMPARE(BlockInputState::find(r, "123")->get(), false);
    QCOMPARE(FingerprintState::find(r, "123")->get(), QString());
    QCOMPARE(PeerBoolOption::find(r, "123", "zoom-cursor")->get(), false);
    QCOMPARE(UnreadChatCountState::find(r, "123")->get(), 0);
    QCOMPARE(SessionPrivacyModeState::find(r, "123")->get(), QStringLiteral("privacy_mode_impl_mag"));
  }

  void tagsAndSeparation() {
    // The option name sits in braces before the peer id, so two options of one peer get different
    // tags.
    QCOMPARE(PeerBoolOption::tag("9", "zoom-cursor"), QStringLiteral("peer_{zoom-cursor}_9"));
    QCOMPARE(CurrentDisplayState::tag("9"), QStringLiteral("current_display_9"));
    QCOMPARE(ShowRemoteCursorLockState::tag("9"), QStringLiteral("show_remote_cursor_lock_9"));
    QCOMPARE(SessionPrivacyModeState::tag("9"), QStringLiteral("privacy_mode_9"));
    QCOMPARE(ConnectionTypeState::tag("9"), QStringLiteral("connection_type_9"));
    QCOMPARE(UnreadChatCountState::tag("9"), QStringLiteral("unread_chat_count_9"));
    Registry r;
    initSharedStates(r, "9");
    QVERIFY(r.isRegistered<Obs<bool>>("peer_{zoom-cursor}_9"));
    QVERIFY(r.isRegistered<Obs<int>>("current_display_9"));
    // Two peers of one window, and one peer in two windows, are apart.
    initSharedStates(r, "10");
    // Peer 10 is kept apart by its tag, the other window by its own Registry, where the tag is the
    // same.
    CurrentDisplayState::find(r, "9")->set(1);
    QCOMPARE(CurrentDisplayState::find(r, "10")->get(), 0);
    Registry otherWindow;
    initSharedStates(otherWindow, "9");
    QCOMPARE(CurrentDisplayState::find(otherWindow, "9")->get(), 0);
  }

  void removeThenFindFailsAndInitMakesFresh() {
    Registry r;
    initSharedStates(r, "5");
    // Holding this pointer past the removal keeps the old object alive, so the new one cannot
    // reuse its address and the inequality below means something.
    const auto old = BlockInputState::find(r, "5");
    old->set(true);
    removeSharedStates(r, "5");
    QCOMPARE(r.size(), size_t(0));
    QVERIFY_THROWS_EXCEPTION(NotRegistered, CurrentDisplayState::find(r, "5"));
    QVERIFY_THROWS_EXCEPTION(NotRegistered, PeerBoolOption::find(r, "5", "zoom-cursor"));
    removeSharedStates(r, "5");  // twice is harmless
    initSharedStates(r, "5");
    QVERIFY(BlockInputState::find(r, "5") != old);
    QCOMPARE(BlockInputState::find(r, "5")->get(), false);
  }

  void connectionTypeKeepsItsRecord() {
    Registry r;
    ConnectionTypeState::init(r, "7");
    auto ct = ConnectionTypeState::find(r, "7");
    QCOMPARE(ct->secure.get(), QStringLiteral("InvalidValueStr"));
    ct->direct.set("true");
    // Unlike the per-peer set, a second init leaves both the object and its contents alone: direct
    // stays "true".
    ConnectionTypeState::init(r, "7");
    QCOMPARE(ConnectionTypeState::find(r, "7"), ct);
    QCOMPARE(ct->direct.get(), QStringLiteral("true"));
    // Not part of the page's set.
    removeSharedStates(r, "7");
    QVERIFY(r.isRegistered<ConnectionType>("connection_type_7"));
    ConnectionTypeState::remove(r, "7");
    QVERIFY_THROWS_EXCEPTION(NotRegistered, ConnectionTypeState::find(r, "7"));
  }

  void peerOptionTakesTheGetter() {
    Registry r;
    PeerBoolOption::init(r, "1", "zoom-cursor", [] { return true; });
    QCOMPARE(PeerBoolOption::find(r, "1", "zoom-cursor")->get(), true);
    // The getter is asked again although the tag exists, so the value goes from true to false.
    PeerBoolOption::init(r, "1", "zoom-cursor", [] { return false; });
    QCOMPARE(PeerBoolOption::find(r, "1", "zoom-cursor")->get(), false);
  }

  void remoteCount() {
    Registry r;
    QVERIFY_THROWS_EXCEPTION(NotRegistered, RemoteCountState::find(r));
    RemoteCountState::init(r);
    QCOMPARE(RemoteCountState::find(r)->get(), 1);
    RemoteCountState::find(r)->set(3);
    // A repeated init puts the count back from 3 to 1, not to 0.
    RemoteCountState::init(r);
    QCOMPARE(RemoteCountState::find(r)->get(), 1);
    QVERIFY(r.isRegistered<Obs<int>>("remote_count_"));
  }
};

// Runs on a QCoreApplication without a display, so tests added here cannot create widgets.
QTEST_GUILESS_MAIN(TestSharedState)
#include "tst_shared_state.moc"
