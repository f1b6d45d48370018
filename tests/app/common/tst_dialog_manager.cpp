/*
 * Checks the dialog manager on a real overlay layer: how tags are given out, how a dialog's future
 * completes, and how dialogs close by button, key, tag, mask click or back action. Tests that need
 * a window build their own Fixture, so tags, options and open dialogs don't carry over from one to
 * the next. The dialogs are mostly a bare frame, whose close function is passed out to tests that
 * end the dialog by hand. A future that is ready without a value means the dialog was dismissed;
 * one with a value means it was closed through its own context.
 */
#include <QLabel>
#include <QtTest>

#include "loaded_waits.h"
#include "common/dialog_manager.h"
#include "common/dialog_widgets.h"
#include "wrap_translate.h"

using namespace kestrune;

namespace {

// A window area with its navigator layer and a manager, as an instance has them.
struct Fixture {
  // The callbacks capture this, so a Fixture must not be copied or moved. The layer already exists
  // when this body gives root its size.
  Fixture() {
    root.resize(800, 600);
    root.show();
    DialogEnv env;
    env.translate = wrapTranslate();
    env.navigatorOverlay = [this] { return &layer; };
    // A key that was never stored reads as an empty string.
    env.getLocalUiOption = [this](const QString& k) { return uiOptions.value(k); };
    env.setLocalUiOption = [this](const QString& k, const QString& v) { uiOptions[k] = v; };
    dm = std::make_unique<OverlayDialogManager>(env);
  }
  // The order matters: layer is built on root, and dm, declared last, is destroyed first, while
  // the layer and the options its callbacks use still exist.
  QWidget root;
  OverlayHost layer{&root};
  QMap<QString, QString> uiOptions;
  std::unique_ptr<OverlayDialogManager> dm;
};

// A plain dialog view that reports its close function.
QWidget* box(const DialogContext<bool>& ctx, std::function<void(bool)>* closeOut = nullptr, int* builds = nullptr) {
  // Copies the close function out of the context, because the test calls it after the builder has
  // returned.
  if (closeOut) *closeOut = [c = ctx.close](bool v) { c(v); };
  if (builds) ++*builds;
  auto* w = new QFrame;
  // Centred in the 800 by 600 area, the view covers roughly (300, 250) to (500, 350). That leaves
  // the corner at (5, 5) free for clicks on the mask.
  w->setFixedSize(200, 100);
  return w;
}

}  // namespace

// QtTest runs each private slot as a separate test.
class TestDialogManager : public QObject {
  Q_OBJECT
 private slots:
  // Loading dialogs draw from the same counter: the first dialog gets "0" and the loading one "1".
  // "named" uses up no number, and dismissAll doesn't reset the counter, so the next dialog gets
  // "2".
  void generatedTagsAreSharedWithLoading() {
    Fixture f;
    auto a = f.dm->show<bool>([](const DialogContext<bool>& c) { return box(c); });
    QCOMPARE(f.dm->tags(), QStringList{"0"});
    QCOMPARE(f.dm->showLoading("Connecting..."), QStringLiteral("1"));
    f.dm->show<bool>([](const DialogContext<bool>& c) { return box(c); }, {.tag = QStringLiteral("named")});
    f.dm->dismissAll();
    f.dm->show<bool>([](const DialogContext<bool>& c) { return box(c); });
    QCOMPARE(f.dm->tags(), QStringList{"2"});  // never repeats
    QVERIFY(a.isReady());
    QVERIFY(!a.get().has_value());
  }

  // The failure comes back in the future instead of being thrown, and no tag is left behind.
  void showWithoutAnyLayerFails() {
    DialogEnv env;  // no navigator
    OverlayDialogManager dm(env);
    auto fut = dm.show<bool>([](const DialogContext<bool>& c) { return box(c); });
    QVERIFY(fut.hasError());
    QCOMPARE(QString::fromStdString(fut.errorText()),
             QStringLiteral("[OverlayDialogManager] Failed to show dialog, _overlayState is null, "
                            "call [setOverlayState] first"));
    QVERIFY(dm.tags().isEmpty());
  }

  // A close takes effect at once, without the event loop: the future is ready, and the tag, the
  // layer entry and the back interceptor are all gone. The second close must not overwrite the
  // true already delivered.
  void closeCompletesOnceAndRemovesTheEntry() {
    Fixture f;
    std::function<void(bool)> close;
    auto fut = f.dm->show<bool>([&](const DialogContext<bool>& c) { return box(c, &close); }, {.tag = QStringLiteral("t")});
    QVERIFY(f.dm->existing("t"));
    QWidget* entry = f.dm->entryOf("t");
    QVERIFY(f.layer.contains(entry));
    QCOMPARE(f.dm->backInterceptorTags(), QStringList{"t"});
    close(true);
    QVERIFY(fut.isReady());
    QCOMPARE(fut.get(), std::optional<bool>(true));
    QVERIFY(!f.dm->existing("t"));
    QVERIFY(!f.layer.contains(entry));
    QVERIFY(f.dm->backInterceptorTags().isEmpty());
    close(false);  // again: nothing changes
    QCOMPARE(fut.get(), std::optional<bool>(true));
  }

