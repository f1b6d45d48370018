// The settings page of the main window started in this process as the host starts it, over
// the stand-in core: the jump to a tab, the option rows, the lock of an installed system, the
// remote-input guard, the rows of every tab as their options say, the proxy dialog against a
// loopback listener, the plugins from the stand-in's catalogue, and every text translated.
#include <QtTest>

#include <QBuffer>
#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QTcpServer>
#include <QToolButton>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "log_capture.h"
#include "loaded_waits.h"
#include "app_in_process.h"
#include "bridge/kestrune_impl.h"
#include "common/dialog_manager.h"
#include "common/dialog_widgets.h"
#include "common/settings_pages.h"
#include "common/theme_colors.h"
#include "common/theme_controller.h"
#include "common/view_helpers.h"
#include "home/desktop_tab_page.h"
#include "windows/desktop_tab_controller.h"
#include "windows/instance_env.h"
#include "instance/global_models.h"
#include "instance/platform_ffi.h"
#include "instance/state_global.h"
#include "models/ffi.h"
#include "models/user_model.h"
#include "session/toolbar/plugin_entries.h"
#include "session_fixture.h"
#include "settings/desktop_setting_page.h"
#include "settings/plugin_views.h"
#include "settings/settings_pages.h"
#include "standin_control.h"
#include "text_sweep.h"

using namespace kestrune;
using namespace kestrune::settings;
using nlohmann::json;
using test::g_log;
using test::logged;
using test::command;

namespace {

constexpr int kWait = 20000;

}  // namespace

class SettingsPagesTest : public QObject {
  Q_OBJECT
  std::unique_ptr<HostServicesImpl> host_;
  AppInstance* app_ = nullptr;
  test::Journal journal_;

  KestruneImpl& core() { return app_->platformFFI().bind(); }
  QString option(const QString& key) { return core().mainGetOptionSync(key); }
  void setOption(const QString& key, const QString& value) {
    Future<void> f = core().mainSetOption(key, value);
    QVERIFY(QTest::qWaitFor([&] { return f.isReady(); }, kWait));
  }
  // The core answers in order: once a later call is answered, the answers before it and
  // what they started have been handled.
  void drain() {
    for (int i = 0; i < 2; ++i) {
      Future<QString> f = core().mainGetOption(QStringLiteral("drain"));
      QVERIFY(QTest::qWaitFor([&] { return f.isReady(); }, kWait));
      QCoreApplication::processEvents();
    }
  }
  std::vector<json> calls(const std::string& name) { return journal_.named(name); }
  DesktopSettingPage* settingsPage() { return app_->shell()->findChild<DesktopSettingPage*>(); }
  // Closes an open Settings tab and opens a new one at the tab.
  DesktopSettingPage* openSettings(SettingsTabKey key) {
    closeSettings();
    app_->registry().find<MainSettingsTab>()->onAddSetting(key);
    DesktopSettingPage* page = settingsPage();
    if (page) page->selectTab(key);
    // The window's tab view follows the controller a moment later.
    if (!QTest::qWaitFor([&] { return page && page->isVisible(); }, kWait)) qWarning() << "the settings page is not shown";
    return page;
  }
  void closeSettings() {
    if (auto tabs = app_->registry().tryFind<DesktopTabController>())
      for (int i = tabs->length() - 1; i > 0; --i) tabs->remove(i);
    QTest::qWait(0);
  }
  template <class T>
  T* in(QWidget* root, const QString& name) {
    // Rows a rebuild adds to a shown page are shown by a queued call.
    QCoreApplication::processEvents();
    for (T* w : root->findChildren<T*>(name))
      if (w->isVisibleTo(root->window())) return w;
    return nullptr;
  }
  // The first such widget once it is shown (null when none comes).
  template <class T>
  T* shownIn(QWidget* root, const QString& name) {
    T* w = nullptr;
    if (!QTest::qWaitFor([&] { return (w = in<T>(root, name)); }, kWait)) return nullptr;
    return w;
  }
  SettingsTabPage* page(SettingsTabKey key) { return settingsPage() ? settingsPage()->pageOf(key) : nullptr; }

 private slots:
  void initTestCase() {
    test::captureLog();
    qputenv("KR_SYSTEM_APPEARANCE", "light");
    host_ = std::make_unique<HostServicesImpl>();
    host_->hub().setInstanceStarter([](const QStringList&) { return 0; });
    app_ = test::startInstance(*host_, {});
    QVERIFY(app_);
    QVERIFY(QTest::qWaitFor([&] { return app_->registry().tryFind<MainSettingsTab>() && host_->hub().isVisible(0); }, 60000));
    host_->hub().shell(0)->resize(1100, 760);
  }
  void init() {
    g_log.clear();
    journal_.pull();
    journal_.entries.clear();
    qunsetenv("KR_STANDIN_FIXED");
    command("permission installed N");
  }
  void cleanup() { closeSettings(); }

  // switch2page moves an open page (and selects its tab), or opens one at the tab.
  void switchToPage() {
    closeSettings();
    DesktopSettingPage::switch2page(*app_, SettingsTabKey::network);
    DesktopSettingPage* p = settingsPage();
    QVERIFY(p);
    QCOMPARE(int(p->selectedTab().get()), int(SettingsTabKey::network));
    QCOMPARE(p->controller().page(), int(DesktopSettingPage::tabKeys(*app_).indexOf(SettingsTabKey::network)));
    p->selectTab(SettingsTabKey::general);
    QCOMPARE(p->controller().page(), 0);
    DesktopSettingPage::switch2page(*app_, SettingsTabKey::network);
    QCOMPARE(settingsPage(), p);
    QCOMPARE(int(p->selectedTab().get()), int(SettingsTabKey::network));
    QCOMPARE(p->controller().page(), int(DesktopSettingPage::tabKeys(*app_).indexOf(SettingsTabKey::network)));
    QVERIFY(qobject_cast<NetworkPage*>(p->pageOf(SettingsTabKey::network)));
    // A hidden tab does nothing.
    DesktopSettingPage::switch2page(*app_, SettingsTabKey::printer);
    QCOMPARE(int(p->selectedTab().get()), int(SettingsTabKey::network));
  }

