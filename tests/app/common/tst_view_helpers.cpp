/*
 * Runs the shared view builders as real widgets and checks what the user gets from them: pixels,
 * texts, sizes, visibility and callbacks. The image loader, option lookup, link opener and
 * translation are passed in as functions, so a test can record a call or choose its answer. Where
 * colours or toasts depend on a window, gallery::Window supplies the root widget, theme, manager
 * and layer. The builders return raw pointers, which the tests put in a unique_ptr or hand to a
 * parent widget.
 */
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QPainter>
#include <QLabel>
#include <QMenu>
#include <QtTest>

#include "common/theme_controller.h"
#include "common/dialog_widgets.h"
#include "common/msgbox.h"
#include "common/view_helpers.h"
#include "gallery_cases.h"
#include "wrap_translate.h"

using namespace kestrune;

namespace {
// Stops after the third comma, so a match ignores the alpha that follows. For 0xFF470F2D it gives
// "rgba(71,15,45,".
QString colorCssForTest(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,").arg(c.red()).arg(c.green()).arg(c.blue());
}
// Encodes a 4 x 4 picture in memory, so the cases with a good image need no file on disk.
QByteArray pngOf(const QColor& c) {
  QImage img(4, 4, QImage::Format_ARGB32);
  img.fill(c);
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return bytes;
}
}  // namespace

class TestViewHelpers : public QObject {
  Q_OBJECT
 private slots:
  void avatarSources() {
    QCOMPARE(avatarSource("").kind, AvatarSource::None);
    // It is the scheme that is refused here, not the blanks: the https address below has blanks
    // around it too, and they are trimmed.
    QCOMPARE(avatarSource("  ftp://x/a.png ").kind, AvatarSource::None);
    QCOMPARE(avatarSource("data:image/png;base64").kind, AvatarSource::None);  // no comma: no image
    // With the comma present the source counts as data even if nothing follows it. The failure
    // then shows only when the image is decoded, which avatarViewsAndFallbacks() covers.
    const auto empty = avatarSource("data:image/png;base64,");
    QCOMPARE(empty.kind, AvatarSource::Data);
    QVERIFY(empty.data.isEmpty());
    const auto url = avatarSource(" https://x.example/a.png ");
    QCOMPARE(url.kind, AvatarSource::Url);
    QCOMPARE(url.url, QUrl("https://x.example/a.png"));
    const auto data = avatarSource("data:image/png;base64," + pngOf(Qt::red).toBase64());
    // The payload is already base64-decoded at this point, since QImage is given the bytes as they
    // are.
    QVERIFY(!QImage::fromData(data.data).isNull());
  }

  void avatarViewsAndFallbacks() {
    int fallbacks = 0;
    auto fallback = [&] {
      ++fallbacks;
      auto* l = new QLabel("fallback");
      l->setObjectName("fb");
      return l;
    };
    // No image at all: the fallback itself, or nothing.
    std::unique_ptr<QWidget> none(buildAvatarView("data:image/png;base64", 40, std::nullopt, fallback));
    // Here the returned widget is the fallback itself; for a broken image it is a child of the
    // returned view.
    QCOMPARE(none->objectName(), QStringLiteral("fb"));
    // With neither image nor fallback the result is null, so a caller has to check it before use.
    QVERIFY(!buildAvatarView("", 40));
    // An image that fails to load: the fallback in its place.
    std::unique_ptr<QWidget> broken(buildAvatarView("data:image/png;base64,", 40, std::nullopt, fallback));
    QVERIFY(broken->findChild<QLabel*>("fb"));
    // One call for the missing image and one for the broken one: each view builds its fallback
    // once.
    QCOMPARE(fallbacks, 2);
    // A good one: size x size, a circle by default.
    std::unique_ptr<QWidget> good(buildAvatarView("data:image/png;base64," + pngOf(Qt::red).toBase64(), 40));
    QCOMPARE(good->size(), QSize(40, 40));
    // The picture starts transparent and is rendered with DrawChildren alone, without the window
    // background, so alpha 0 at (1, 1) proves that nothing painted the corner. The circle has
    // radius 20 around (20, 20), and that pixel is about 27 away from the centre.
    QImage shot(40, 40, QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::transparent);
    good->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    QCOMPARE(QColor(shot.pixel(20, 20)), QColor(Qt::red));
    QCOMPARE(qAlpha(shot.pixel(1, 1)), 0);  // outside the circle
    // An address goes to the loader.
    QUrl asked;
    std::unique_ptr<QWidget> remote(buildAvatarView("https://x.example/a.png", 30, 4.0, {},
                                                    [&](const QUrl& u, QObject*, std::function<void(QImage)> done) {
                                                      asked = u;
                                                      // The answer comes inside the call, so the view must
                                                      // be able to take its image before the builder has
                                                      // returned.
                                                      done(QImage::fromData(pngOf(Qt::blue)));
                                                    }));
    QCOMPARE(asked, QUrl("https://x.example/a.png"));
    QCOMPARE(QColor(remote->grab().toImage().pixel(15, 15)), QColor(Qt::blue));
  }

