#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabBar>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QVariantAnimation>
#include <QStyle>
#include <QHeaderView>
#include <QtTest>
#include <cmath>

#include "common/dialog_manager.h"
#include "common/theme_controller.h"

using namespace kestrune;

namespace {

// One window's side of the core and the host: what it stored, told and sent.
struct FakeWindowEnv {
  QMap<QString, QString> localOptions;
  QStringList calls;  // in order: "set theme=<v>", "change <name>", "host <name>"
  bool main = false;
  bool custom = false;
  bool systemDark = false;
  std::function<void(bool)> systemChanged;

  ThemeEnv env() {
    ThemeEnv e;
    e.getLocalOption = [this](const QString& k) { return localOptions.value(k); };
    e.setLocalOption = [this](const QString& k, const QString& v) {
      localOptions[k] = v;
      calls << "set " + k + "=" + v;
      return Future<void>::ready();
    };
    e.changeTheme = [this](const QString& n) {
      calls << "change " + n;
      return Future<void>::ready();
    };
    e.setWindowTheme = [this](const QString& n) {
      calls << "host " + n;
      return Future<void>::ready();
    };
    e.isMainWindow = [this] { return main; };
    e.isCustomClient = [this] { return custom; };
    e.systemIsDark = [this] { return systemDark; };
    e.onSystemChanged = [this](QObject*, std::function<void(bool)> fn) { systemChanged = std::move(fn); };
    return e;
  }
};

QRgb pixel(QWidget& w, QPoint at) { return w.grab().toImage().pixel(at); }

// A view of the product's own that paints with a named colour of its window.
class HighlightRow : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), ThemeController::color(this).highlight);
  }
};

// A 300 by 200 window of the light or the dark mode with its theme attached, not shown yet.
struct ThemedWindow {
  explicit ThemedWindow(bool dark) : e(inMode(dark)), t(e.env()) {
    root.resize(300, 200);
    t.attach(&root);
  }
  static FakeWindowEnv inMode(bool dark) {
    FakeWindowEnv env;
    env.systemDark = dark;
    return env;
  }
  FakeWindowEnv e;
  QWidget root;
  ThemeController t;
};

// Pixels of an image part, by how they stand against a colour.
struct PixelCount {
  int near = 0;   // within `tolerance` of the colour
  int far = 0;    // further than `contrast` from it
};
int colorDistance(QColor a, QColor b) {
  return qMax(qAbs(a.red() - b.red()), qMax(qAbs(a.green() - b.green()), qAbs(a.blue() - b.blue())));
}
PixelCount countPixels(const QImage& img, const QRect& r, QColor c, int tolerance = 24, int contrast = 60) {
  PixelCount n;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const int d = colorDistance(QColor::fromRgb(img.pixel(x, y)), c);
      if (d <= tolerance) ++n.near;
      if (d > contrast) ++n.far;
    }
  return n;
}
int differingPixels(const QImage& a, const QRect& ra, const QImage& b, const QRect& rb) {
  int n = 0;
  for (int y = 0; y < qMin(ra.height(), rb.height()); ++y)
    for (int x = 0; x < qMin(ra.width(), rb.width()); ++x)
      if (colorDistance(QColor::fromRgb(a.pixel(ra.x() + x, ra.y() + y)), QColor::fromRgb(b.pixel(rb.x() + x, rb.y() + y))) > 40)
        ++n;
  return n;
}

// Where a check box or radio button draws its indicator, in the root's coordinates.
QRect indicatorRect(QAbstractButton* b, QWidget* root) {
  QStyleOptionButton opt;
  opt.initFrom(b);
  opt.text = b->text();
  auto* box = qobject_cast<QCheckBox*>(b);
  opt.state |= box && box->checkState() == Qt::PartiallyChecked ? QStyle::State_NoChange
               : b->isChecked()                                 ? QStyle::State_On
                                                                : QStyle::State_Off;
  const bool radio = qobject_cast<QRadioButton*>(b) != nullptr;
  const QRect r = b->style()->subElementRect(radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &opt, b);
  return QRect(b->mapTo(root, r.topLeft()), r.size());
}