  void dismissByUnknownTagChangesNothing() {
    Fixture f;
    auto fut = f.dm->show<bool>([](const DialogContext<bool>& c) { return box(c); }, {.tag = QStringLiteral("a")});
    f.dm->dismissByTag("b");
    QVERIFY(!fut.isReady());
    QCOMPARE(f.dm->tags(), QStringList{"a"});
    QCOMPARE(f.dm->backInterceptorTags(), QStringList{"a"});
    f.dm->dismissByTag("a");
    QVERIFY(fut.isReady());
    QVERIFY(!fut.get().has_value());
    QVERIFY(f.dm->backInterceptorTags().isEmpty());
  }

  // The tag now leads to the second dialog, so dismissByTag completes only that one. The first can
  // still be ended through its own close function, which doesn't depend on the tag.
  void sameTagReplacesInTheMapOnly() {
    Fixture f;
    std::function<void(bool)> closeFirst;
    auto first = f.dm->show<bool>([&](const DialogContext<bool>& c) { return box(c, &closeFirst); },
                                  {.tag = QStringLiteral("x")});
    QWidget* firstEntry = f.dm->entryOf("x");
    auto second = f.dm->show<bool>([](const DialogContext<bool>& c) { return box(c); }, {.tag = QStringLiteral("x")});
    // The earlier one stays on screen, out of reach of its tag.
    QVERIFY(f.layer.contains(firstEntry));
    f.dm->dismissByTag("x");
    QVERIFY(second.isReady());
    QVERIFY(!first.isReady());
    QVERIFY(f.layer.contains(firstEntry));
    closeFirst(false);
    QCOMPARE(first.get(), std::optional<bool>(false));
    QVERIFY(!f.layer.contains(firstEntry));
  }

  // Cancelling the loading dialog runs its callback once and also dismisses the unrelated "pw"
  // dialog, whose future becomes ready.
  void loadingCancelClosesEveryDialog() {
    Fixture f;
    auto other = f.dm->show<bool>([](const DialogContext<bool>& c) { return box(c); }, {.tag = QStringLiteral("pw")});
    int cancelled = 0;
    const QString tag = f.dm->showLoading("Logging in...", [&] { ++cancelled; });
    auto* dialog = f.dm->entryOf(tag)->findChild<CustomAlertDialog*>();
    QVERIFY(dialog);
    // The text is translated; Cancel is a translated button.
    QVERIFY(dialog->findChild<QLabel*>() && dialog->findChild<QLabel*>()->text() == "[[Logging in...]]");
    auto* cancel = dialog->findChild<QPushButton*>();
    QCOMPARE(cancel->text(), QStringLiteral("[[Cancel]]"));
    cancel->click();
    QCOMPARE(cancelled, 1);
    QVERIFY(other.isReady());
    QVERIFY(f.dm->tags().isEmpty());
    // The tags must be gone straight after the click, but the layer is polled, which leaves room
    // for an entry to be removed in a later turn of the event loop.
    QTRY_VERIFY(f.layer.entries().isEmpty());
    // Escape does the same.
    f.dm->show<bool>([](const DialogContext<bool>& c) { return box(c); });
    const QString tag2 = f.dm->showLoading("Connecting...");
    // The key goes straight to the dialog widget, so the check doesn't depend on which window has
    // the focus. No cancel callback was given this time, and Escape must still close everything.
    QTest::keyClick(f.dm->entryOf(tag2)->findChild<CustomAlertDialog*>(), Qt::Key_Escape);
    QVERIFY(f.dm->tags().isEmpty());
  }

  void maskClicks() {
    for (bool dismissOnMask : {false, true}) {
      Fixture f;
      auto fut = f.dm->show<bool>([](const DialogContext<bool>& c) { return box(c); },
                                  {.tag = QStringLiteral("m"), .clickMaskDismiss = dismissOnMask});
      QWidget* mask = f.dm->entryOf("m");
      QCOMPARE(mask->geometry(), f.root.rect());
      // box makes a QFrame without children, so the frame found under the mask is the dialog's
      // view.
      auto* view = mask->findChild<QFrame*>();
      QVERIFY(view);
      QCOMPARE(view->geometry().center(), mask->rect().center());
      // Inside the dialog: never closes.
      QTest::mouseClick(mask, Qt::LeftButton, {}, view->geometry().center());
      QVERIFY(!fut.isReady());
      QTest::mouseClick(mask, Qt::LeftButton, {}, QPoint(5, 5));
      // With clickMaskDismiss off, even a click outside the view leaves the future pending.
      QCOMPARE(fut.isReady(), dismissOnMask);
    }
  }

