/*
 * Opens message boxes, toasts and other dialog widgets in a gallery::Window, which brings a dialog
 * manager, a theme and a layer and records what the boxes cause: connections closed, reconnects
 * requested and links opened. A test usually opens a box with msgBox(), reaches it through the
 * manager's single tag, then clicks or types. The manager's tags then tell whether the box is
 * still up, and the records tell what it did. Every test builds its own window, so the records
 * start empty. Buttons are found by their untranslated label key, because the visible text is
 * translated and may carry a count-down.
 */
#include <QLabel>
#include <QVBoxLayout>
#include <QScrollBar>
#include <QScrollArea>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include "loaded_waits.h"
#include "common/dialog_manager.h"
#include "common/dialog_widgets.h"
#include "common/error_toast.h"
#include "common/msgbox.h"
#include "gallery_cases.h"
#include "wrap_translate.h"

using namespace kestrune;

namespace {

// Null unless exactly one dialog is open, so it doubles as a check that a new box replaced the old
// one. Ask again after every msgBox(): the earlier pointer belongs to the replaced box.
CustomAlertDialog* openDialog(gallery::Window& w) {
  const QStringList tags = w.manager->tags();
  if (tags.size() != 1) return nullptr;
  QWidget* entry = w.manager->entryOf(tags.first());
  return entry ? entry->findChild<CustomAlertDialog*>() : nullptr;
}

// The keys come in the order of the dialog's actions, so comparing the list checks the button
// order too.
QStringList buttonKeys(CustomAlertDialog* d) {
  QStringList keys;
  for (QWidget* a : d->actions()) keys << a->property("krLabelKey").toString();
  return keys;
}

// Null when no action has this key, or when the one that has it is not a QPushButton.
QPushButton* button(CustomAlertDialog* d, const QString& key) {
  for (QWidget* a : d->actions())
    if (a->property("krLabelKey").toString() == key) return qobject_cast<QPushButton*>(a);
  return nullptr;
}

// Sends the key where a real one would go: to the focused widget if it lies inside the dialog, so
// that a focused button sees it first, otherwise to the dialog. isAncestorOf() is false for the
// dialog itself, but then the fallback picks the same widget.
void key(CustomAlertDialog* d, Qt::Key k) {
  QWidget* target = QApplication::focusWidget();
  if (!target || !d->isAncestorOf(target)) target = d;
  QTest::keyClick(target, k);
}

}  // namespace