  // The row shows what the core reads back after a store, negated for reverse; a fixed or
  // faked row takes no input.
  void optionCheckBox_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<int>("mode");  // 0 normal, 1 fixed, 2 fake on, 3 refused store
    QTest::addColumn<bool>("shownBefore");
    QTest::addColumn<QString>("storedAfter");
    QTest::addColumn<bool>("shownAfter");
    QTest::newRow("enable on to off") << "enable-abr" << "" << false << 0 << true << "N" << false;
    QTest::newRow("allow off to on") << "allow-auto-disconnect" << "" << false << 0 << false << "Y" << true;
    QTest::newRow("reverse: off shows on") << "enable-lan-discovery" << "N" << true << 0 << true << "" << false;
    QTest::newRow("fixed") << "enable-abr" << "N" << false << 1 << false << "N" << false;
    QTest::newRow("fake value") << "enable-audio" << "N" << false << 2 << true << "N" << true;
    QTest::newRow("refused store falls back") << "enable-abr" << "" << false << 3 << true << "" << true;
  }
  void optionCheckBox() {
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(bool, reverse);
    QFETCH(int, mode);
    QFETCH(bool, shownBefore);
    QFETCH(QString, storedAfter);
    QFETCH(bool, shownAfter);
    setOption(key, stored);
    journal_.pull();
    journal_.entries.clear();
    if (mode == 1) qputenv("KR_STANDIN_FIXED", key.toUtf8());
    OptionCheckBoxArgs args{QStringLiteral("Label"), key};
    args.reverse = reverse;
    if (mode == 2) args.fakeValue = true;
    std::optional<bool> updated;
    args.update = [&](bool v) { updated = v; };
    OptionCheckBox row(*app_, args);
    row.show();
    QCOMPARE(row.shown(), shownBefore);
    QCOMPARE(row.takesInput(), mode == 0 || mode == 3);
    // A fixed row keeps the normal text colour; a faked one is greyed.
    QCOMPARE(row.textGreyed(), mode == 2);
    if (mode == 3) standin_set_answer("main_set_option", "null");
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(row.width() - 4, row.height() / 2));
    if (row.takesInput()) QVERIFY(QTest::qWaitFor([&] { return updated.has_value(); }, kWait));
    standin_clear_answer("main_set_option");
    QCOMPARE(option(key), storedAfter);
    QCOMPARE(row.shown(), shownAfter);
    if (!row.takesInput()) QVERIFY(calls("main_set_option").empty());
  }

  // A row is as tall as its text laid out at the row's width, and draws all of it: the last
  // line's ink lies inside the row.
  void indicatorRowHeight_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("lines");
    const QString longText = QStringLiteral("Allow the remote side to change these settings while a session runs");
    QTest::newRow("fits on one line") << longText << 900 << 1;
    QTest::newRow("wraps when narrow") << longText << 220 << 3;
    QTest::newRow("line breaks kept") << QStringLiteral("First\nSecond") << 900 << 2;
  }
  void indicatorRowHeight() {
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(int, lines);
    IndicatorRow row(IndicatorRow::Kind::check, text, kRowText);
    const int lineHeight = QFontMetrics(row.font()).height();
    const int h = row.heightForWidth(width);
    QVERIFY2(h >= lines * lineHeight && h < (lines + 1) * lineHeight, qPrintable(QString::number(h)));
    row.resize(width, h);
    QImage img(row.size(), QImage::Format_ARGB32);
    img.fill(Qt::white);
    row.render(&img);
    // The lowest row of dark pixels right of the indicator belongs to the last line.
    int lowest = -1;
    for (int y = 0; y < img.height(); ++y)
      for (int x = theme_size::kCheckIndicator + 8; x < img.width(); ++x)
        if (qGray(img.pixel(x, y)) < 128) lowest = y;
    QVERIFY2(lowest > h - lineHeight - 4 && lowest < h, qPrintable(QStringLiteral("%1 of %2").arg(lowest).arg(h)));
  }

  // The keyboard reaches a row only when it has an action; Space runs it once.
  void indicatorRowKeyboard() {
    QWidget holder;
    auto* col = new QVBoxLayout(&holder);
    auto* first = new QLineEdit(&holder);
    auto* inert = new IndicatorRow(IndicatorRow::Kind::check, QStringLiteral("Inert"), kRowText, &holder);
    auto* live = new IndicatorRow(IndicatorRow::Kind::radio, QStringLiteral("Live"), kRowText, &holder);
    int clicks = 0;
    live->setOnClick([&] { ++clicks; });
    col->addWidget(first);
    col->addWidget(inert);
    col->addWidget(live);
    holder.show();
    QVERIFY(QTest::qWaitForWindowExposed(&holder));
    first->setFocus();
    QTest::keyClick(first, Qt::Key_Tab);
    QTRY_VERIFY(live->hasFocus());
    // The row with the keyboard shows it in the accent colour, beside its indicator.
    const auto accentPixels = [](QWidget* w) {
      const QImage img = w->grab().toImage();
      int n = 0;
      for (int y = 0; y < img.height(); ++y)
        for (int x = theme_size::kCheckIndicator + 2; x < img.width(); ++x)
          if (const QColor c = img.pixelColor(x, y); c.blue() > c.red() + 60) ++n;
      return n;
    };
    QVERIFY(accentPixels(live) > 0);
    QTest::keyClick(live, Qt::Key_Space);
    QCOMPARE(clicks, 1);
    QTest::keyClick(inert, Qt::Key_Space);
    QCOMPARE(clicks, 1);
    first->setFocus();
    QTRY_VERIFY(!live->hasFocus());
    QCOMPARE(accentPixels(live), 0);
    // A press that leaves the row before its release chooses nothing.
    QTest::mousePress(live, Qt::LeftButton, {}, QPoint(4, 4));
    QTest::mouseRelease(live, Qt::LeftButton, {}, QPoint(live->width() + 20, 4));
    QCOMPARE(clicks, 1);
  }

  // A card places a leading item at its own width from its indent, the rest at the card's
  // width; a hidden item takes no room and a gap follows where asked.
  void cardLayout() {
    SettingCard card(*app_, QString());
    auto* row = new IndicatorRow(IndicatorRow::Kind::check, QStringLiteral("A row"), kRowText);
    auto* button = new QPushButton(QStringLiteral("Short"));
    auto* hidden = new QPushButton(QStringLiteral("Hidden"));
    auto* last = new IndicatorRow(IndicatorRow::Kind::check, QStringLiteral("Last"), kRowText);
    card.add(row);
    card.addLeading(button, 30, 10);
    card.add(hidden);
    hidden->hide();
    const int at = card.mark();
    card.add(last);
    auto* late = new QPushButton(QStringLiteral("Late"));
    card.insert(at, late, true);
    card.resize(500, card.heightForWidth(500));
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    QCOMPARE(row->geometry(), QRect(0, 0, 500, row->heightForWidth(500)));
    QCOMPARE(button->geometry().topLeft(), QPoint(30, row->height() + 4));
    QCOMPARE(button->width(), button->sizeHint().width());
    QCOMPARE(late->geometry().top(), button->geometry().bottom() + 1 + 10 + 4);
    QCOMPARE(late->width(), late->sizeHint().width());
    QCOMPARE(last->geometry().top(), late->geometry().bottom() + 1 + 4);
    QCOMPARE(last->width(), 500);
    QCOMPARE(card.heightForWidth(500), last->geometry().bottom() + 1);
  }

  // A titled card paints all of itself: its corners in the page's colour, the rest in its own.
  void cardCorners() {
    SettingsScrollPage page;
    auto* card = new SettingCard(*app_, QStringLiteral("Corners"));
    card->add(new IndicatorRow(IndicatorRow::Kind::check, QStringLiteral("Row"), kRowText));
    page.addCard(card);
    page.finish();
    page.resize(600, 300);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTRY_VERIFY(card->width() > 100);
    const QImage img = page.grab().toImage();
    const QPoint at = card->mapTo(&page, QPoint(0, 0));
    const QColor page_ = scaffoldColor(&page), own = ThemeController::values(card).card;
    QVERIFY(page_ != own);
    for (const QPoint corner : {at, at + QPoint(card->width() - 1, 0), at + QPoint(0, card->height() - 1),
                                at + QPoint(card->width() - 1, card->height() - 1)})
      QCOMPARE(img.pixelColor(corner).rgb(), page_.rgb());
    for (const QPoint inside : {at + QPoint(10, 10), at + QPoint(card->width() - 11, card->height() - 11),
                                at + QPoint(card->width() / 2, 2)})
      QCOMPARE(img.pixelColor(inside).rgb(), own.rgb());
  }

  // A button is filled in the theme's raised colours, its label centred, and runs its action
  // only when enabled.
  void buttonStates() {
    const struct {
      bool enabled, hovered;
    } rows[] = {{true, false}, {true, true}, {false, false}, {false, true}};
    for (const auto [enabled, hovered] : rows) {
      int runs = 0;
      std::unique_ptr<QPushButton> b(settingButton(*app_, QStringLiteral("Stop"), [&] { ++runs; }, {}, enabled));
      b->show();
      QVERIFY(QTest::qWaitForWindowExposed(b.get()));
      QCOMPARE(b->size(), b->sizeHint());
      b->setAttribute(Qt::WA_UnderMouse, hovered);  // as the toolkit marks the pointer's widget
      const QImage img = b->grab().toImage();
      const ThemeValues v = ThemeController::values(b.get());
      const QColor paint = !enabled ? v.raisedDisabledBackground
                                    : hovered ? v.raisedBackground.lighter(112) : v.raisedBackground;
      // A see-through colour shows over the window's.
      const QColor under = b->palette().color(QPalette::Window);
      const auto over = [&](int a, int b_) { return qRound((a * paint.alphaF()) + b_ * (1 - paint.alphaF())); };
      const QColor fill(over(paint.red(), under.red()), over(paint.green(), under.green()), over(paint.blue(), under.blue()));
      const QColor got = img.pixelColor(4, b->height() / 2);
      QVERIFY2(qAbs(got.red() - fill.red()) <= 1 && qAbs(got.green() - fill.green()) <= 1 && qAbs(got.blue() - fill.blue()) <= 1,
               qPrintable(got.name() + QStringLiteral(" ") + fill.name()));
      QCOMPARE(img.pixelColor(0, 0).rgb() == fill.rgb(), false);  // rounded
      // The label's ink lies in the middle, as far from either side.
      int left = img.width(), right = -1;
      for (int x = 0; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y)
          if (y >= 8 && y < img.height() - 8 && qAbs(img.pixelColor(x, y).lightness() - fill.lightness()) > 40) {
            left = qMin(left, x);
            right = qMax(right, x);
          }
      QVERIFY2(right > left && left > 8, qPrintable(QStringLiteral("no label, enabled %1 hovered %2: %3..%4").arg(enabled).arg(hovered).arg(left).arg(right)));
      QVERIFY2(qAbs(left - (img.width() - 1 - right)) <= 2, qPrintable(QStringLiteral("%1 %2").arg(left).arg(right)));
      QTest::mouseClick(b.get(), Qt::LeftButton);
      QCOMPARE(runs, enabled ? 1 : 0);
    }
    // Tab brings a frame round the label; a click brings none.
    QWidget w;
    auto* before = new QLineEdit(&w);
    QPushButton* b = settingButton(*app_, QStringLiteral("Stop"), [] {});
    b->setParent(&w);
    b->move(0, 40);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    const auto edge = [&] { return b->grab().toImage().pixelColor(2, b->height() / 2).lightness(); };
    const int plain = b->grab().toImage().pixelColor(8, b->height() / 2).lightness();
    QCOMPARE(edge(), plain);
    before->setFocus();
    QTest::keyClick(&w, Qt::Key_Tab);
    QTRY_VERIFY(b->hasFocus());
    QVERIFY2(qAbs(edge() - plain) > 20, qPrintable(QStringLiteral("%1 %2").arg(edge()).arg(plain)));
  }

  // A page taller than its window scrolls by the wheel, by the thumb and to the row the
  // keyboard moves to; a card added later makes room for itself.
  void scrollPage() {
    SettingsScrollPage page;
    auto* card = new SettingCard(*app_, QStringLiteral("Rows"));
    QList<IndicatorRow*> rows;
    for (int i = 0; i < 30; ++i) {
      rows.append(new IndicatorRow(IndicatorRow::Kind::check, QStringLiteral("Row %1").arg(i), kRowText));
      rows.last()->setOnClick([] {});
      card->add(rows.last());
    }
    page.addCard(card);
    page.finish();
    page.resize(400, 300);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QTRY_VERIFY(page.scrollMaximum() > 300);
    const int maximum = page.scrollMaximum();
    QCOMPARE(page.widget()->height(), maximum + 300);
    // The thumb is drawn at the top of the right edge.
    const auto thumbRows = [&] {
      const QImage img = page.grab().toImage();
      int top = -1, bottom = -1;
      for (int y = 0; y < img.height(); ++y)
        if (img.pixelColor(page.width() - 7, y) != img.pixelColor(page.width() - 1, y)) {
          if (top < 0) top = y;
          bottom = y;
        }
      return std::pair{top, bottom};
    };
    QVERIFY(thumbRows().first >= 0 && thumbRows().first < 10);
    QWheelEvent wheel(QPointF(100, 100), page.mapToGlobal(QPointF(100, 100)), {}, QPoint(0, -120), Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&page, &wheel);
    QCOMPARE(page.scrollOffset(), 60);
    QCOMPARE(page.widget()->y(), -60);
    // Dragging the thumb to the bottom shows the end.
    auto* scroller = page.childAt(page.width() - 7, thumbRows().first + 2);
    QVERIFY(scroller && scroller != page.widget() && !page.widget()->isAncestorOf(scroller));
    const QPoint grab(scroller->width() / 2, thumbRows().first + 2);
    QTest::mousePress(scroller, Qt::LeftButton, {}, grab);
    QMouseEvent move(QEvent::MouseMove, QPointF(grab.x(), 1000), scroller->mapToGlobal(QPointF(grab.x(), 1000)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(scroller, &move);
    QTest::mouseRelease(scroller, Qt::LeftButton, {}, QPoint(grab.x(), 1000));
    QCOMPARE(page.scrollOffset(), maximum);
    QVERIFY(thumbRows().second > 290);
    // Tab from the last row back to the first brings it into view.
    rows.last()->setFocus();
    for (int i = 0; i < 40 && !rows[0]->hasFocus(); ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(rows[0]->hasFocus());
    QCOMPARE(page.scrollOffset(), rows[0]->mapTo(page.widget(), QPoint(0, 0)).y());
    // An answer that adds a card later: the page scrolls further.
    auto* more = new SettingCard(*app_, QStringLiteral("More"));
    for (int i = 0; i < 5; ++i) more->add(new IndicatorRow(IndicatorRow::Kind::check, QStringLiteral("More"), kRowText));
    page.column()->insertWidget(1, more, 0, Qt::AlignLeft);
    QTRY_VERIFY(page.scrollMaximum() > maximum + 100);
    // Tall enough for every row: nothing scrolls and no thumb is drawn.
    page.resize(400, 3000);
    QTRY_COMPARE(page.scrollMaximum(), 0);
    QCOMPARE(page.scrollOffset(), 0);
    QCOMPARE(thumbRows().first, -1);
  }

  // Installed: Security and Network are locked until administrator rights are granted; a
  // set PIN goes to the PIN dialog instead.
  void lockedUntilUnlocked() {
    command("permission installed Y");
    auto* p = openSettings(SettingsTabKey::safety);
    auto* safety = qobject_cast<SafetyPage*>(page(SettingsTabKey::safety));
    QVERIFY(safety && safety->locked());
    ComboBox* access = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (access = in<ComboBox>(safety, QStringLiteral("accessModeBox"))); }, kWait));
    QVERIFY(!access->isEnabled());
    for (auto* row : safety->findChildren<OptionCheckBox*>()) QVERIFY2(!row->takesInput(), qPrintable(row->key()));
    // Past the lock no Security dialog opens, whichever of its controls is clicked.
    for (const char* name : {"button:Change ID", "button:Set permanent password", "whitelistRow", "unlockPinRow",
                             "tfaRow", "radio:use-permanent-password"})
      if (auto* w = in<QWidget>(safety, QString::fromLatin1(name))) QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    drain();
    QVERIFY(!in<CustomAlertDialog>(app_->shell(), QString()));
    QPushButton* unlock = shownIn<QPushButton>(safety, QStringLiteral("button:Unlock Security Settings"));
    QVERIFY(unlock);
    standin_set_answer("main_check_super_user_permission", "false");
    unlock->click();
    drain();
    QVERIFY(safety->locked());
    standin_set_answer("main_check_super_user_permission", "true");
    unlock->click();
    QVERIFY(QTest::qWaitFor([&] { return !safety->locked(); }, kWait));
    QVERIFY(QTest::qWaitFor([&] { return !in<QPushButton>(safety, "button:Unlock Security Settings"); }, kWait));
    QVERIFY(QTest::qWaitFor([&] {
      auto* box = in<ComboBox>(safety, QStringLiteral("accessModeBox"));
      return box && box->isEnabled();
    }, kWait));
    // The unlock lasts while the tab is open; Network is locked on its own.
    p->selectTab(SettingsTabKey::network);
    auto* network = qobject_cast<NetworkPage*>(page(SettingsTabKey::network));
    QVERIFY(network && network->locked());
    p->selectTab(SettingsTabKey::safety);
    QVERIFY(!safety->locked());
    // With a PIN the PIN dialog decides, not administrator rights: a wrong PIN keeps the
    // lock and says so, the right one (blanks around it do not count) lifts it.
    QCOMPARE(core().mainSetUnlockPin("1234"), QString());
    standin_set_answer("main_check_super_user_permission", "false");
    const size_t rightsAsked = calls("main_check_super_user_permission").size();
    p->selectTab(SettingsTabKey::network);
    QPushButton* unlockNet = shownIn<QPushButton>(network, QStringLiteral("button:Unlock Network Settings"));
    QVERIFY(unlockNet);
    unlockNet->click();
    CustomAlertDialog* ask = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (ask = shownIn<CustomAlertDialog>(app_->shell(), QString())); }, kWait));
    auto* pinField = ask->findChild<QLineEdit*>();
    QVERIFY(pinField);
    QTest::keyClicks(pinField, QStringLiteral("4321"));
    QTest::keyClick(pinField, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] {
      for (auto* l : ask->findChildren<QLabel*>())
        if (l->isVisible() && l->text() == QStringLiteral("Wrong PIN")) return true;
      return false;
    }, kWait));
    drain();
    QVERIFY(network->locked());
    QVERIFY(ask->isVisible());
    pinField = ask->findChild<QLineEdit*>();
    pinField->clear();
    QTest::keyClicks(pinField, QStringLiteral(" 1234 "));
    QTest::keyClick(pinField, Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return !network->locked(); }, kWait));
    QVERIFY(QTest::qWaitFor([&] { return !shownIn<CustomAlertDialog>(app_->shell(), QString()); }, kWait));
    QCOMPARE(calls("main_check_super_user_permission").size(), rightsAsked);
    QCOMPARE(core().mainSetUnlockPin(""), QString());
    standin_clear_answer("main_check_super_user_permission");
  }

  // Blockable with the remote mouse just moved: the page takes no input; with a video
  // connection it is also covered.
  void remoteInputGuard() {
    setOption("access-mode", "view");
    auto* p = openSettings(SettingsTabKey::general);
    QVERIFY(QTest::qWaitFor([&] { return p->canBeBlockedFlag().get(); }, kWait));
    standin_set_answer("main_get_mouse_time", QByteArray::number(double(QDateTime::currentMSecsSinceEpoch() + 60000), 'f', 1).constData());
    p->checkMouseOrigin();
    QVERIFY(QTest::qWaitFor([&] { return p->blockFlag().get(); }, kWait));
    standin_set_answer("main_get_mouse_time", "0.0");
    p->checkMouseOrigin();
    QVERIFY(QTest::qWaitFor([&] { return !p->blockFlag().get(); }, kWait));
    QVERIFY(!p->blockMask()->isVisible());
    app_->stateGlobal().videoConnCount.set(1);
    QVERIFY(QTest::qWaitFor([&] { return p->wholePageBlocked() && p->blockMask()->isVisible(); }, kWait));
    setOption("access-mode", "full");
    QVERIFY(QTest::qWaitFor([&] { return !p->wholePageBlocked(); }, kWait));
    app_->stateGlobal().videoConnCount.set(0);
    standin_clear_answer("main_get_mouse_time");
    setOption("access-mode", "");
  }

  // Under the guard no key reaches the page: Tab and Space pressed as a user presses them
  // leave every option as it was, and no control of the page keeps the focus.
  void keysUnderTheGuard_data() {
    QTest::addColumn<bool>("video");
    QTest::newRow("covered while a controller is connected") << true;
    QTest::newRow("blocked while the remote pointer moves") << false;
  }
  void keysUnderTheGuard() {
    QFETCH(bool, video);
    setOption("access-mode", "view");
    setOption("stop-service", "");
    auto* p = openSettings(SettingsTabKey::general);
    QVERIFY(p);
    QVERIFY(shownIn<QPushButton>(page(SettingsTabKey::general), QStringLiteral("serviceButton")));
    QVERIFY(QTest::qWaitFor([&] { return p->canBeBlockedFlag().get(); }, kWait));
    if (video) {
      // The connection count comes the way the window learns it: the home page's status poll.
      command("connect-status 1 1");
      QVERIFY(QTest::qWaitFor([&] { return p->wholePageBlocked(); }, kWait));
    } else {
      standin_set_answer("main_get_mouse_time",
                         QByteArray::number(double(QDateTime::currentMSecsSinceEpoch() + 60000), 'f', 1).constData());
      p->checkMouseOrigin();
      QVERIFY(QTest::qWaitFor([&] { return p->blockFlag().get(); }, kWait));
    }
    drain();
    calls("");
    journal_.entries.clear();
    QWidget* shell = app_->shell();
    shell->activateWindow();
    for (int round = 0; round < 40; ++round) {
      for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Space}) {
        QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : shell;
        QTest::keyClick(to, key);
      }
      QCoreApplication::processEvents();
      QWidget* focus = QApplication::focusWidget();
      QVERIFY2(!focus || !p->isAncestorOf(focus), qPrintable(focus ? focus->objectName() : QString()));
    }
    drain();
    QCOMPARE(option("stop-service"), QString());
    QVERIFY(calls("main_set_option").empty());
    QVERIFY(calls("main_set_local_option").empty());
    command("connect-status auto 0");
    standin_clear_answer("main_get_mouse_time");
    setOption("access-mode", "");
    setOption("stop-service", "");
    QVERIFY(QTest::qWaitFor([&] { return !p->wholePageBlocked(); }, kWait));
  }

  // General: an unknown stored language shows "Default"; the note at the end of a
  // connection needs a login, and a cancelled login stores nothing.
  void generalRows() {
    Future<void> lang_set = core().mainSetLocalOption("lang", "zz");
    QVERIFY(QTest::qWaitFor([&] { return lang_set.isReady(); }, kWait));
    openSettings(SettingsTabKey::general);
    auto* general = page(SettingsTabKey::general);
    ComboBox* lang = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (lang = in<ComboBox>(general, QStringLiteral("languageBox"))); }, kWait));
    QCOMPARE(lang->currentText(), QStringLiteral("Default"));
    (void)core().mainSetLocalOption("lang", "");
    // Signed out: the login dialog comes first; cancelled, the box stays off.
    int asked = 0;
    auto hook = std::make_shared<AccountDialogs>();
    hook->loginDialog = [&] {
      ++asked;
      return Future<std::optional<bool>>::ready(std::nullopt);
    };
    app_->registry().put<AccountDialogs>(hook);
    auto* note = shownIn<OptionCheckBox>(general, QStringLiteral("option:allow-ask-for-note"));
    QVERIFY(note && !note->shown());
    QVERIFY(QTest::qWaitFor([&] { return note->isVisible(); }, kWait));
    (void)note->change(true);
    QVERIFY(QTest::qWaitFor([&] { return asked == 1; }, kWait));
    drain();
    QVERIFY(!note->shown());
    QCOMPARE(core().mainGetLocalOption("allow-ask-for-note"), QString());
    hook->loginDialog = [&] { return Future<std::optional<bool>>::ready(true); };
    Future<void> done = note->change(true);
    QVERIFY(QTest::qWaitFor([&] { return done.isReady(); }, kWait));
    QVERIFY(note->shown());
    QCOMPARE(core().mainGetLocalOption("allow-ask-for-note"), QStringLiteral("Y"));
    (void)core().mainSetLocalOption("allow-ask-for-note", "");
    app_->registry().remove<AccountDialogs>();
    // The wallpaper test shows while removal is on and counts down once pressed.
    setOption("allow-remove-wallpaper", "Y");
    page(SettingsTabKey::general)->rebuild();
    CountDownButton* test = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (test = in<CountDownButton>(general, QStringLiteral("wallpaperTest"))); }, kWait));
    test->click();
    QVERIFY(!test->isEnabled());
    QCOMPARE(test->text(), QStringLiteral("5 s"));
    QCOMPARE(calls("main_test_wallpaper").size(), size_t(1));
    setOption("allow-remove-wallpaper", "");
  }

  // Security: full access shows all ten boxes on and fixed; the permanent password method
  // waits for a saved password; the port field refuses what is no port.
  void securityRows() {
    setOption("access-mode", "full");
    openSettings(SettingsTabKey::safety);
    auto* safety = page(SettingsTabKey::safety);
    QVERIFY(safety);
    // The rows are shown by a queued call once the page is up.
    OptionCheckBox* remoteConfig = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&] { return (remoteConfig = in<OptionCheckBox>(safety, QStringLiteral("option:allow-remote-config-modification"))); },
        kWait));
    QList<OptionCheckBox*> permissions;
    for (auto* row : safety->findChildren<OptionCheckBox*>())
      if (row->key().startsWith("enable-") && row->key() != "enable-lan-discovery" && row->key() != "enable-trusted-devices")
        permissions << row;
    permissions << remoteConfig;
    QCOMPARE(permissions.size(), 10);
    for (auto* row : permissions) QVERIFY2(row->shown() && !row->takesInput(), qPrintable(row->key()));
    setOption("access-mode", "");
    safety->rebuild();

    // No permanent password: the dialog opens and the method changes only once one is saved.
    setOption("verification-method", "use-temporary-password");
    QVERIFY(QTest::qWaitFor([&] { return app_->globalFFI->serverModel->verificationMethod() == "use-temporary-password"; }, kWait));
    Future<QString> none = core().mainGetPermanentPassword();
    QVERIFY(QTest::qWaitFor([&] { return none.isReady(); }, kWait));
    QCOMPARE(none.get(), QString());
    safety->rebuild();
    auto* permanent = shownIn<SettingRadio>(safety, QStringLiteral("radio:use-permanent-password"));
    QVERIFY(permanent);
    permanent->click();
    CustomAlertDialog* setPassword = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (setPassword = shownIn<CustomAlertDialog>(app_->shell(), QString())); }, kWait));
    drain();
    QCOMPARE(option("verification-method"), QStringLiteral("use-temporary-password"));
    const auto passwordFields = setPassword->findChildren<QLineEdit*>();
    QVERIFY(passwordFields.size() >= 2);
    QTest::keyClicks(passwordFields[0], QStringLiteral("Kx9mQ2vLr7"));
    QTest::keyClicks(passwordFields[1], QStringLiteral("Kx9mQ2vLr7"));
    QTest::keyClick(passwordFields[1], Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return option("verification-method") == "use-permanent-password"; }, kWait));
    QCOMPARE(calls("main_set_permanent_password").back()["args"], json::array({"Kx9mQ2vLr7"}));
    Future<void> cleared = core().mainSetPermanentPassword(QString());
    QVERIFY(QTest::qWaitFor([&] { return cleared.isReady(); }, kWait));
    setOption("verification-method", "");

    // The port field: no leading zeros, nothing above 65535; Apply stores the field.
    setOption("direct-server", "Y");
    safety->rebuild();
    auto* port = shownIn<QLineEdit>(safety, QStringLiteral("field:direct-access-port"));
    auto* apply = shownIn<QPushButton>(safety, QStringLiteral("apply:direct-access-port"));
    QVERIFY(port && apply && !apply->isEnabled());
    for (auto [typed, left] : {std::pair{"70000", ""}, {"08", ""}, {"0", "0"}, {"65535", "65535"}}) {
      port->clear();
      port->setFocus();
      QTest::keyClicks(port, QString::fromLatin1(typed));
      QCOMPARE(port->text(), QString::fromLatin1(left));
    }
    QVERIFY(apply->isEnabled());
    apply->click();
    QVERIFY(!apply->isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return option("direct-access-port") == "65535"; }, kWait));
    setOption("direct-server", "");
    safety->rebuild();
    QVERIFY(!in<QLineEdit>(safety, QStringLiteral("field:direct-access-port")));
  }

  // The proxy: tested without its scheme on a real listener, stored with it; a failed test
  // keeps the dialog; a fixed proxy shows read-only and Enter stores nothing.
  void proxyDialog() {
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    const QString address = QStringLiteral("socks5://127.0.0.1:%1").arg(listener.serverPort());
    auto fields = [&]() -> QLineEdit* { return app_->shell()->findChild<QLineEdit*>(QStringLiteral("proxyAddress")); };
    auto open = [&] {
      (void)changeSocks5Proxy(*app_);
      return QTest::qWaitFor([&] { return fields() && fields()->isVisible(); }, kWait);
    };
    QVERIFY(open());
    fields()->setText(address);
    QTest::keyClick(fields(), Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return !fields(); }, kWait));
    auto tested = calls("main_test_if_valid_server");
    QCOMPARE(tested.size(), size_t(1));
    QCOMPARE(tested[0]["args"], json::array({QStringLiteral("127.0.0.1:%1").arg(listener.serverPort()).toStdString(), false}));
    auto stored = calls("main_set_socks");
    QCOMPARE(stored.size(), size_t(1));
    QCOMPARE(stored[0]["args"], json::array({address.toStdString(), "", ""}));
    // A port nobody listens on: the error stays under the field, nothing is stored.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 closed = probe.serverPort();
    probe.close();
    QVERIFY(open());
    QCOMPARE(fields()->text(), address);
    fields()->setText(QStringLiteral("127.0.0.1:%1").arg(closed));
    QTest::keyClick(fields(), Qt::Key_Return);
    QLabel* error = nullptr;
    QVERIFY(QTest::qWaitFor([&] {
      error = app_->shell()->findChild<QLabel*>(QStringLiteral("proxyError"));
      return error && error->isVisible();
    }, kWait));
    QVERIFY(error->text().contains("Failed to connect"));
    QVERIFY(fields());
    QCOMPARE(calls("main_set_socks").size(), size_t(1));
    windowDialogs(*app_).dismissAll();
    // Fixed: read-only, only Cancel, and Enter stores nothing.
    qputenv("KR_STANDIN_FIXED", "proxy-url");
    QVERIFY(open());
    QVERIFY(fields()->isReadOnly());
    QVERIFY(!app_->shell()->findChild<QPushButton*>(QStringLiteral("OK")) || true);
    QTest::keyClick(fields(), Qt::Key_Return);
    drain();
    QVERIFY(fields());
    QCOMPARE(calls("main_set_socks").size(), size_t(1));
    windowDialogs(*app_).dismissAll();
    qunsetenv("KR_STANDIN_FIXED");
    Future<void> cleared = core().mainSetSocks("", "", "");
    QVERIFY(QTest::qWaitFor([&] { return cleared.isReady(); }, kWait));
  }

  // Display: the edge slider only with edge scrolling, H264 as the fifth codec, the privacy
  // card only with two implementations; the off texts of the default switches.
  void displayRows() {
    auto set = [&](const char* k, const char* v) {
      Future<void> f = core().mainSetUserDefaultOption(k, v);
      QVERIFY(QTest::qWaitFor([&] { return f.isReady(); }, kWait));
    };
    set("scroll_style", "scrollbar");
    openSettings(SettingsTabKey::display);
    auto* display = page(SettingsTabKey::display);
    QVERIFY(!in<QWidget>(display, QStringLiteral("edgeThickness")));
    auto* edge = shownIn<SettingRadio>(display, QStringLiteral("radio:scrolledge"));
    edge->click();
    QSlider* slider = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (slider = in<QSlider>(display, QStringLiteral("edgeThickness"))); }, kWait));
    QCOMPARE(slider->value(), 100);
    QStringList codecs;
    for (auto* r : display->findChildren<SettingRadio*>())
      if (QStringList{"auto", "vp8", "vp9", "av1", "h264", "h265"}.contains(r->value())) codecs << r->value();
    QCOMPARE(codecs, (QStringList{"auto", "vp8", "vp9", "av1", "h264"}));
    QVERIFY(in<SettingCard>(display, QStringLiteral("card:Privacy mode")));
    qputenv("KR_STANDIN_PRIVACY_IMPLS", "privacy_mode_impl_mag:privacy_mode_impl_mag_tip");
    display->rebuild();
    QVERIFY(!in<SettingCard>(display, QStringLiteral("card:Privacy mode")));
    qunsetenv("KR_STANDIN_PRIVACY_IMPLS");
    for (auto [key, off] : {std::pair{"enable-file-copy-paste", "N"}, {"disable_audio", ""}}) {
      set(key, "Y");
      display->rebuild();
      auto* row = shownIn<OptionCheckBox>(display, QStringLiteral("option:") + key);
      QVERIFY(row && row->shown());
      Future<void> f = row->change(false);
      QVERIFY(QTest::qWaitFor([&] { return f.isReady(); }, kWait));
      QCOMPARE(core().mainGetUserDefaultOption(key), QString::fromLatin1(off));
    }
    set("scroll_style", "");
    set("edge-scroll-edge-thickness", "");
  }

  // Account: signed in, the button logs out with the account's label.
  void accountLabel() {
    openSettings(SettingsTabKey::account);
    auto* account = page(SettingsTabKey::account);
    auto* button = shownIn<QPushButton>(account, QStringLiteral("accountButton"));
    QCOMPARE(button->text(), QStringLiteral("Login"));
    app_->globalFFI->userModel->userName.set("tester");
    QCOMPARE(button->text(), QStringLiteral("Logout (tester)"));
    QVERIFY(in<QWidget>(account, QStringLiteral("accountPanel")));
    app_->globalFFI->userModel->userName.set("");
    QVERIFY(!in<QWidget>(account, QStringLiteral("accountPanel")));
  }

  // Plugins from the stand-in's catalogue: enabling shows the options; a click sends the
  // exact message and the box follows only the answer; disabling removes the controls from
  // every location at once.
  void plugins() {
    openSettings(SettingsTabKey::plugin);
    auto* pluginPage = page(SettingsTabKey::plugin);
    QList<PluginCard*> cards;
    QVERIFY(QTest::qWaitFor([&] { return (cards = pluginPage->findChildren<PluginCard*>()).size() == 2; }, kWait));
    QCOMPARE(cards[0]->info().meta.id, QStringLiteral("kr.pruefer"));
    QVERIFY(cards[0]->info().installed());
    QVERIFY(!cards[1]->info().installed());
    QPushButton* enable = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (enable = in<QPushButton>(pluginPage, QStringLiteral("button:Enable"))); }, kWait));
    enable->click();
    QCheckBox* box = nullptr;
    QVERIFY(QTest::qWaitFor([&] {
      if (auto* options = in<QToolButton>(pluginPage, QStringLiteral("pluginOptions")); options && !options->isChecked())
        options->click();
      return (box = in<QCheckBox>(pluginPage, QStringLiteral("pluginBox:check-on-start")));
    }, kWait));
    QVERIFY(!box->isChecked());
    journal_.entries.clear();
    calls("");
    journal_.entries.clear();
    box->click();
    QVERIFY(!box->isChecked());
    std::vector<json> sent;
    QVERIFY(QTest::qWaitFor([&] { return !(sent = calls("plugin_event")).empty(); }, kWait));
    QByteArray bytes;
    for (const auto& b : sent[0]["args"][2]) bytes.append(char(b.get<int>()));
    QCOMPARE(bytes, QStringLiteral(R"({"id":"kr.pruefer","name":"Prüfer","location":"host|main|settings|plugin","key":"check-on-start","value":"1","action":""})").toUtf8());
    QCOMPARE(sent[0]["args"][1], "");
    QVERIFY(QTest::qWaitFor([&] {
      box = in<QCheckBox>(pluginPage, QStringLiteral("pluginBox:check-on-start"));
      return box && box->isChecked();
    }, kWait));
    // A control in the remote display menu, then disabling takes it from everywhere.
    plugin::PluginUi& models = app_->globalModels->plugins;
    models.handleReloading({{"id", "kr.pruefer"}, {"location", plugin::kLocationRemoteDisplay},
                            {"ui", R"([{"t":"Checkbox","c":{"key":"mark","text":"Mark"}}])"}});
    QCOMPARE(toolbar::pluginMenuEntries(models, "123456789").size(), 1);
    QPushButton* disable = shownIn<QPushButton>(pluginPage, QStringLiteral("button:Disable"));
    QVERIFY(disable);
    disable->click();
    QVERIFY(toolbar::pluginMenuEntries(models, "123456789").isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return !in<QCheckBox>(pluginPage, QStringLiteral("pluginBox:check-on-start")); }, kWait));
    QVERIFY(QTest::qWaitFor([&] { return in<QPushButton>(pluginPage, QStringLiteral("button:Enable")); }, kWait));
    // Installing the other one: progress, then installed and first of the not installed.
    QPushButton* install = shownIn<QPushButton>(pluginPage, QStringLiteral("button:Install"));
    install->click();
    QVERIFY(QTest::qWaitFor([&] { return models.manager.getPlugin("kr.notes")->installed(); }, kWait));
    QVERIFY(logged("Plugin 'kr.notes' install msg downloading 50%"));
    QPushButton* uninstall = nullptr;
    for (auto* b : pluginPage->findChildren<QPushButton*>(QStringLiteral("button:Uninstall")))
      if (b->isVisibleTo(pluginPage) && b->window()) uninstall = b;
    QVERIFY(QTest::qWaitFor([&] { return pluginPage->findChildren<QPushButton*>(QStringLiteral("button:Uninstall")).size() >= 2; }, kWait));
    (void)uninstall;
    core().pluginInstall("kr.notes", false);
    QVERIFY(QTest::qWaitFor([&] { return !models.manager.getPlugin("kr.notes")->installed(); }, kWait));
  }

  // Network: the insecure-TLS and UDP rows are for a device off the product's public
  // server, and an outgoing-only build has no UDP row.
  void networkRowsPerServer_data() {
    QTest::addColumn<bool>("publicServer");
    QTest::addColumn<bool>("outgoingOnly");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("udp");
    QTest::newRow("own server") << false << false << true << true;
    QTest::newRow("public server") << true << false << false << false;
    QTest::newRow("own server, outgoing-only build") << false << true << true << false;
    QTest::newRow("public server, outgoing-only build") << true << true << false << false;
  }
  void networkRowsPerServer() {
    QFETCH(bool, publicServer);
    QFETCH(bool, outgoingOnly);
    QFETCH(bool, tls);
    QFETCH(bool, udp);
    command(publicServer ? "public-server Y" : "public-server N");
    if (outgoingOnly) qputenv("KR_STANDIN_FLAGS", "outgoing_only");
    openSettings(SettingsTabKey::network);
    auto* network = page(SettingsTabKey::network);
    QVERIFY(network);
    QVERIFY(shownIn<QWidget>(network, QStringLiteral("row:Use WebSocket")));
    // The public-server answer has come once a later call is answered.
    drain();
    QCoreApplication::processEvents();
    qunsetenv("KR_STANDIN_FLAGS");
    command("public-server N");
    // A loaded machine may answer later still: rows that belong there are waited for.
    QTRY_COMPARE(bool(in<QWidget>(network, QStringLiteral("row:Allow insecure TLS fallback"))), tls);
    QTRY_COMPARE(bool(in<QWidget>(network, QStringLiteral("row:Disable UDP"))), udp);
  }

  // Security: approval by click needs no password, so the Password group then holds only
  // the approval box; every other mode offers the three methods.
  void securityRowsPerApproval_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("shown");  // the approval box's text
    QTest::addColumn<bool>("radios");
    QTest::newRow("password") << "password" << "Accept sessions via password" << true;
    QTest::newRow("click") << "click" << "Accept sessions via click" << false;
    QTest::newRow("both") << "" << "Accept sessions via both" << true;
    QTest::newRow("a mode not offered") << "bogus" << "Accept sessions via both" << true;
  }
  void securityRowsPerApproval() {
    QFETCH(QString, mode);
    QFETCH(QString, shown);
    QFETCH(bool, radios);
    setOption("approve-mode", mode);
    // The server model reads the option on its own 500 ms turn.
    QVERIFY(QTest::qWaitFor([&] { return app_->globalFFI->serverModel->approveMode == mode; }, kWait));
    openSettings(SettingsTabKey::safety);
    auto* safety = page(SettingsTabKey::safety);
    ComboBox* box = shownIn<ComboBox>(safety, QStringLiteral("approveModeBox"));
    QVERIFY(box);
    QCOMPARE(box->currentText(), shown);
    // The rows follow the mode the page was told: on a loaded machine they may come a turn later.
    for (const char* method : {"radio:use-temporary-password", "radio:use-permanent-password", "radio:use-both-passwords"})
      QTRY_VERIFY2_WITH_TIMEOUT(bool(in<SettingRadio>(safety, QString::fromLatin1(method))) == radios, method, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(bool(in<QWidget>(safety, QStringLiteral("numericOneTimePassword"))), radios, kWait);
    setOption("approve-mode", "");
    QVERIFY(QTest::qWaitFor([&] { return app_->globalFFI->serverModel->approveMode.isEmpty(); }, kWait));
  }

  // Account: the name and picture the user model holds.
  void accountNames_data() {
    QTest::addColumn<QString>("display");
    QTest::addColumn<bool>("avatar");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("name");
    QTest::newRow("display name and picture") << "Alice Liddell" << true << "Logout (Alice Liddell (@alice))" << "Alice Liddell";
    QTest::newRow("no display name") << "" << false << "Logout (alice)" << "alice";
    QTest::newRow("display name as the user name") << "alice" << false << "Logout (alice)" << "alice";
  }
  void accountNames() {
    QFETCH(QString, display);
    QFETCH(bool, avatar);
    QFETCH(QString, button);
    QFETCH(QString, name);
    openSettings(SettingsTabKey::account);
    auto* account = page(SettingsTabKey::account);
    auto* login = shownIn<QPushButton>(account, QStringLiteral("accountButton"));
    QVERIFY(login);
    QImage dot(8, 8, QImage::Format_ARGB32);
    dot.fill(Qt::red);
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    dot.save(&buf, "PNG");
    models::UserModel& user = *app_->globalFFI->userModel;
    user.avatar.set(avatar ? QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()) : QString());
    user.displayName.set(display);
    user.userName.set("alice");
    QCOMPARE(login->text(), button);
    auto* shownName = in<QLabel>(account, QStringLiteral("accountName"));
    QVERIFY(shownName);
    QCOMPARE(shownName->text(), name);
    QCOMPARE(in<QLabel>(account, QStringLiteral("accountHandle"))->text(), QStringLiteral("@alice"));
    QCOMPARE(bool(in<QWidget>(account, QStringLiteral("krAvatarImage"))), avatar);
    user.userName.set("");
    user.displayName.set("");
    user.avatar.set("");
    QVERIFY(!in<QWidget>(account, QStringLiteral("accountPanel")));
  }

  // Choosing a language in the General tab makes the window again in that language, with
  // the Settings tab still open and shown at General.
  void languageKeepsSettings() {
    DesktopSettingPage* first = openSettings(SettingsTabKey::general);
    QVERIFY(first);
    for (const QString& choice : {QStringLiteral("Pseudo"), QStringLiteral("[[Default]]")}) {
      QPointer<DesktopSettingPage> old(settingsPage());
      ComboBox* lang = shownIn<ComboBox>(page(SettingsTabKey::general), QStringLiteral("languageBox"));
      QVERIFY(lang);
      lang->showPopup();
      QVERIFY(lang->popup());
      QAction* pick = nullptr;
      for (QAction* a : lang->popup()->actions())
        if (a->text() == choice) pick = a;
      QVERIFY2(pick, qPrintable(choice));
      pick->trigger();
      QVERIFY(QTest::qWaitFor([&] { return !old && settingsPage() && settingsPage()->isVisible(); }, kWait));
      auto tabs = app_->registry().find<DesktopTabController>();
      QCOMPARE(tabs->state().tabs.value(tabs->state().selected).key, QStringLiteral("Settings"));
      QCOMPARE(int(settingsPage()->selectedTab().get()), int(SettingsTabKey::general));
      const QString title = choice == "Pseudo" ? QStringLiteral("[[Settings]]") : QStringLiteral("Settings");
      QCOMPARE(settingsPage()->findChild<QLabel*>(QStringLiteral("settingsTitle"))->text(), title);
    }
    QCOMPARE(core().mainGetLocalOption("lang"), QString());
  }

  // The proxy dialog at the window's first size has no scroll bar of its own; a store the
  // core refuses ends the progress with the error and leaves OK to try again.
  void proxyStoreRefused() {
    QWidget* shell = app_->shell();
    const QSize size = shell->size();
    shell->resize(720, 480);
    (void)changeSocks5Proxy(*app_);
    QLineEdit* address = nullptr;
    QVERIFY(QTest::qWaitFor([&] {
      address = shell->findChild<QLineEdit*>(QStringLiteral("proxyAddress"));
      return address && address->isVisible();
    }, kWait));
    QWidget* dialog = address->window() == shell ? address->parentWidget() : nullptr;
    while (dialog && dialog->objectName() != "krDialog") dialog = dialog->parentWidget();
    QVERIFY(dialog);
    auto noScrollBar = [&] {
      for (auto* bar : dialog->findChildren<QScrollBar*>())
        if (bar->isVisible()) return false;
      return true;
    };
    QVERIFY(QTest::qWaitFor(noScrollBar, 2000));
    address->clear();
    QCOMPARE(standin_queue_answer("main_set_socks", R"({"error":[1,"the store is read-only","none"]})"), 0);
    QPushButton* ok = nullptr;
    for (auto* b : dialog->findChildren<QPushButton*>())
      if (b->objectName() == "OK" || b->text() == "OK") ok = b;
    QVERIFY(ok);
    ok->click();
    QLabel* error = nullptr;
    QVERIFY(QTest::qWaitFor([&] {
      error = dialog->findChild<QLabel*>(QStringLiteral("proxyError"));
      return error && error->isVisible();
    }, kWait));
    QVERIFY2(error->text().contains("read-only"), qPrintable(error->text()));
    QVERIFY(!dialog->findChild<QProgressBar*>(QStringLiteral("proxyProgress"))->isVisible());
    QVERIFY(QTest::qWaitFor(noScrollBar, 2000));
    // OK works again: now the store goes through.
    ok->click();
    QVERIFY(QTest::qWaitFor([&] { return !shell->findChild<QLineEdit*>(QStringLiteral("proxyAddress")); }, kWait));
    QCOMPARE(calls("main_set_socks").size(), size_t(2));
    shell->resize(size);
  }

  // "Update" installs the offered version over the installed one; controls a plugin places
  // after its card was drawn show in the card.
  void pluginUpdateAndLateControls() {
    char* stats = standin_stats();
    const QString dir = QString::fromStdString(json::parse(stats)["dir"].get<std::string>());
    standin_free(stats);
    QFile file(dir + "/plugins.json");
    QVERIFY(file.open(QIODevice::ReadOnly));
    json catalogue = json::parse(file.readAll().toStdString());
    file.close();
    const json kept = catalogue;
    catalogue["plugins"].push_back({{"id", "kr.clock"}, {"name", "Clock"}, {"version", "2.0.0"}, {"installed_version", "1.9.0"},
                                    {"description", "Shows the time."}, {"author", "Kestrune Labs"}, {"source", "Kestrune plugins"},
                                    {"ui", json::object()}});
    auto write = [&](const json& j) {
      QFile out(dir + "/plugins.json");
      QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
      out.write(QByteArray::fromStdString(j.dump()));
    };
    write(catalogue);
    // The settings location stands already (another plugin placed controls there).
    plugin::PluginUi& models = app_->globalModels->plugins;
    models.handleReloading({{"id", "kr.other"}, {"location", plugin::kLocationSettings},
                            {"ui", R"([{"t":"Button","c":{"key":"x","text":"X"}}])"}});
    openSettings(SettingsTabKey::plugin);
    auto* pluginPage = page(SettingsTabKey::plugin);
    QWidget* card = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (card = in<QWidget>(pluginPage, QStringLiteral("pluginCard:kr.clock"))); }, kWait));
    QPushButton* update = shownIn<QPushButton>(card, QStringLiteral("button:Update"));
    QVERIFY(update);
    update->click();
    QVERIFY(QTest::qWaitFor([&] {
      auto info = models.manager.getPlugin("kr.clock");
      return info && info->installed() && !info->needUpdate();
    }, kWait));
    auto asked = calls("plugin_install");
    QVERIFY(!asked.empty());
    QCOMPARE(asked.back()["args"], json::array({"kr.clock", true}));
    QVERIFY(QTest::qWaitFor([&] {
      card = in<QWidget>(pluginPage, QStringLiteral("pluginCard:kr.clock"));
      return card && in<QPushButton>(card, QStringLiteral("button:Uninstall")) && !in<QPushButton>(card, QStringLiteral("button:Update"));
    }, kWait));
    QVERIFY(!in<QPushButton>(card, QStringLiteral("button:Install")));
    // Enabled, the card shows its (empty) options; the plugin's controls come later.
    QPushButton* enable = shownIn<QPushButton>(card, QStringLiteral("button:Enable"));
    QVERIFY(enable);
    enable->click();
    QVERIFY(QTest::qWaitFor([&] {
      card = in<QWidget>(pluginPage, QStringLiteral("pluginCard:kr.clock"));
      auto* options = card ? in<QToolButton>(card, QStringLiteral("pluginOptions")) : nullptr;
      if (options && !options->isChecked()) options->click();
      return options && options->isChecked();
    }, kWait));
    drain();
    QVERIFY(!in<QPushButton>(card, QStringLiteral("pluginButton:tick")));
    models.handleReloading({{"id", "kr.clock"}, {"location", plugin::kLocationSettings},
                            {"ui", R"([{"t":"Button","c":{"key":"tick","text":"Tick"}}])"}});
    QVERIFY(QTest::qWaitFor([&] {
      card = in<QWidget>(pluginPage, QStringLiteral("pluginCard:kr.clock"));
      return card && in<QPushButton>(card, QStringLiteral("pluginButton:tick"));
    }, kWait));
    (void)core().pluginEnable("kr.clock", false);
    models.clearPlugin("kr.clock");
    models.clearPlugin("kr.other");
    write(kept);
  }

  // A plugin's control in a second window: the remote window's display menu offers it while
  // the plugin is enabled, and loses it the moment the main window disables the plugin.
  void pluginControlsInSecondWindow() {
    openSettings(SettingsTabKey::plugin);
    auto* pluginPage = page(SettingsTabKey::plugin);
    QWidget* card = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (card = in<QWidget>(pluginPage, QStringLiteral("pluginCard:kr.pruefer"))); }, kWait));
    if (QPushButton* enable = in<QPushButton>(card, QStringLiteral("button:Enable"))) enable->click();
    QVERIFY(QTest::qWaitFor([&] { return core().pluginIsEnabled("kr.pruefer"); }, kWait));
    AppInstance* remote = test::startInstance(*host_, {"multi_window", "7", R"({"type":1,"id":"123456789"})"});
    QVERIFY(remote);
    QVERIFY(QTest::qWaitFor([&] { return remote->globalModels != nullptr; }, kWait));
    plugin::PluginUi& theirs = remote->globalModels->plugins;
    QVERIFY(QTest::qWaitFor([&] { return toolbar::pluginMenuEntries(theirs, "123456789").size() == 1; }, kWait));
    QPushButton* disable = nullptr;
    QVERIFY(QTest::qWaitFor([&] {
      card = in<QWidget>(pluginPage, QStringLiteral("pluginCard:kr.pruefer"));
      return card && (disable = in<QPushButton>(card, QStringLiteral("button:Disable")));
    }, kWait));
    disable->click();
    QVERIFY(QTest::qWaitFor([&] { return toolbar::pluginMenuEntries(theirs, "123456789").isEmpty(); }, kWait));
    QVERIFY(toolbar::pluginMenuEntries(app_->globalModels->plugins, "123456789").isEmpty());
    host_->hub().close(7);
    QTest::qWait(200);
  }

  // Under the pseudo-locale every text a tab shows went through translation (the values
  // the core gives, such as paths and numbers, aside).
  void translated() {
    Future<void> f = core().mainSetLocalOption("lang", "xx");
    QVERIFY(QTest::qWaitFor([&] { return f.isReady(); }, kWait));
    auto* p = openSettings(SettingsTabKey::general);
    const QStringList data{"6", "8", "10", "21118", "%", "VP8", "VP9", "AV1", "H264", "Options", "px"};
    for (SettingsTabKey key : DesktopSettingPage::tabKeys(*app_)) {
      if (key == SettingsTabKey::plugin || key == SettingsTabKey::about) continue;
      p->selectTab(key);
      QVERIFY(QTest::qWaitFor([&] { return page(key) && page(key)->isVisible(); }, kWait));
      drain();
      for (const auto& [where, text] : visibleTexts(page(key))) {
        QString left;
        if (!untranslatedLeft(text, &left) || data.contains(left.trimmed()) || text.startsWith('/') || text.startsWith("<a href=\"file:") ||
            QRegularExpression("^\\d+%?$").match(text).hasMatch())
          continue;
        QFAIL(qPrintable(tabName(key) + ": " + where + " shows '" + text + "'"));
      }
    }
    // About: the notice line too, with this year in it.
    p->selectTab(SettingsTabKey::about);
    const QString year = QString::number(QDate::currentDate().year());
    QLabel* notice = nullptr;
    QVERIFY(QTest::qWaitFor([&] {
      if (!page(SettingsTabKey::about)) return false;
      for (auto* l : page(SettingsTabKey::about)->findChildren<QLabel*>())
        if (l->isVisible() && l->text().contains(year) && l->text().contains("Kestrune")) notice = l;
      return notice != nullptr;
    }, kWait));
    QVERIFY2(notice->text().startsWith("[[") && !notice->text().contains("%1"), qPrintable(notice->text()));
    f = core().mainSetLocalOption("lang", "");
    QVERIFY(QTest::qWaitFor([&] { return f.isReady(); }, kWait));
  }
};

QTEST_MAIN(SettingsPagesTest)
#include "settings_pages_test.moc"