// Relative luminance and contrast ratio as used for readable text.
double luminance(QColor c) {
  auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
}
double contrast(QColor a, QColor b) {
  const double la = luminance(a), lb = luminance(b);
  return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}
// The colour most of the part is painted in, and the one standing out most against it.
struct Look {
  QColor background;
  QColor ink;
};
Look lookOf(const QImage& img, const QRect& r) {
  QHash<QRgb, int> seen;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) ++seen[img.pixel(x, y) | 0xFF000000];
  QRgb most = 0;
  int n = -1;
  for (auto it = seen.cbegin(); it != seen.cend(); ++it)
    if (it.value() > n) most = it.key(), n = it.value();
  Look l{QColor::fromRgb(most), QColor::fromRgb(most)};
  for (auto it = seen.cbegin(); it != seen.cend(); ++it)
    if (contrast(QColor::fromRgb(it.key()), l.background) > contrast(l.ink, l.background)) l.ink = QColor::fromRgb(it.key());
  return l;
}

}  // namespace

class TestTheme : public QObject {
  Q_OBJECT
 private slots:
  void themeEventChangesThatWindowOnly() {
    FakeWindowEnv mainEnv, subEnv;
    mainEnv.main = true;
    QWidget mainRoot, subRoot;
    mainRoot.resize(200, 100);
    subRoot.resize(200, 100);
    auto* subChild = new QLabel("x", &subRoot);
    ThemeController mainTheme(mainEnv.env()), subTheme(subEnv.env());
    mainTheme.attach(&mainRoot);
    subTheme.attach(&subRoot);
    QVERIFY(!mainTheme.isDark() && !subTheme.isDark());
    QCOMPARE(pixel(subRoot, {190, 90}), 0xFFFFFFFFu);

    QSignalSpy spy(&subTheme, &ThemeController::darkChanged);
    subTheme.onThemeEvent(QStringLiteral("dark"));
    QVERIFY(subTheme.isDark());
    QCOMPARE(spy.count(), 1);
    QVERIFY(!mainTheme.isDark());
    QVERIFY(subEnv.calls.isEmpty());  // a sub-window stores and tells nothing
    QVERIFY(subEnv.localOptions.isEmpty());
    // Its own pixels, colours and widgets follow; the other window's do not.
    QCOMPARE(pixel(subRoot, {190, 90}), 0xFF18191Eu);
    QCOMPARE(pixel(mainRoot, {190, 90}), 0xFFFFFFFFu);
    QCOMPARE(ThemeController::of(subChild), &subTheme);
    QCOMPARE(ThemeController::color(subChild), ColorThemeExtension::dark());
    QCOMPARE(ThemeController::tabbar(subChild), TabbarTheme::dark());
    QCOMPARE(mainRoot.palette().color(QPalette::Window), QColor(Qt::white));
    QVERIFY(mainRoot.styleSheet() != subRoot.styleSheet());
    // Nothing application-wide was touched; each window has its own style.
    QVERIFY(qApp->styleSheet().isEmpty());
    QVERIFY(subRoot.style() != mainRoot.style());
    QCOMPARE(subChild->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, subChild), 1500);