  void unreadBadge() {
    // Declared before top, so that it outlives the badge: top is destroyed first and takes its
    // child with it.
    Obs<int> count{0};
    QWidget top;
    QWidget* badge = unreadMessageCountBuilder(&count);
    badge->setParent(&top);
    // A child of a hidden parent is never visible, so top must be shown before the checks on the
    // badge mean anything.
    top.show();
    QVERIFY(!badge->isVisible());
    count.set(3);
    QVERIFY(badge->isVisible());
    QCOMPARE(qobject_cast<QLabel*>(badge)->text(), QStringLiteral("3"));
    QCOMPARE(badge->size(), QSize(16, 16));
    count.set(0);
    QVERIFY(!badge->isVisible());
    // A missing counter still gives a widget, which must be hidden.
    std::unique_ptr<QWidget> missing(unreadMessageCountBuilder(nullptr));
    QVERIFY(missing->isHidden());
    std::unique_ptr<QWidget> corner(unreadTopRightBuilder(count));
    // The corner variant is smaller, 12 pixels against the 16 of the plain badge.
    QCOMPARE(corner->findChild<QLabel*>("krUnreadBadge")->size(), QSize(12, 12));
  }

  void comboBox() {
    QStringList chosen;
    ComboBox box({"a", "b", "c"}, {"Alpha", "Beta", "Gamma"}, "zzz", [&](const QString& k) { chosen << k; });
    QCOMPARE(box.currentText(), QStringLiteral("Alpha"));  // unknown initial key: the first
    QCOMPARE(box.height(), 42);
    box.resize(200, 42);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // Opened by a click, the list marks the shown value; choosing reports the key.
    QTest::mouseClick(&box, Qt::LeftButton);
    QMenu* list = box.popup();
    QVERIFY(list && list->isVisible());
    QCOMPARE(list->actions().size(), 3);
    QVERIFY(list->actions()[0]->isChecked());
    // Clicking the centre of the third entry's rectangle sends the choice through the menu's own
    // mouse handling, as a user would.
    QTest::mouseClick(list, Qt::LeftButton, {}, list->actionGeometry(list->actions()[2]).center());
    QCOMPARE(chosen, QStringList{"c"});
    QCOMPARE(box.selectedKey(), QStringLiteral("c"));
    // The list may still be closing after the choice, so wait until popup() is null before sending
    // keys to the box.
    QVERIFY(QTest::qWaitFor([&] { return !box.popup(); }));
    // The arrow keys step through the values and stop at the ends.
    QTest::keyClick(&box, Qt::Key_Up);
    QTest::keyClick(&box, Qt::Key_Down);
    QTest::keyClick(&box, Qt::Key_Down);
    // From "c", Up reports "b" and Down reports "c"; the second Down is already at the end and
    // reports nothing, so there are three entries and not four.
    QCOMPARE(chosen, (QStringList{"c", "b", "c"}));
    // Wide enough for its widest value, whichever is shown.
    QVERIFY(box.sizeHint().width() > box.fontMetrics().horizontalAdvance("Gamma") + 15);
    ComboBox disabled({"a", "b"}, {"A", "B"}, "b", {}, false);
    QCOMPARE(disabled.selectedKey(), QStringLiteral("b"));
    QVERIFY(!disabled.isEnabled());
    // A direct call has to respect the disabled state as well, not just a click.
    disabled.showPopup();
    QVERIFY(!disabled.popup());
  }