  // handleBack returns true while a dialog is open, whether or not it closes one. With "k" and "g"
  // both open, only "g", shown last and with backDismiss set, goes away. Once nothing is open it
  // returns false, so the caller can act on the back action itself.
  void backAction() {
    Fixture f;
    auto keep = f.dm->show<bool>([](const DialogContext<bool>& c) { return box(c); }, {.tag = QStringLiteral("k")});
    QVERIFY(f.dm->handleBack());  // consumed, but the dialog stays
    QVERIFY(!keep.isReady());
    auto go = f.dm->show<bool>([](const DialogContext<bool>& c) { return box(c); },
                               {.tag = QStringLiteral("g"), .backDismiss = true});
    QVERIFY(f.dm->handleBack());
    QVERIFY(go.isReady());
    QVERIFY(!keep.isReady());
    f.dm->dismissAll();
    QVERIFY(!f.dm->handleBack());
  }

  void setStateRebuildsTheView() {
    Fixture f;
    int builds = 0;
    bool contextOk = false;
    std::function<void()> setState;
    f.dm->show<bool>(
        [&](const DialogContext<bool>& c) -> QWidget* {
          setState = c.setState;
          // The entry must already be registered under its tag while the builder runs, or entryOf
          // couldn't match the context here.
          contextOk = c.context == f.dm->entryOf("r");
          return box(c, nullptr, &builds);
        },
        {.tag = QStringLiteral("r")});
    QCOMPARE(builds, 1);
    QVERIFY(contextOk);
    // The rebuild happens inside this call, so the count goes from 1 to 2 without waiting for
    // events.
    setState();
    QCOMPARE(builds, 2);
  }

  void ownLayerOfASessionPage() {
    Fixture f;
    // A child of f.root that lives on the stack: declared after f, it is destroyed first and
    // leaves its parent, so root doesn't delete it a second time.
    QWidget page(&f.root);
    page.setGeometry(100, 100, 300, 200);
    OverlayHost pageLayer(&page);
    auto holder = std::make_shared<OverlayKeyState>();
    holder->attach(&pageLayer);
    f.dm->setOverlayState(holder);
    f.dm->show<bool>([](const DialogContext<bool>& c) { return box(c); }, {.tag = QStringLiteral("p")});
    QVERIFY(pageLayer.contains(f.dm->entryOf("p")));
    // The mask covers only the 300 by 200 page, not the whole window.
    QCOMPARE(f.dm->entryOf("p")->size(), page.size());
    // A holder attached to nothing falls back to the window's navigator layer.
    f.dm->setOverlayState(std::make_shared<OverlayKeyState>());
    f.dm->show<bool>([](const DialogContext<bool>& c) { return box(c); }, {.tag = QStringLiteral("n")});
    QVERIFY(f.layer.contains(f.dm->entryOf("n")));
  }

  void entriesFollowTheAreaAndStayOnTop() {
    Fixture f;
    f.dm->show<bool>([](const DialogContext<bool>& c) { return box(c); }, {.tag = QStringLiteral("s")});
    QWidget* mask = f.dm->entryOf("s");
    f.root.resize(1000, 700);
    // Compared without waiting: the mask has to follow the resize directly.
    QCOMPARE(mask->size(), QSize(1000, 700));
    // A page built afterwards does not cover the dialog.
    auto* late = new QWidget(&f.root);
    late->setGeometry(f.root.rect());
    late->show();
    // childAt returns the topmost child at that point. (5, 5) lies outside the centred view, so
    // the answer is the mask itself. It is polled because the mask may only be raised again once
    // events have run.
    QTRY_COMPARE(f.root.childAt(5, 5), mask);
  }

  // The bar counts as visible until told otherwise. Hiding it stores "N"; passing false as second
  // argument changes the current value alone, so the following load goes back to the stored "N".
  // An empty option loads as visible.
  void mobileActionsVisibility() {
    Fixture f;
    QVERIFY(f.dm->mobileActionsOverlayVisible().get());
    f.dm->setMobileActionsOverlayVisible(false);
    QCOMPARE(f.uiOptions.value("showMobileActions"), QStringLiteral("N"));
    QVERIFY(!f.dm->mobileActionsOverlayVisible().get());
    f.dm->setMobileActionsOverlayVisible(true, false);
    QCOMPARE(f.uiOptions.value("showMobileActions"), QStringLiteral("N"));  // not stored
    f.dm->loadMobileActionsOverlayVisible();
    QVERIFY(!f.dm->mobileActionsOverlayVisible().get());
    f.uiOptions["showMobileActions"] = "";
    f.dm->loadMobileActionsOverlayVisible();
    QVERIFY(f.dm->mobileActionsOverlayVisible().get());
    auto* bar = new QWidget;
    bar->setProperty("krOverlayHost", QVariant::fromValue<QObject*>(&f.layer));
    f.layer.insert(bar);
    f.dm->setMobileActionsEntry(bar);
    // The bar is visible and the option empty at this point, so the "N" found at the end comes
    // from this call. It also takes the bar out of the layer and forgets it as the current entry.
    f.dm->hideMobileActionsOverlay();
    QVERIFY(!f.layer.contains(bar));
    QVERIFY(!f.dm->mobileActionsEntry());
    QCOMPARE(f.uiOptions.value("showMobileActions"), QStringLiteral("N"));
  }
};

// Supplies the program's main. The moc file has to be included after it because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_MAIN(TestDialogManager)
#include "tst_dialog_manager.moc"