    subTheme.onThemeEvent(std::nullopt);  // no member: nothing happens
    QVERIFY(subTheme.isDark());
    subTheme.onThemeEvent(QStringLiteral("light"));
    QVERIFY(!subTheme.isDark());
    subEnv.systemDark = true;
    subTheme.onThemeEvent(QStringLiteral("system"));
    QVERIFY(subTheme.isDark());
    QVERIFY(subEnv.calls.isEmpty());
  }

  void mainWindowStoresThenTellsThenSendsToTheFrame() {
    FakeWindowEnv e;
    e.main = true;
    QWidget root;
    ThemeController t(e.env());
    t.attach(&root);
    t.changeDarkMode(ThemeMode::Dark);
    QVERIFY(t.isDark());
    QCOMPARE(e.calls, (QStringList{"set theme=dark", "change dark", "host dark"}));
    e.calls.clear();
    t.changeDarkMode(ThemeMode::System);
    QCOMPARE(e.calls, (QStringList{"set theme=", "change system"}));  // system: nothing to the frame
    QVERIFY(!t.isDark());
    QCOMPARE(t.getThemeModePreference(), ThemeMode::System);
  }

  void customClientStoresSystem() {
    FakeWindowEnv e;
    e.main = true;
    e.custom = true;
    ThemeController t(e.env());
    t.changeDarkMode(ThemeMode::System);
    QCOMPARE(e.localOptions.value("theme"), QStringLiteral("system"));
    QCOMPARE(t.getThemeModePreference(), ThemeMode::System);
  }

  void preferenceAndStartMode() {
    FakeWindowEnv e;
    e.localOptions["theme"] = "Dark";  // not exactly "dark": follows the system
    e.systemDark = true;
    ThemeController t(e.env());
    QCOMPARE(t.getThemeModePreference(), ThemeMode::System);
    QCOMPARE(t.currentThemeMode(), ThemeMode::Dark);
    QVERIFY(t.isDark());
    e.localOptions["theme"] = "light";
    QCOMPARE(t.currentThemeMode(), ThemeMode::Light);
    e.calls.clear();
    t.updateSystemWindowTheme();
    QCOMPARE(e.calls, QStringList{"host light"});
    e.localOptions["theme"] = "";
    e.calls.clear();
    t.updateSystemWindowTheme();
    QVERIFY(e.calls.isEmpty());
  }

  void mainFollowsTheSystemOnlyWhenAsked() {
    FakeWindowEnv e;
    e.main = true;
    QWidget root;
    ThemeController t(e.env());
    t.attach(&root);
    QVERIFY(e.systemChanged);
    e.systemChanged(true);
    QVERIFY(t.isDark());
    QCOMPARE(e.calls, QStringList{"change dark"});  // nothing stored
    e.localOptions["theme"] = "light";
    t.changeDarkMode(ThemeMode::Light);
    e.calls.clear();
    e.systemChanged(true);
    QVERIFY(!t.isDark());
    QVERIFY(e.calls.isEmpty());
    // A sub-window waits for the main window's event instead.
    FakeWindowEnv s;
    ThemeController sub(s.env());
    s.systemChanged(true);
    QVERIFY(!sub.isDark());
  }

  void shownWindowMovesItsColoursToTheNewMode() {
    FakeWindowEnv e;
    e.main = true;
    QWidget root;
    root.resize(200, 100);
    auto* row = new HighlightRow(&root);
    row->setGeometry(0, 0, 50, 20);
    ThemeController t(e.env());
    t.attach(&root);
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    QCOMPARE(t.colors(), ColorThemeExtension::light());
    QSignalSpy steps(&t, &ThemeController::colorsChanged);

    t.setTransitionDuration(60000);  // held still below; the clock is not part of the test
    t.changeDarkMode(ThemeMode::Dark);
    // The mode changes at once; the named colours follow over the transition.
    QVERIFY(t.isDark());
    QVERIFY(t.isTransitioning());
    auto* anim = t.findChild<QVariantAnimation*>();
    QVERIFY(anim);
    QCOMPARE(anim->easingCurve().type(), QEasingCurve::Linear);
    anim->pause();
    anim->setCurrentTime(30000);
    const auto mid = ColorThemeExtension::light().lerp(ColorThemeExtension::dark(), 0.5);
    QCOMPARE(t.colors(), mid);
    QCOMPARE(ThemeController::color(row), mid);
    QCOMPARE(t.tabbarColors(), TabbarTheme::light().lerp(TabbarTheme::dark(), 0.5));
    QCOMPARE(t.colors().highlight, QColor(0x92, 0x92, 0x92));  // 0xE5 and 0x3F meet halfway
    QCOMPARE(QColor(pixel(root, {10, 10})), mid.highlight);    // and the view paints it
    QVERIFY(steps.count() >= 1);

    // Back to light half-way through: it starts from what is on screen, no jump.
    anim->resume();
    t.setTransitionDuration(150);
    t.changeDarkMode(ThemeMode::Light);
    QVERIFY(!t.isDark());
    QCOMPARE(t.colors(), mid);
    QTRY_VERIFY_WITH_TIMEOUT(!t.isTransitioning(), 60000);
    QCOMPARE(t.colors(), ColorThemeExtension::light());
    QCOMPARE(t.tabbarColors(), TabbarTheme::light());

    // A full change at the ordinary pace ends exactly on the new mode's colours.
    t.setTransitionDuration(ThemeController::kTransitionMs);
    steps.clear();
    t.changeDarkMode(ThemeMode::Dark);
    QTRY_VERIFY_WITH_TIMEOUT(!t.isTransitioning(), 60000);
    QCOMPARE(t.colors(), ColorThemeExtension::dark());
    QCOMPARE(t.tabbarColors(), TabbarTheme::dark());
    QCOMPARE(QColor(pixel(root, {10, 10})), ColorThemeExtension::dark().highlight);
    QVERIFY(steps.count() >= 1);
  }

  // A follower restyles when its colours can change: joining a window, a window of another
  // mode, or the window changing mode; shows and moves inside one window apply nothing.
  void followerAppliesWhenItsColoursChange() {
    FakeWindowEnv lightEnv, darkEnv;
    QWidget lightRoot, darkRoot;
    lightRoot.resize(200, 100);
    darkRoot.resize(200, 100);
    ThemeController light(lightEnv.env()), dark(darkEnv.env());
    light.attach(&lightRoot);
    dark.attach(&darkRoot);
    dark.onThemeEvent(QStringLiteral("dark"));
    auto* holder = new QWidget(&lightRoot);
    auto* w = new QWidget();
    QStringList seen;
    followThemeColors(w, [&] { seen << (ThemeController::values(w).isDark ? "dark" : "light"); });
    QCOMPARE(seen, QStringList{"light"});  // no window yet: the light defaults
    w->setParent(&lightRoot);
    lightRoot.show();
    w->show();
    w->hide();
    w->show();
    w->setParent(holder);
    w->show();
    QCOMPARE(seen, (QStringList{"light", "light"}));  // once more for joining the window
    w->setParent(&darkRoot);
    QCOMPARE(seen, (QStringList{"light", "light", "dark"}));
    dark.onThemeEvent(QStringLiteral("light"));
    QVERIFY(QTest::qWaitFor([&] { return seen.size() >= 4; }, 5000));
    QCOMPARE(seen.last(), QStringLiteral("light"));
    const qsizetype applied = seen.size();
    w->show();
    QCOMPARE(seen.size(), applied);
  }

  void hiddenWindowTakesTheColoursAtOnce() {
    FakeWindowEnv e;
    QWidget root;
    ThemeController t(e.env());
    t.attach(&root);
    t.changeDarkMode(ThemeMode::Dark);
    QVERIFY(!t.isTransitioning());
    QCOMPARE(t.colors(), ColorThemeExtension::dark());
  }

  // Check boxes and radio buttons under the window's theme: the box shows against the
  // background, checked looks different from unchecked, and the mark is in the accent colour.
  void togglesDrawTheirIndicators_data() {
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("radio");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("partial");  // the second box is partly checked
    QTest::newRow("light check") << false << false << true << false;
    QTest::newRow("dark check") << true << false << true << false;
    QTest::newRow("light radio") << false << true << true << false;
    QTest::newRow("dark radio") << true << true << true << false;
    QTest::newRow("light check disabled") << false << false << false << false;
    QTest::newRow("dark radio disabled") << true << true << false << false;
    QTest::newRow("dark check partial") << true << false << true << true;
  }
  void togglesDrawTheirIndicators() {
    QFETCH(bool, dark);
    QFETCH(bool, radio);
    QFETCH(bool, enabled);
    QFETCH(bool, partial);
    FakeWindowEnv e;
    e.systemDark = dark;
    QWidget root;
    auto* row = new QHBoxLayout(&root);
    auto make = [&](bool checked) -> QAbstractButton* {
      // Each in its own parent, so that two radio buttons don't uncheck one another.
      auto* holder = new QWidget(&root);
      auto* l = new QHBoxLayout(holder);
      QAbstractButton* b = radio ? static_cast<QAbstractButton*>(new QRadioButton(QStringLiteral("Option"), holder))
                                 : new QCheckBox(QStringLiteral("Option"), holder);
      l->addWidget(b);
      b->setChecked(checked);
      if (auto* box = qobject_cast<QCheckBox*>(b); box && checked && partial) {
        box->setTristate(true);
        box->setCheckState(Qt::PartiallyChecked);
      }
      b->setEnabled(enabled);
      row->addWidget(holder);
      return b;
    };
    QAbstractButton* off = make(false);
    QAbstractButton* on = make(true);
    ThemeController t(e.env());
    t.attach(&root);
    QCOMPARE(t.isDark(), dark);
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    const QImage img = root.grab().toImage();
    img.save(QDir::current().filePath(QStringLiteral("theme_%1.png")
                                          .arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'))));

    const ThemeValues v = t.themeValues();
    const QRect ro = indicatorRect(off, &root), rn = indicatorRect(on, &root);
    QVERIFY(ro.width() >= 12 && ro.height() >= 12);
    QCOMPARE(rn.size(), ro.size());
    const PixelCount offPx = countPixels(img, ro, v.scaffold);
    const PixelCount onPx = countPixels(img, rn, v.scaffold);
    // The unchecked box has an outline that shows on the background.
    QVERIFY2(offPx.far >= ro.width(), qPrintable(QString::number(offPx.far)));
    // Checked is plainly another picture.
    const int diff = differingPixels(img, ro, img, rn);
    QVERIFY2(diff >= ro.width() * ro.height() / 8, qPrintable(QString::number(diff)));
    QVERIFY(onPx.far > offPx.far);
    // The mark is in the accent colour when enabled, and nowhere in the unchecked box.
    const PixelCount offAccent = countPixels(img, ro, v.secondary);
    const PixelCount onAccent = countPixels(img, rn, v.secondary);
    QCOMPARE(offAccent.near, 0);
    if (enabled)
      QVERIFY2(onAccent.near >= ro.width() * 2, qPrintable(QString::number(onAccent.near)));
    else
      QCOMPARE(onAccent.near, 0);
    // A check box's mark is drawn white over the fill (the picture did load).
    if (!radio) {
      const PixelCount tick = countPixels(img, rn.adjusted(4, 4, -4, -4), Qt::white, 40);
      QVERIFY2(tick.near >= 4, qPrintable(QString::number(tick.near)));
    }
    // The label is written in the theme's text colour, also in dark.
    if (enabled) {
      const QRect label(off->mapTo(&root, QPoint(ro.right() - off->mapTo(&root, QPoint()).x() + 4, 0)),
                        QSize(off->width() - ro.width() - 4, off->height()));
      const PixelCount ink = countPixels(img, label, dark ? QColor(Qt::white) : QColor(0x21, 0x21, 0x21), 40);
      QVERIFY2(ink.near >= 10, qPrintable(QString::number(ink.near)));
    }
  }

  // Checkable menu entries keep their mark under the window's menu rules.
  void checkableMenuEntriesShowTheirMark() {
    for (bool dark : {false, true}) {
      ThemedWindow w(dark);
      w.root.show();
      QVERIFY(QTest::qWaitForWindowExposed(&w.root));
      QMenu menu(&w.root);
      QAction* off = menu.addAction(QStringLiteral("Option"));
      off->setCheckable(true);
      QAction* on = menu.addAction(QStringLiteral("Option"));
      on->setCheckable(true);
      on->setChecked(true);
      menu.popup(w.root.mapToGlobal(QPoint(10, 10)));
      QVERIFY(QTest::qWaitForWindowExposed(&menu));
      const QImage img = menu.grab().toImage();
      img.save(QDir::current().filePath(QStringLiteral("theme_menu_%1.png").arg(dark ? "dark" : "light")));
      const QRect ro = menu.actionGeometry(off), rn = menu.actionGeometry(on);
      // The entries differ only by the mark.
      const int diff = differingPixels(img, ro, img, rn);
      QVERIFY2(diff >= 10, qPrintable(QString::number(diff)));
      menu.close();
    }
  }

  // The entry under the pointer stands out from the menu (at least 3:1 in the dark theme),
  // and a disabled entry is drawn fainter than an enabled one with the same text.
  void menuHoverAndDisabledEntriesShow() {
    auto luminance = [](QColor c) {
      auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
      return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    auto contrast = [&](QColor a, QColor b) {
      const double la = luminance(a), lb = luminance(b);
      return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    auto ink = [](const QImage& img, const QRect& r, QColor bg) {
      int n = 0;
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
          const QColor c = img.pixelColor(x, y);
          n += std::abs(c.red() - bg.red()) + std::abs(c.green() - bg.green()) + std::abs(c.blue() - bg.blue());
        }
      return n;
    };
    for (bool dark : {false, true}) {
      ThemedWindow w(dark);
      w.root.show();
      QVERIFY(QTest::qWaitForWindowExposed(&w.root));
      QMenu menu(&w.root);
      QAction* hovered = menu.addAction(QStringLiteral("Option"));
      QAction* plain = menu.addAction(QStringLiteral("Option"));
      QAction* disabled = menu.addAction(QStringLiteral("Option"));
      disabled->setEnabled(false);
      menu.popup(w.root.mapToGlobal(QPoint(10, 10)));
      QVERIFY(QTest::qWaitForWindowExposed(&menu));
      menu.setActiveAction(hovered);
      const QImage img = menu.grab().toImage();
      img.save(QDir::current().filePath(QStringLiteral("theme_menu_states_%1.png").arg(dark ? "dark" : "light")));
      const QRect rh = menu.actionGeometry(hovered), rp = menu.actionGeometry(plain), rd = menu.actionGeometry(disabled);
      // Background: a pixel inside the entry, left of its text and clear of its rounded corners.
      const QColor menuBg = img.pixelColor(rp.left() + 6, rp.center().y());
      const QColor hoverBg = img.pixelColor(rh.left() + 6, rh.center().y());
      const double c = contrast(menuBg, hoverBg);
      QVERIFY2(c > 1.1, qPrintable(QString::number(c)));
      if (dark) QVERIFY2(c >= 3.0, qPrintable(QString("%1 on %2: %3").arg(hoverBg.name(), menuBg.name()).arg(c)));
      const int enabledInk = ink(img, rp, menuBg), disabledInk = ink(img, rd, menuBg);
      QVERIFY2(disabledInk * 10 < enabledInk * 8, qPrintable(QString("%1 vs %2").arg(disabledInk).arg(enabledInk)));
      menu.close();
    }
  }

  // Stock widgets that the window's sheet has no rule of its own for still take the
  // window's colours: a dark window holds no white boxes with black text.
  void stockWidgetsTakeTheWindowColours_data() {
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("kind");
    const QStringList kinds{"push button", "tool button", "list", "tree", "table", "group box", "spin box",
                            "line edit", "combo box", "text edit", "plain text edit", "scroll area", "tab bar"};
    for (bool dark : {false, true})
      for (const QString& k : kinds)
        QTest::newRow(qPrintable(QString(dark ? "dark " : "light ") + k)) << dark << k;
  }
  void stockWidgetsTakeTheWindowColours() {
    QFETCH(bool, dark);
    QFETCH(QString, kind);
    FakeWindowEnv e;
    e.systemDark = dark;
    QWidget root;
    auto* col = new QVBoxLayout(&root);
    const QString words = QStringLiteral("Printer HP LaserJet 400");
    QWidget* w = nullptr;
    if (kind == "push button") {
      w = new QPushButton(words);
    } else if (kind == "tool button") {
      auto* b = new QToolButton;
      b->setText(words);
      w = b;
    } else if (kind == "list") {
      auto* l = new QListWidget;
      l->addItems({words, words});
      w = l;
    } else if (kind == "tree") {
      auto* t = new QTreeWidget;
      t->setHeaderHidden(true);
      new QTreeWidgetItem(t, {words});
      w = t;
    } else if (kind == "table") {
      auto* t = new QTableWidget(2, 1);
      t->horizontalHeader()->hide();
      t->verticalHeader()->hide();
      t->setItem(0, 0, new QTableWidgetItem(words));
      t->setShowGrid(false);
      w = t;
    } else if (kind == "group box") {
      auto* g = new QGroupBox(words);
      g->setMinimumHeight(60);
      w = g;
    } else if (kind == "spin box") {
      auto* b = new QSpinBox;
      b->setRange(0, 99999);
      b->setValue(4242);
      w = b;
    } else if (kind == "line edit") {
      w = new QLineEdit(words);
    } else if (kind == "combo box") {
      auto* c = new QComboBox;
      c->addItem(words);
      w = c;
    } else if (kind == "text edit") {
      w = new QTextEdit(words);
    } else if (kind == "plain text edit") {
      w = new QPlainTextEdit(words);
    } else if (kind == "scroll area") {
      auto* a = new QScrollArea;
      auto* inner = new QWidget;
      auto* l = new QVBoxLayout(inner);
      l->addWidget(new QLabel(words));
      l->addStretch();
      a->setWidget(inner);
      a->setWidgetResizable(true);
      w = a;
    } else if (kind == "tab bar") {
      auto* t = new QTabBar;
      t->addTab(words);
      t->addTab(words);
      t->setCurrentIndex(1);
      w = t;
    }
    QVERIFY(w);
    w->setMinimumWidth(260);
    col->addWidget(w);
    col->addStretch();
    root.resize(320, 260);
    ThemeController t(e.env());
    t.attach(&root);
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    const QImage img = root.grab().toImage();
    img.save(QDir::current().filePath(QStringLiteral("theme_stock_%1.png")
                                          .arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'))));
    // Inside the widget's frame: its own background and its words.
    const QRect r = QRect(w->mapTo(&root, QPoint()), w->size()).adjusted(3, 3, -3, -3);
    const Look look = lookOf(img, r);
    const QString seen = look.background.name() + " / " + look.ink.name();
    if (dark)
      QVERIFY2(luminance(look.background) < 0.05, qPrintable(seen));
    else
      QVERIFY2(luminance(look.background) > 0.6, qPrintable(seen));
    // Near one of the theme's surface colours.
    const ThemeValues v = t.themeValues();
    int nearest = 255;
    for (const QColor& c : {v.scaffold, v.card, v.surface, v.background, v.hover, v.textFieldFill, v.menuBar})
      nearest = qMin(nearest, colorDistance(look.background, c));
    if (dark) QVERIFY2(nearest <= 24, qPrintable(seen));
    QVERIFY2(contrast(look.ink, look.background) >= 7.0, qPrintable(seen));
  }

  void dialogMaskFollowsItsWindow() {
    for (bool dark : {false, true}) {
      ThemedWindow w(dark);
      QWidget& root = w.root;
      OverlayHost layer(&root);
      DialogEnv de;
      de.navigatorOverlay = [&] { return &layer; };
      OverlayDialogManager dm(de);
      dm.show<bool>([](const DialogContext<bool>&) -> QWidget* {
        auto* f = new QFrame;
        f->setFixedSize(50, 50);
        return f;
      });
      root.show();
      const QColor seen = QColor::fromRgb(pixel(root, {2, 2}));
      const QColor bg = dark ? QColor(0x18, 0x19, 0x1E) : QColor(Qt::white);
      const double a = (dark ? 0x73 : 0x1F) / 255.0;
      QVERIFY2(qAbs(seen.red() - bg.red() * (1 - a)) <= 2, qPrintable(seen.name()));
      QVERIFY2(qAbs(seen.blue() - bg.blue() * (1 - a)) <= 2, qPrintable(seen.name()));
    }
  }
};

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