  // Built before they have a window, the views that bake a named colour in take their
  // window's colour once shown there, and follow its changes.
  void namedColoursFollowTheWindowTheyJoin() {
    gallery::Window w(true, wrapTranslate());
    // With no transition time the switch to light below takes effect at once, and the colours can
    // be compared without waiting.
    w.theme->setTransitionDuration(0);
    auto* box = new ComboBox({"a"}, {"Alpha"}, "a", {});
    Obs<QString> error;
    Obs<bool> loading;
    QWidget* banner = buildErrorBanner({}, error, loading, wrapTranslate());
    auto* strip = banner->findChild<QFrame*>("krErrorStrip");
    QVERIFY(strip);
    QCOMPARE(box->borderColor(), ColorThemeExtension::light().controlBorder);
    // Parenting hands both widgets over to the root, which deletes them, so neither is kept in a
    // unique_ptr.
    box->setParent(w.root.get());
    banner->setParent(w.root.get());
    banner->move(0, 60);
    w.root->resize(400, 200);
    w.root->show();
    error.set("Network error");
    QVERIFY(strip->isVisible());
    QCOMPARE(box->borderColor(), ColorThemeExtension::dark().controlBorder);
    QVERIFY(strip->styleSheet().contains(colorCssForTest(ColorThemeExtension::dark().errorBannerBackground)));
    box->setGeometry(10, 10, 200, 42);
    // The box covers x 10 to 209 and y 10 to 51, so this pixel lies well inside it, clear of the
    // border.
    QCOMPARE(QColor(w.root->grab().toImage().pixel(130, 31)), QColor(0x18, 0x19, 0x1E));  // not a white box
    w.theme->onThemeEvent(QStringLiteral("light"));
    QCOMPARE(box->borderColor(), ColorThemeExtension::light().controlBorder);
    QVERIFY(strip->styleSheet().contains(colorCssForTest(ColorThemeExtension::light().errorBannerBackground)));
  }