class TestMsgBox : public QObject {
  Q_OBJECT
 private slots:
  // In these rows Enter acts where there is an OK button and Escape where there is a Cancel
  // button. "closed+tab" means that the session's connection is closed along with the box.
  void buttonsAndKeysByType_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("enter");   // "closed", "closed+tab" or "open"
    QTest::addColumn<QString>("escape");  // "closed" or "open"
    QTest::newRow("connecting") << "connecting" << "" << QStringList{"Cancel"} << "open" << "closed";
    QTest::newRow("success") << "success" << "" << QStringList{"Cancel"} << "open" << "closed";
    QTest::newRow("error") << "error" << "" << QStringList{"OK"} << "closed+tab" << "open";
    QTest::newRow("custom-error") << "custom-error" << "" << QStringList{"OK"} << "closed" << "open";
    // With neither OK nor Cancel both keys do nothing, and the box waits for its Close button.
    QTest::newRow("custom-nook-nocancel-hasclose")
        << "custom-nook-nocancel-hasclose" << "" << QStringList{"Close"} << "open" << "open";
    QTest::newRow("restarting") << "restarting" << "" << QStringList{"OK"} << "closed+tab" << "open";
    QTest::newRow("input-password") << "input-password" << "" << QStringList{"Cancel", "OK"} << "closed+tab"
                                    << "closed";
    // A link adds JumpLink in front of the usual buttons and leaves both keys as they are.
    QTest::newRow("link") << "info" << "https://x.y" << QStringList{"JumpLink", "Cancel", "OK"} << "closed+tab"
                          << "closed";
  }
  void buttonsAndKeysByType() {
    QFETCH(QString, type);
    QFETCH(QString, link);
    QFETCH(QString, enter);
    QFETCH(QString, escape);
    // Each key gets a fresh window, since the first press may already have closed the box and
    // raised the counter.
    for (const bool pressEnter : {true, false}) {
      gallery::Window w(false, wrapTranslate());
      w.root->show();
      msgBox(gallery::sessionId(), type, "Title", "Text", link, *w.manager);
      auto* d = openDialog(w);
      QVERIFY(d);
      QTEST(buttonKeys(d), "buttons");
      for (QWidget* a : d->actions())
        QCOMPARE(qobject_cast<QPushButton*>(a)->text(), wrapText(a->property("krLabelKey").toString()));
      key(d, pressEnter ? Qt::Key_Return : Qt::Key_Escape);
      const QString expected = pressEnter ? enter : escape;
      // "closed" and "closed+tab" both expect an empty tag list; the counter on the next line
      // separates them, 0 for the first and 1 for the second.
      QCOMPARE(w.manager->tags().isEmpty(), expected != "open");
      QCOMPARE(w.closedConnections, expected == "closed+tab" ? 1 : 0);
    }
  }

  // Clicking must lead to the same outcome as the keys in the table above. Each block has its own
  // window, so each count starts at 0: "error" closes the connection, while the two custom types
  // just close the box.
  void okAndCloseButtons() {
    {
      gallery::Window w(false, wrapTranslate());
      msgBox(gallery::sessionId(), "error", "Error", "x", "", *w.manager);
      button(openDialog(w), "OK")->click();
      QVERIFY(w.manager->tags().isEmpty());
      QCOMPARE(w.closedConnections, 1);
    }
    {
      gallery::Window w(false, wrapTranslate());
      msgBox(gallery::sessionId(), "custom-error", "Error", "x", "", *w.manager);
      button(openDialog(w), "OK")->click();
      QVERIFY(w.manager->tags().isEmpty());
      QCOMPARE(w.closedConnections, 0);
    }
    {
      gallery::Window w(false, wrapTranslate());
      msgBox(gallery::sessionId(), "custom-nook-nocancel-hasclose", "P", "x", "", *w.manager);
      button(openDialog(w), "Close")->click();
      QVERIFY(w.manager->tags().isEmpty());
      QCOMPARE(w.closedConnections, 0);
    }
  }

  void aMessageBoxIsAlone() {
    gallery::Window w(false, wrapTranslate());
    w.manager->showLoading("Connecting...");
    msgBox(gallery::sessionId(), "error", "Error", "x", "", *w.manager);
    // The tag joins session id, type, title, text and link with dashes. The link is empty here,
    // hence the dash at the end. The loading box opened first is gone from the list.
    QCOMPARE(w.manager->tags(),
             QStringList{gallery::sessionId().toString(QUuid::WithoutBraces) + "-error-Error-x-"});
  }

  // Enter after Tab: with the focus back on the box (not on a button) it submits as before
  // Tab; on a focused button it presses that button, whatever the box's own Enter action is.
  void enterAfterTab_data() {
    QTest::addColumn<QString>("focus");  // "box" or a button's label key
    QTest::newRow("on the box") << "box";
    QTest::newRow("on Cancel") << "Cancel";
    QTest::newRow("on OK") << "OK";
  }
  // Runs the box twice: first to learn how many connections the plain click or Enter closes, then
  // with the focus moved by Tab, expecting the same number. The expectation is thus measured, not
  // written down per row.
  void enterAfterTab() {
    QFETCH(QString, focus);
    // What the same box does when that button is clicked, or Enter pressed before any Tab.
    int expectedClosed = 0;
    {
      gallery::Window w(false, wrapTranslate());
      msgBox(gallery::sessionId(), "input-password", "T", "x", "", *w.manager);
      auto* d = openDialog(w);
      if (focus == "box")
        QTest::keyClick(d, Qt::Key_Return);
      else
        button(d, focus)->click();
      QVERIFY(w.manager->tags().isEmpty());
      expectedClosed = w.closedConnections;
    }
    gallery::Window w(false, wrapTranslate());
    w.root->show();
    w.root->activateWindow();
    // Keyboard focus exists only in an active window; without this wait focusWidget() could be
    // null below.
    QVERIFY(QTest::qWaitForWindowActive(w.root.get()));
    msgBox(gallery::sessionId(), "input-password", "T", "x", "", *w.manager);
    auto* d = openDialog(w);
    // The dialog takes the focus when it is shown.
    QTRY_VERIFY(QApplication::focusWidget() == d || d->isAncestorOf(QApplication::focusWidget()));
    // A real Tab press comes first, so the box has been through a focus change before the row's
    // target is focused directly.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(d->isAncestorOf(QApplication::focusWidget()));
    if (focus == "box") {
      d->setFocus(Qt::BacktabFocusReason);
    } else {
      button(d, focus)->setFocus(Qt::TabFocusReason);
    }
    key(d, Qt::Key_Return);
    QVERIFY(w.manager->tags().isEmpty());
    // The box closes in all three rows, so the tags alone cannot show which button was pressed;
    // the count from the first run has to match as well.
    QCOMPARE(w.closedConnections, expectedClosed);
  }

  void reconnectCountDown() {
    gallery::Window w(false, wrapTranslate());
    w.root->show();

    QVERIFY(gallery::showCase(w, "connection-error"));
    auto* d = openDialog(w);
    QCOMPARE(buttonKeys(d), (QStringList{"Reconnect", "OK"}));
    auto* cd = qobject_cast<CountDownButton*>(button(d, "Reconnect"));
    QVERIFY(cd);
    QCOMPARE(cd->text(), QStringLiteral("[[Reconnect]] (4s)"));
    QVERIFY(cd->timer().isActive());
    QCOMPARE(cd->timer().interval(), 1000);
    // Otherwise a real second could pass during the loop and add a tick of its own. From 4 the
    // four calls show 3, 2, 1 and 0.
    cd->timer().stop();  // the test drives the seconds
    for (int i = 3; i >= 0; --i) {
      cd->tick();
      QCOMPARE(cd->text(), QStringLiteral("[[Reconnect]] (%1s)").arg(i));
    }
    // Started again so that there is a running timer to stop; with it already stopped, the check
    // below would prove nothing.
    cd->timer().start();
    cd->tick();  // the first tick at 0 stops the timer
    QVERIFY(!cd->timer().isActive());
    QCOMPARE(cd->secondsLeft(), 0);
    QVERIFY(w.reconnects.isEmpty());  // it never presses itself
    QVERIFY(cd->isEnabled());
    cd->click();
    QCOMPARE(w.reconnects, QStringList{gallery::sessionId().toString(QUuid::WithoutBraces) + " false"});
    // The first press disables the button. click() does nothing on a disabled button, so the
    // second press adds no reconnect.
    QVERIFY(!cd->isEnabled());
    cd->click();
    QCOMPARE(w.reconnects.size(), 1);
  }

  // Leaves out one condition at a time: first the timeout is missing, then the title is not
  // "Connection Error". Both boxes offer just OK, although the reconnect function is set.
  void reconnectNeedsTitleFunctionAndTimeout() {
    gallery::Window w(false, wrapTranslate());
    MsgBoxOptions o;
    o.reconnect = [](OverlayDialogManager&, const QUuid&, bool) {};
    msgBox(gallery::sessionId(), "error", "Connection Error", "x", "", *w.manager, o);  // no timeout
    QCOMPARE(buttonKeys(openDialog(w)), QStringList{"OK"});
    o.reconnectTimeout = 3;
    msgBox(gallery::sessionId(), "error", "Error", "x", "", *w.manager, o);
    QCOMPARE(buttonKeys(openDialog(w)), QStringList{"OK"});
  }

  void textsAreTranslatedByTheRules() {
    gallery::Window w(false, wrapTranslate());
    msgBox(gallery::sessionId(), "error", "Connection Error", "Failed to connect: timeout", "", *w.manager);
    auto* d = openDialog(w);
    QCOMPARE(d->findChild<QLabel*>("krMsgBoxTitle")->text(), QStringLiteral("[[Connection Error]]"));
    // The text is split at the colon and both halves are looked up separately, so a fixed message
    // can be translated in front of a variable reason.
    QCOMPARE(d->findChild<QLabel*>("krDialogText")->text(), QStringLiteral("[[Failed to connect]]: [[timeout]]"));
    QCOMPARE(d->findChild<MsgBoxIconView*>()->icon(), MsgBoxIcon::Error);
    msgBox(gallery::sessionId(), "info", "T", "idd_tip one two", "", *w.manager);
    // A text that begins with an idd_ key is split at the first space: the key is looked up alone
    // and the remaining words as one piece.
    QCOMPARE(openDialog(w)->findChild<QLabel*>("krDialogText")->text(), QStringLiteral("[[idd_tip]] [[one two]]"));
  }

  void linksOpenWithoutTrailingPunctuationAndOnlyOnTheWeb() {
    // Returns each key unchanged, so no brackets get between the address and the markup checked
    // below.
    gallery::Window w(false, [](const QString& k) { return k; });
    msgBox(gallery::sessionId(), "info", "T", "See https://x.y/help. Now", "https://x.y/jump", *w.manager);
    auto* d = openDialog(w);
    auto* text = d->findChild<QLabel*>("krDialogText");
    QCOMPARE(text->textFormat(), Qt::RichText);
    QVERIFY(text->text().contains("href=\"https://x.y/help\""));
    // The full stop stays visible as part of the link text, but the address in href ends before
    // it.
    QVERIFY(text->text().contains(">https://x.y/help.</a>"));
    // Emits the label's signal directly, which avoids having to hit the link with the mouse.
    emit text->linkActivated("https://x.y/help");
    button(d, "JumpLink")->click();
    QCOMPARE(w.opened, (QStringList{"https://x.y/help", "https://x.y/jump"}));
    // A link that only begins with "http" goes nowhere.
    msgBox(gallery::sessionId(), "info", "T", "x", "httpx://evil", *w.manager);
    button(openDialog(w), "JumpLink")->click();
    // Still the two links from before: the refused one was not recorded.
    QCOMPARE(w.opened.size(), 2);
    QVERIFY(openDialog(w));  // and the box stays
  }

  void toasts() {
    gallery::Window w(false, wrapTranslate());
    w.root->show();
    QWidget* t = showToast(w.manager->env(), "Copied");
    QVERIFY(t);
    // Clicks pass through the toast to whatever lies below it.
    QVERIFY(t->testAttribute(Qt::WA_TransparentForMouseEvents));
    auto* label = t->findChild<QLabel*>();
    QCOMPARE(label->text(), QStringLiteral("Copied"));  // shown as given
    QCOMPARE(label->font().pixelSize(), 18);
    // Horizontally centred, at 0.8 of the way down.
    const QRect box = label->geometry().adjusted(-20, -5, 20, 5);
    // The box reaches 20 pixels beyond the label at the sides and 5 above and below. The tolerance
    // of 1 here and on the next line absorbs rounding.
    QVERIFY(qAbs(box.center().x() - w.root->width() / 2) <= 1);
    // Of the height left over by the box, 0.9 lies above it: with 100 free pixels the top is at
    // 90.
    QVERIFY(qAbs(box.top() - int((w.root->height() - box.height()) * 0.9)) <= 1);
    // A theme change while it is up: the text ends in the new mode's colour.
    QVERIFY(label->styleSheet().contains("rgba(255,255,255,"));
    w.theme->onThemeEvent(QStringLiteral("dark"));
    // The colour is awaited, not read at once. The light theme's toast has white text and the dark
    // one's black, and the alpha of 1.000 marks the end of the change.
    QTRY_VERIFY_WITH_TIMEOUT(label->styleSheet().contains("rgba(0,0,0,1.000)"), 2500);
    QWidget* second = showToast(w.layer.get(), "Two");  // toasts overlap, no queue
    QCOMPARE(w.layer->entries().size(), 2);
    // A QPointer turns null when its widget is deleted, so the wait below ends once both toasts
    // have removed themselves.
    QPointer<QWidget> g1(t), g2(second);
    QTRY_VERIFY(!g1 && !g2);
    // The cast selects the overload that takes a host, as a bare nullptr has no such type. Without
    // a host no toast is made and null comes back.
    QVERIFY(!showToast(static_cast<OverlayHost*>(nullptr), "none"));
  }

  // A failure's toast is one red rounded box, white text on red from edge to edge of it, in
  // the light and the dark theme alike.
  void errorToastIsOneRedBox() {
    // Both themes are expected to give the same colours, unlike the plain toast, whose text colour
    // follows the theme.
    for (const bool dark : {false, true}) {
      gallery::Window w(dark, wrapTranslate());
      w.root->resize(400, 300);
      w.root->show();
      QWidget* t = showErrorToast(w.manager->env(), "Failed: Only loopback hosts can be reached");
      QVERIFY(t);
      auto* label = t->findChild<QLabel*>();
      QVERIFY(label->styleSheet().contains("rgba(255,255,255,"));
      QApplication::processEvents();
      const QImage shot = t->grab().toImage();
      // The label's rectangle gives the two sample points: 8 pixels to its left lies the box's
      // padding, and 1 pixel inside its corner there is no letter yet. A label background of its
      // own would show at the second point.
      const QRect text = label->geometry();
      const QColor red(0xD3, 0x2F, 0x2F);
      // Between the box's rounded end and the text, and inside the text's own rectangle.
      for (const QPoint at : {QPoint(text.left() - 8, text.center().y()), text.topLeft() + QPoint(1, 1)})
        QCOMPARE(QColor(shot.pixel(at)), red);
    }
  }

  // In a window as narrow as the connection manager's 300 pixels a box keeps to the window
  // and breaks its text into lines instead of cutting it off.
  void narrowWindowWrapsTheText() {
    gallery::Window w(false, wrapTranslate());
    w.root->resize(300, 490);
    w.root->show();
    msgBox(gallery::sessionId(), "custom-nocancel-info", "Prompt", "No audio input device was found.", "", *w.manager);
    auto* d = openDialog(w);
    QVERIFY(d);
    QApplication::processEvents();
    const QRect box(d->mapTo(w.root.get(), QPoint(0, 0)), d->size());
    // The whole box has to lie within the window, not just start there; on failure its right edge
    // is printed.
    QVERIFY2(QRect(QPoint(0, 0), w.root->size()).contains(box), qPrintable(QString::number(box.right())));
    auto* text = d->findChild<QLabel*>("krDialogText");
    const QRect shown(text->mapTo(d, QPoint(0, 0)), text->size());
    // right() is the last pixel column inside the rectangle, so it must stay below the width.
    QVERIFY2(shown.right() < d->width(), qPrintable(QString("%1 of %2").arg(shown.right()).arg(d->width())));
    // A height of at least two line spacings means the text was wrapped. The same limit is used
    // the other way round after the window is widened.
    QVERIFY(text->height() >= 2 * text->fontMetrics().lineSpacing());
    // A wide window keeps the text on one line.
    w.root->resize(900, 490);
    QApplication::processEvents();
    QTRY_VERIFY(text->height() < 2 * text->fontMetrics().lineSpacing());
  }

  // A line shown in an open dialog (an error under a field) makes the dialog taller: no
  // scroll bar while the window has room.
  void dialogGrowsForALineBeforeItScrolls() {
    gallery::Window w(false, wrapTranslate());
    w.root->resize(700, 500);
    w.root->show();
    // Filled in by the builder below, which creates the label and hands it to the dialog; as a
    // QPointer it turns null if the label is deleted.
    QPointer<QLabel> error;
    (void)w.manager->show<bool>([&](const DialogContext<bool>&) -> QWidget* {
      auto* content = new QWidget;
      auto* col = new QVBoxLayout(content);
      col->addWidget(new QLineEdit(content));
      error = new QLabel("Invalid folder name", content);
      // Hidden before the dialog is first laid out, so the height measured below does not include
      // this line.
      error->hide();
      col->addWidget(error);
      AlertSpec a;
      a.title = new QLabel("Create Folder");
      a.content = content;
      a.actions = {new QPushButton("Ok")};
      return new CustomAlertDialog(a);
    });
    auto* d = openDialog(w);
    QVERIFY(d && error);
    QApplication::processEvents();
    const int before = d->height();
    error->show();
    // Layout follows in a later pass of the event loop, hence the polling. The dialog must grow by
    // at least the line's own height, or the content would have to scroll.
    QTRY_VERIFY(d->height() >= before + error->sizeHint().height());
    auto* area = d->findChild<QScrollArea*>();
    QVERIFY(area);
    QTRY_VERIFY(!area->verticalScrollBar()->isVisible());
    // The mapped point is one row below the label, while bottom() is the area's last row, hence
    // the + 1: a label ending exactly at the area's edge still counts as visible.
    QVERIFY(error->isVisible() && error->mapTo(d, QPoint(0, error->height())).y() <= area->geometry().bottom() + 1);
  }

  // Both buttons get the same red style, but only the filled one applies it. The outlined one also
  // gets no action and must therefore be disabled.
  void dialogButtonStyles() {
    gallery::Window w(false, wrapTranslate());
    QFont big(QStringLiteral("DejaVu Sans"));
    big.setPixelSize(22);
    int pressed = 0;
    auto* filled = dialogButton("OK", [&] { ++pressed; }, wrapTranslate(), false, QIcon(), big,
                                "background: rgb(200, 0, 0);");
    auto* outlined = dialogButton("Cancel", {}, wrapTranslate(), true, QIcon(), std::nullopt,
                                  "background: rgb(200, 0, 0);");
    // The window becomes the parent and so deletes both buttons.
    for (auto* b : {filled, outlined}) b->setParent(w.root.get());
    filled->setGeometry(10, 10, 120, 40);
    outlined->setGeometry(10, 60, 120, 40);
    w.root->resize(300, 120);
    w.root->show();
    QCOMPARE(filled->text(), QStringLiteral("[[OK]]"));
    QCOMPARE(filled->font().pixelSize(), 22);
    filled->click();
    QCOMPARE(pressed, 1);
    QVERIFY(!outlined->isEnabled());  // no action
    QVERIFY(outlined->styleSheet().isEmpty());  // the outlined form takes no button style
    const QImage shot = w.root->grab().toImage();
    // The filled button covers x 10 to 129 and y 10 to 49, so (70, 14) is at its middle, 4 pixels
    // below the top edge and above the label. (70, 64) is the same spot on the outlined button.
    QCOMPARE(QColor(shot.pixel(70, 14)), QColor(200, 0, 0));
    QVERIFY(QColor(shot.pixel(70, 64)) != QColor(200, 0, 0));
  }

  // The banner shows while there is an error text and nothing is loading. It follows both
  // observables at once, so isVisible() is checked directly after each set().
  void errorBanner() {
    gallery::Window w(false, wrapTranslate());
    Obs<QString> error;
    Obs<bool> loading;
    int closed = 0;
    // The banner does not hide itself on a click; this callback clears the error, and that change
    // hides it.
    QWidget* banner = buildErrorBanner([&] { error.set(""); ++closed; }, error, loading, wrapTranslate());
    banner->setParent(w.root.get());
    w.root->show();
    QVERIFY(!banner->isVisible());
    error.set("Network error");
    QVERIFY(banner->isVisible());
    auto labels = banner->findChildren<QLabel*>();
    QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == "[[Network error]]"; }));
    loading.set(true);
    QVERIFY(!banner->isVisible());
    // The error text outlasts the loading phase, so there is still something to close.
    loading.set(false);
    banner->findChild<QToolButton*>()->click();
    QCOMPARE(closed, 1);
    QVERIFY(!banner->isVisible());
  }
};

QTEST_MAIN(TestMsgBox)
#include "tst_msgbox.moc"