  void presetPasswordWarning() {
    const auto builtin = [](const QString& k) { return k == "remove-preset-password-warning" ? "N" : ""; };
    // Left unresolved at first, so that the busy indicator can be seen before the answer arrives.
    Promise<bool> pending;
    std::unique_ptr<QWidget> w(buildPresetPasswordWarning(pending.future(), builtin, wrapTranslate()));
    QVERIFY(w->findChild<BusyIndicator*>());
    QVERIFY(!w->findChild<QFrame*>("krPresetPasswordWarning"));
    pending.resolve(true);
    // The content is in place as soon as resolve() returns; no turn of the event loop is needed in
    // between.
    auto* box = w->findChild<QFrame*>("krPresetPasswordWarning");
    QVERIFY(box);
    QCOMPARE(box->findChildren<QLabel*>().first()->text(), QStringLiteral("[[Security Alert]]"));
    // Not the preset password, or the warning switched off: nothing.
    std::unique_ptr<QWidget> no(buildPresetPasswordWarning(Future<bool>::ready(false), builtin, wrapTranslate()));
    QVERIFY(!no->findChild<QFrame*>("krPresetPasswordWarning"));
    // The check itself says true here, so it is the option value "Y" alone that keeps the box
    // away.
    std::unique_ptr<QWidget> off(buildPresetPasswordWarning(Future<bool>::ready(true),
                                                            [](const QString&) { return QString("Y"); },
                                                            wrapTranslate()));
    QVERIFY(!off->findChild<QFrame*>("krPresetPasswordWarning"));
    std::unique_ptr<QWidget> failed(buildPresetPasswordWarning(
        Future<bool>::failed(std::make_exception_ptr(std::runtime_error("boom"))), builtin, wrapTranslate()));
    auto labels = failed->findChildren<QLabel*>();
    // The exception's text is shown after "Error: " without the double brackets, so it did not go
    // through translation.
    QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == "Error: boom"; }));
  }

  void pictures() {
    std::unique_ptr<QWidget> mac(getPlatformImage("Mac OS", 32));
    QCOMPARE(mac->size(), QSize(32, 32));
    // The object name carries the asset path, which tells which picture was chosen without
    // comparing pixels.
    QCOMPARE(mac->objectName(), QStringLiteral("assets/mac.svg"));
    QVERIFY(!qobject_cast<QLabel*>(mac.get())->pixmap().toImage().isNull());
    std::unique_ptr<QWidget> empty(getPlatformImage("", 20));
    // An empty platform name still yields a widget of the requested size.
    QCOMPARE(empty->size(), QSize(20, 20));
    std::unique_ptr<QWidget> logo(loadLogo());
    QVERIFY(logo);
    auto* logoLabel = logo->findChild<QLabel*>("krLogo");
    QVERIFY(logoLabel->pixmap().width() <= 300 && logoLabel->pixmap().height() <= 60);
    std::unique_ptr<QWidget> icon(loadIcon(48));
    QCOMPARE(icon->size(), QSize(48, 48));
    QCOMPARE(icon->objectName(), QStringLiteral("assets/icon.svg"));  // no PNG: the SVG
    const QImage hd = iconHardDrive();
    QCOMPARE(hd.size(), QSize(200, 200));
  }

  void poweredBy() {
    // Switched off by its option, the builder returns null instead of an empty widget.
    QVERIFY(!loadPowered([](const QString& k) { return k == "hide-powered-by-me" ? "Y" : ""; }, wrapTranslate(), {}));
    QList<QUrl> opened;
    std::unique_ptr<QWidget> w(loadPowered([](const QString&) { return QString(); }, wrapTranslate(),
                                           [&](const QUrl& u) { opened << u; }));
    auto* link = w->findChild<QLabel*>("krPowered");
    QVERIFY(link->text().contains("[[powered_by_me]]"));
    QCOMPARE(link->font().pixelSize(), 9);
    // Emitting the signal has the effect of a click on the link; the address must reach the passed
    // opener exactly once.
    emit link->linkActivated(makerPage().toString());
    QCOMPARE(opened, QList<QUrl>{makerPage()});
  }

  void colours() {
    gallery::Window light(false, wrapTranslate()), dark(true, wrapTranslate());
    // Enabled text gets no colour of its own. Disabled text gets one at 60 per cent opacity: 255 *
    // 0.6 = 153.
    QVERIFY(!disabledTextColor(light.root.get(), true));
    QCOMPARE(disabledTextColor(light.root.get(), false)->alpha(), 153);
    // The dark window may give no colour at all, so the optional is tested before its alpha is
    // read.
    QVERIFY(!disabledTextColor(dark.root.get(), false) ||
            disabledTextColor(dark.root.get(), false)->alpha() == 153);
    QPixmap pic(4, 4);
    pic.fill(Qt::transparent);
    {
      // The inner block ends the painter before svgColor() reads the pixmap, which should not be
      // used while a painter is active on it.
      QPainter p(&pic);
      p.fillRect(0, 0, 2, 4, Qt::black);
    }
    // Tinting replaces the colour but keeps the transparency: column 0 turns from black to green,
    // while column 3, beyond the 2-pixel fill, stays clear.
    const QImage tinted = svgColor(pic, QColor(Qt::green)).toImage();
    QCOMPARE(QColor(tinted.pixel(0, 0)), QColor(Qt::green));
    QCOMPARE(qAlpha(tinted.pixel(3, 0)), 0);
    QCOMPARE(svgColor(pic, std::nullopt).toImage(), pic.toImage());
  }

  void fingerprints() {
    gallery::Window w(false, wrapTranslate());
    w.root->show();
    onCopyFingerprint("AB:CD", w.manager->env());
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("AB:CD"));
    auto toasts = w.layer->entries();
    QCOMPARE(toasts.size(), 1);
    // The fingerprint is shown as it is; only the word below it is translated.
    QCOMPARE(toasts[0]->findChild<QLabel*>()->text(), QStringLiteral("AB:CD\n[[Copied]]"));
    onCopyFingerprint("", w.manager->env());
    // The first toast may still be on the layer, so the new one is looked up as the last entry.
    QCOMPARE(w.layer->entries().last()->findChild<QLabel*>()->text(), QStringLiteral("[[no fingerprints]]"));
  }
};

// Widgets, pixmaps and the clipboard need a full QApplication, which this main creates.
QTEST_MAIN(TestViewHelpers)
#include "tst_view_helpers.moc"
