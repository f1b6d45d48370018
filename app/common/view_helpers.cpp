/*
 * Builds small ready-made widgets, pixmaps and icons, mostly from pictures in the Qt resources,
 * and draws its own combo box. The picture builders register those resources before opening a ":/"
 * path, and tinted or rotated looks go through the global pixmap cache. Avatar text is first
 * sorted into inline data or a web address, then decoded on the spot or fetched, and one callback
 * swaps in the picture or the fallback. Work that finishes later is tied to the widget it fills,
 * so it is dropped when that widget goes first. Combo box choices by list or key both pass through
 * choose(), whose signal reports the key.
 */
#include "common/view_helpers.h"

#include <QActionGroup>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDebug>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPixmapCache>
#include <QPainterPath>
#include <QRadioButton>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

#include "common/dialog_widgets.h"
#include "common/laid_text.h"
#include "common/pixmap_cache.h"
#include "common/helpers.h"
#include "common/msgbox.h"
#include "common/theme_controller.h"
#include "models/http_service.h"
#include "common/plain_text.h"

// The picture files are compiled into the library.
static void initAssets() { Q_INIT_RESOURCE(assets); }

namespace kestrune {

namespace {

// An SVG picture drawn at a size, as a label.
QLabel* svgLabel(const QString& path, int size) {
  // The object name is the path without its leading ":/", so ":/assets/x.svg" becomes
  // "assets/x.svg". A picture that cannot be read leaves a transparent label of the same size,
  // which keeps the layout unchanged.
  auto* label = plainLabel();
  label->setFixedSize(size, size);
  label->setObjectName(path.mid(2));
  QSvgRenderer renderer(path);
  const qreal dpr = label->devicePixelRatioF();
  // Drawn in device pixels: size 50 on a screen with ratio 1.5 gives a 75 x 75 pixmap.
  QPixmap pm(QSize(size, size) * dpr);
  pm.fill(Qt::transparent);
  if (renderer.isValid()) {
    QPainter p(&pm);
    renderer.render(&p);
  }
  // Set only after drawing. Until then the painter works in raw pixels and the picture fills the
  // whole pixmap; from here on the label shows it at the logical size.
  pm.setDevicePixelRatio(dpr);
  label->setPixmap(pm);
  return label;
}

QString resourcePath(const QString& asset) { return QStringLiteral(":/") + asset; }

QPixmap bundledPng(const QString& asset) {
  // Named as PNG and read as PNG: a reader left to find the format itself loads every
  // image plugin first, which costs the start-up a few milliseconds.
  QImageReader reader(resourcePath(asset), "png");
  reader.setAutoDetectImageFormat(false);
  // A failed read ends as a null pixmap, which loadLogo and loadIcon test for.
  return QPixmap::fromImage(reader.read());
}

QWidget* emptyBox(int w, int h) {
  auto* box = new QWidget;
  box->setFixedSize(w, h);
  return box;
}

// An image clipped to a rounded box, covering it.
class RoundedImage : public QWidget {
 public:
  // The radius is in logical pixels; half the size gives a circle. The widget paints nothing until
  // an image is set.
  RoundedImage(int size, double radius) : radius_(radius) { setFixedSize(size, size); }
  void setImage(const QImage& image) {
    image_ = image;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (image_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(rect(), radius_, radius_);
    p.setClipPath(clip);
    // Expanding fills the box and lets the longer side stick out, which the centred offset then
    // splits evenly. A 200 x 100 image in a box of 50 becomes 100 x 50 and is drawn at x = (50 -
    // 100) / 2 = -25.
    const QImage scaled = image_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    p.drawImage(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
  }

 private:
  QImage image_;
  double radius_;
};

// A picture from a web address a peer or the account server gave: http(s) only (avatarSource),
// at most 2 MiB within 15 s, and decoded with a bound on the memory the image may take.
constexpr ReplyBounds kAvatarBounds{qint64(2) << 20, 15000};

// Fetches one picture with a manager of its own. The manager is a child of the context and the
// handler is bound to it too, so when the context is destroyed first the transfer goes with it and
// `done` is not called. Otherwise `done` gets the image, or a null one after any failure.
void networkLoader(const QUrl& url, QObject* context, std::function<void(QImage)> done) {
  auto* nam = new QNetworkAccessManager(context);
  QNetworkRequest request(url);
  // A longer chain of redirects ends as a network error and so as a null image.
  request.setMaximumRedirectsAllowed(3);
  QNetworkReply* reply = nam->get(request);
  boundReply(reply, kAvatarBounds);
  QObject::connect(reply, &QNetworkReply::finished, context, [reply, nam, done] {
    QImage image;
    // The bounds are asked about first, so that a transfer they cut short is logged with its
    // reason; other network errors give a null image without a message.
    if (const QString cut = boundFailure(reply); !cut.isEmpty()) {
      qWarning().noquote() << QStringLiteral("Avatar not shown: ") + cut;
    } else if (reply->error() == QNetworkReply::NoError) {
      QBuffer data;
      data.setData(reply->readAll());
      QImageReader reader(&data);
      // The 2 MiB bound covers only the compressed bytes, and a small file can declare huge
      // dimensions. At 4 bytes a pixel, 64 MiB is an image of 4096 x 4096.
      reader.setAllocationLimit(64);  // MiB
      image = reader.read();
    }
    // Deleted later rather than here, because this handler runs inside the reply's own signal.
    reply->deleteLater();
    nam->deleteLater();
    done(image);
  });
}

}  // namespace

// Looks the picture up under a key of all four arguments and draws it only on a miss. Anything new
// that changes the look has to join the key, or one look would be handed out for another.
QPixmap assetPixmap(const QString& asset, int size, const std::optional<QColor>& tint, int rotation) {
  initAssets();
  const QString key = QStringLiteral("kr-asset:%1:%2:%3:%4")
                          .arg(asset)
                          .arg(size)
                          .arg(tint ? QString::number(tint->rgba(), 16) : QString())
                          .arg(rotation);
  QPixmap pm;
  if (QPixmapCache::find(key, &pm)) return pm;
  // A fixed ratio keeps the screen out of the cache key: size 24 is drawn as 48 x 48 pixels on
  // every screen and scaled when shown.
  const qreal dpr = 2;
  pm = QPixmap(QSize(size, size) * dpr);
  pm.fill(Qt::transparent);
  QSvgRenderer svg(resourcePath(asset));
  {
    // The inner scope ends the painter before the pixmap is given its ratio and copied into the
    // cache.
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (rotation) {
      // Moves the origin to the centre, turns, and moves back, so that the picture rotates about
      // its middle and not its top-left corner.
      p.translate(pm.width() / 2.0, pm.height() / 2.0);
      p.rotate(rotation);
      p.translate(-pm.width() / 2.0, -pm.height() / 2.0);
    }
    svg.render(&p, QRectF(0, 0, pm.width(), pm.height()));
    if (tint) {
      // Source-in takes the colour from the fill and the coverage from what is already drawn, so
      // only the shape is coloured and its soft edges stay.
      p.setCompositionMode(QPainter::CompositionMode_SourceIn);
      // Under a rotation the filled rectangle would be turned as well and miss the corners of the
      // pixmap.
      p.resetTransform();
      p.fillRect(pm.rect(), *tint);
    }
  }
  pm.setDevicePixelRatio(dpr);
  QPixmapCache::insert(key, pm);
  return pm;
}

QPixmap platformPixmap(const QString& platform, int size) {
  const QString asset = platformImageAsset(platform);
  return asset.isEmpty() ? QPixmap() : assetPixmap(asset, size);
}

// Unlike platformPixmap this draws anew on each call, at the label's own pixel ratio, and gives a
// blank box instead of a null result so that rows stay aligned.
QWidget* getPlatformImage(const QString& platform, int size) {
  initAssets();
  const QString asset = platformImageAsset(platform);
  if (asset.isEmpty()) return emptyBox(size, size);
  return svgLabel(resourcePath(asset), size);
}

// Sorts by prefix after trimming blanks; the prefixes are matched in lower case only. Other text,
// and a data address without a comma, gives None. In "data:image/png;base64,AAAA" only the part
// after the comma is decoded.
AvatarSource avatarSource(const QString& avatarText) {
  const QString avatar = avatarText.trimmed();
  AvatarSource s;
  if (avatar.startsWith(QLatin1String("data:image/"))) {
    const qsizetype comma = avatar.indexOf(QLatin1Char(','));
    if (comma < 0) return s;
    s.kind = AvatarSource::Data;
    auto decoded = QByteArray::fromBase64Encoding(avatar.mid(comma + 1).toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    // Bad base64 leaves the data empty but the kind stays Data, so buildAvatarView still makes its
    // holder and then puts the fallback inside it.
    if (decoded) s.data = *decoded;
    return s;
  }
  if (avatar.startsWith(QLatin1String("http://")) || avatar.startsWith(QLatin1String("https://"))) {
    s.kind = AvatarSource::Url;
    s.url = QUrl(avatar);
  }
  return s;
}

// Returns the holder at once and fills it when the image arrives: immediately for inline data,
// later for an address with the network loader. A null result means there was no source and no
// fallback, so callers have to check for it.
QWidget* buildAvatarView(const QString& avatar, int size, std::optional<double> borderRadius,
                         std::function<QWidget*()> fallback, ImageLoader loader) {
  const AvatarSource src = avatarSource(avatar);
  if (src.kind == AvatarSource::None) return fallback ? fallback() : nullptr;
  auto* holder = new QWidget;
  holder->setFixedSize(size, size);
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* image = new RoundedImage(size, borderRadius.value_or(size / 2.0));
  image->setObjectName(QStringLiteral("krAvatarImage"));
  layout->addWidget(image);
  // The loader may answer after the view is gone. The image and the layout belong to the holder,
  // so this one guard covers the plain pointers the callback also captures.
  QPointer<QWidget> guard(holder);
  auto show = [guard, image, layout, size, fallback](const QImage& img) {
    if (!guard) return;
    if (!img.isNull()) {
      image->setImage(img);
      return;
    }
    // A failed image gives way to the fallback, or an empty box.
    image->hide();
    layout->addWidget(fallback ? fallback() : emptyBox(size, size));
  };
  if (src.kind == AvatarSource::Data) {
    show(QImage::fromData(src.data));
  } else {
    (loader ? loader : ImageLoader(networkLoader))(src.url, holder, show);
  }
  return holder;
}

// Without an observable the badge stays hidden for good. Otherwise the bound function keeps the
// bare pointer and reads it on every call, so the observable has to outlive the binding.
QWidget* unreadMessageCountBuilder(Obs<int>* count, int size, int fontSize) {
  auto* badge = plainLabel();
  badge->setObjectName(QStringLiteral("krUnreadBadge"));
  badge->setFixedSize(size, size);
  badge->setAlignment(Qt::AlignCenter);
  badge->setStyleSheet(QStringLiteral("QLabel#krUnreadBadge { background: red; color: white; border-radius: %1px;"
                                      " font-size: %2px; }")
                           .arg(size / 2)
                           .arg(fontSize));
  if (!count) {
    badge->hide();
    return badge;
  }
  bind(*count, badge, [badge, count] {
    const int n = count->get();
    badge->setVisible(n >= 1);
    badge->setText(QString::number(n));
  });
  return badge;
}

QWidget* unreadTopRightBuilder(Obs<int>& count, QWidget* icon) {
  auto* w = new QWidget;
  auto* grid = new QGridLayout(w);
  grid->setContentsMargins(0, 0, 0, 0);
  if (!icon) icon = plainLabel(QStringLiteral("\U0001F4AC"));
  grid->addWidget(icon, 0, 0);
  // Shares cell (0, 0) with the icon, so the two overlap. It is added second, which puts it on
  // top.
  grid->addWidget(unreadMessageCountBuilder(&count, 12, 8), 0, 0, Qt::AlignTop | Qt::AlignRight);
  return w;
}

namespace {
constexpr int kComboPadding = 15;  // before the text
constexpr int kComboArrow = 35;    // the arrow's part at the end
}  // namespace

// Keys and values are matched by position. An initial key that is unknown, or has no value at its
// position, selects the first entry: keys a, b, c with values A, B and initial key "c" start at A.
ComboBox::ComboBox(QStringList keys, QStringList values, const QString& initialKey,
                   std::function<void(const QString&)> onChanged, bool enabled, QWidget* parent)
    : QWidget(parent), keys_(std::move(keys)), values_(std::move(values)), onChanged_(std::move(onChanged)) {
  setObjectName(QStringLiteral("krComboBox"));
  setFixedHeight(42);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  QFont f = font();
  f.setPixelSize(15);
  setFont(f);
  const qsizetype start = keys_.indexOf(initialKey);
  current_ = start < 0 || start >= values_.size() ? 0 : int(start);
  setEnabled(enabled);
  setAccessibleName(currentText());
  // The frame is the window's colour, which the box may join only later.
  followThemeColors(this, [this] { update(); });
  // The callback hangs on the signal, so choices from the list and from the keyboard both reach
  // it. An index without a key is not reported.
  connect(this, &ComboBox::activated, this, [this](int index) {
    if (index >= 0 && index < keys_.size() && onChanged_) onChanged_(keys_[index]);
  });
}

QString ComboBox::selectedKey() const { return keys_.value(current_); }

QColor ComboBox::borderColor() const {
  return isEnabled() ? ThemeController::color(this).controlBorder : QColor(0xCC, 0xCC, 0xCC);
}

QSize ComboBox::sizeHint() const {
  // As wide as the widest value, so that choosing another does not move the row; measured
  // once per font.
  if (!hint_.isValid()) {
    int widest = 0;
    for (const QString& v : values_) widest = std::max(widest, textAdvance(font(), v));
    // The margins are those paintEvent leaves around the text, with 4 to spare: a widest value of
    // 100 gives 15 + 100 + 35 + 4 = 154.
    hint_ = QSize(kComboPadding + widest + kComboArrow + 4, 42);
  }
  return hint_;
}

QSize ComboBox::minimumSizeHint() const { return QSize(kComboPadding + kComboArrow + 20, 42); }

namespace {

// The box's frame and arrow at one size and in one set of colours: stroking a rounded frame
// was most of painting a box, and a box keeps its size.
QPixmap comboFrame(QSize size, const QColor& edge, const QColor& fill, const QColor& arrowColor, qreal dpr) {
  struct Key {
    QSize size;
    QRgb edge, fill, arrow;
    qreal dpr;
    bool operator==(const Key&) const = default;
  };
  // The key holds everything the drawing function reads. A new colour or measure used in it has to
  // be added to the key, or a stale frame would be reused.
  return cachedPixmap(Key{size, edge.rgba(), fill.rgba(), arrowColor.rgba(), dpr}, size, dpr, [&](QPainter& p) {
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    // Moved in by half a pixel so that the 1-pixel pen falls on whole pixels instead of blurring
    // across two, and is not cut off at the edge.
    p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    // The down arrow, centred in its part.
    const QPointF c(size.width() - kComboArrow / 2.0, size.height() / 2.0 + 1);
    QPainterPath arrow;
    arrow.moveTo(c + QPointF(-5, -3));
    arrow.lineTo(c + QPointF(0, 2));
    arrow.lineTo(c + QPointF(5, -3));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(arrowColor, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(arrow);
  });
}

}  // namespace

void ComboBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const ThemeValues v = ThemeController::values(this);
  const QColor text = !isEnabled() ? (v.isDark ? QColor(255, 255, 255, 97) : QColor(0, 0, 0, 97))
                                   : (v.isDark ? QColor(Qt::white) : QColor(0, 0, 0, 222));
  // The primary colour marks keyboard focus; a disabled box keeps its grey edge even if it still
  // has focus.
  p.drawPixmap(0, 0, comboFrame(size(), hasFocus() && isEnabled() ? v.primary : borderColor(), v.scaffold, text,
                                devicePixelRatioF()));
  p.setPen(text);
  drawTextLine(p, rect().adjusted(kComboPadding, 0, -kComboArrow, 0), currentText());
}

// Builds the list for this one opening and returns without waiting; the choice comes back through
// choose(). The menu deletes itself on closing, which also clears popup_, and until then a second
// call does nothing.
void ComboBox::showPopup() {
  if (!isEnabled() || values_.isEmpty() || popup_) return;
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("krComboBoxList"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setFont(font());
  menu->setMinimumWidth(width());
  auto* group = new QActionGroup(menu);
  QAction* shown = nullptr;
  for (int i = 0; i < values_.size(); ++i) {
    QAction* act = menu->addAction(values_[i]);
    act->setCheckable(true);
    act->setChecked(i == current_);
    group->addAction(act);
    if (i == current_) shown = act;
    connect(act, &QAction::triggered, this, [this, i] { choose(i); });
  }
  popup_ = menu;
  // Keyboard movement starts from the current value, and the list is placed so that this entry
  // lies at the given point just below the box.
  menu->setActiveAction(shown);
  menu->popup(mapToGlobal(QPoint(0, height())), shown);
}

// The one place where the selection changes after construction. The new index is stored before the
// signal goes out, so a handler that asks for selectedKey() already gets the new key.
void ComboBox::choose(int index) {
  if (index < 0 || index >= values_.size()) return;
  if (index != current_) {
    current_ = index;
    setAccessibleName(currentText());
    update();
  }
  emit activated(index);
}

void ComboBox::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    showPopup();
    e->accept();
    return;
  }
  QWidget::mousePressEvent(e);
}

// Handled keys do not reach the base class, which would pass them on to the parent; so Return
// opens the list and does not press a dialog's default button. Plain Up and Down change the value
// without opening the list and stop at the ends.
void ComboBox::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F4:
      showPopup();
      return;
    case Qt::Key_Down:
      if (e->modifiers() & Qt::AltModifier) {
        showPopup();
      } else if (current_ + 1 < values_.size()) {
        choose(current_ + 1);
      }
      return;
    case Qt::Key_Up:
      if (current_ > 0) choose(current_ - 1);
      return;
    default:
      QWidget::keyPressEvent(e);
  }
}

void ComboBox::changeEvent(QEvent* e) {
  if (e->type() == QEvent::FontChange) {
    // The cached width was measured in the old font. Clearing it makes sizeHint() measure again,
    // and updateGeometry() makes the layout ask for it.
    hint_ = QSize();
    updateGeometry();
  }
  // An open list would still accept a choice for a box that has just been disabled.
  if (e->type() == QEvent::EnabledChange && !isEnabled() && popup_) popup_->close();
  QWidget::changeEvent(e);
}

// The button starts checked when the two values match. Each one sits in its own row widget, so
// Qt's exclusion among siblings does not reach from row to row.
QWidget* getRadio(QWidget* title, const QString& value, const QString& groupValue,
                  std::function<void(const QString&)> onChanged, bool dense) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(dense ? 4 : 16, dense ? 0 : 4, dense ? 4 : 16, dense ? 0 : 4);
  layout->addWidget(title, 1);
  auto* radio = new QRadioButton;
  radio->setChecked(value == groupValue);
  layout->addWidget(radio);
  // Connected after the initial state is set, so building the row reports nothing. Switching off
  // is ignored; only the button that goes on reports its value.
  QObject::connect(radio, &QRadioButton::toggled, radio, [value, onChanged](bool on) {
    if (on && onChanged) onChanged(value);
  });
  return row;
}

// Returns a holder with the busy indicator straight away and adds the outcome below it once the
// future completes. Without an option lookup the warning is not shown.
QWidget* buildPresetPasswordWarning(Future<bool> isPresetPassword, std::function<QString(const QString&)> builtinOption,
                                    const TranslateFn& tr) {
  auto* holder = new QWidget;
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* busy = new BusyIndicator;
  layout->addWidget(busy);
  QPointer<QWidget> guard(holder);
  isPresetPassword.then(holder, [guard, layout, busy, builtinOption, tr](const Future<bool>& f) {
    if (!guard) return;
    busy->hide();
    // Checked before the value is taken, since a failed check has no answer to give.
    if (f.hasError()) {
      layout->addWidget(plainLabel(QStringLiteral("Error: ") + QString::fromStdString(f.errorText())));
      return;
    }
    const bool show = f.get() && builtinOption &&
                      builtinOption(QStringLiteral("remove-preset-password-warning")) == QLatin1String("N");
    if (!show) return;
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("krPresetPasswordWarning"));
    box->setStyleSheet(QStringLiteral("QFrame#krPresetPasswordWarning { background: yellow; }"));
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(8, 8, 8, 8);
    auto* title = textLabel(tr ? tr(QStringLiteral("Security Alert")) : QStringLiteral("Security Alert"), 18);
    title->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
    col->addWidget(title);
    col->addSpacing(8);
    auto* text = plainLabel(tr ? tr(QStringLiteral("preset_password_warning")) : QStringLiteral("preset_password_warning"));
    text->setStyleSheet(QStringLiteral("color: red;"));
    text->setWordWrap(true);
    col->addWidget(text);
    layout->addWidget(box);
  });
  return holder;
}

namespace {

// Waits for the first paint event of one widget. It is a child of that widget, so if the widget is
// destroyed before the timer fires, the pending call is dropped.
class FirstPaintWatch : public QObject {
 public:
  FirstPaintWatch(QWidget* widget, std::function<void()> fn) : QObject(widget), fn_(std::move(fn)) {
    widget->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !fired_) {
      // The call is only queued here, and the flag keeps another paint event from queuing a second
      // one.
      fired_ = true;
      watched->removeEventFilter(this);
      // The rest of the frame is painted and flushed first.
      QTimer::singleShot(0, this, [this] {
        // Moved into a local first: the function may destroy the widget and with it this object,
        // and must not be running from a member at that moment.
        auto fn = std::move(fn_);
        deleteLater();
        if (fn) fn();
      });
    }
    // The filter only looks on; returning true would swallow the paint.
    return false;
  }

 private:
  std::function<void()> fn_;
  bool fired_ = false;
};

}  // namespace

void afterFirstPaint(QWidget* widget, std::function<void()> fn) {
  if (widget) new FirstPaintWatch(widget, std::move(fn));
}

// Gives null when no logo is bundled, so the caller has to check before adding it.
QWidget* loadLogo() {
  initAssets();
  QPixmap logo = bundledPng(QStringLiteral("assets/logo.png"));
  if (logo.isNull()) return nullptr;
  auto* holder = new QWidget;
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(12, 12, 12, 0);
  auto* label = plainLabel();
  label->setObjectName(QStringLiteral("krLogo"));
  // Fits inside 300 x 60 with the proportions kept: a 600 x 200 logo becomes 180 x 60.
  label->setPixmap(logo.scaled(QSize(300, 60), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  layout->addWidget(label);
  return holder;
}

// Prefers the PNG and falls back to the SVG when it cannot be read; both ways give a label of
// exactly size x size.
QWidget* loadIcon(int size) {
  initAssets();
  QPixmap png = bundledPng(QStringLiteral("assets/icon.png"));
  if (!png.isNull()) {
    auto* label = plainLabel();
    label->setPixmap(png.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    label->setFixedSize(size, size);
    return label;
  }
  return svgLabel(resourcePath(QStringLiteral("assets/icon.svg")), size);
}

QUrl makerPage() { return QUrl(QStringLiteral("https://kestrune.com")); }

// The label first gets its text and font as an ordinary label, and is then turned into a rich-text
// link around that same text. Clicks go to `openUrl`; without one the link does nothing.
QWidget* loadPowered(std::function<QString(const QString&)> builtinOption, const TranslateFn& tr,
                     std::function<void(const QUrl&)> openUrl) {
  if (builtinOption && builtinOption(QStringLiteral("hide-powered-by-me")) == QLatin1String("Y")) return nullptr;
  auto* holder = new QWidget;
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 6, 0, 0);
  auto* link = textLabel(tr ? tr(QStringLiteral("powered_by_me")) : QStringLiteral("powered_by_me"), 9);
  link->setObjectName(QStringLiteral("krPowered"));
  QFont f = link->font();
  f.setUnderline(true);
  link->setFont(f);
  link->setCursor(Qt::PointingHandCursor);
  auto* opacity = new QGraphicsOpacityEffect(link);
  opacity->setOpacity(0.5);
  link->setGraphicsEffect(opacity);
  QObject::connect(link, &QLabel::linkActivated, link, [openUrl](const QString&) {
    if (openUrl) openUrl(makerPage());
  });
  link->setTextFormat(Qt::RichText);
  // The text is now read as markup, so a "&" or "<" in a translation has to be escaped to appear
  // as itself.
  link->setText(QStringLiteral("<a href=\"%1\" style=\"color: inherit;\">%2</a>")
                    .arg(makerPage().toString(), link->text().toHtmlEscaped()));
  layout->addWidget(link);
  return holder;
}

std::optional<QColor> disabledTextColor(const QWidget* context, bool enabled) {
  if (enabled) return std::nullopt;
  const ThemeValues v = ThemeController::values(context);
  if (v.isDark) return std::nullopt;  // the dark theme keeps the toolkit's title colour
  QColor c = v.text;
  // Replaces the alpha of the theme's colour, it does not multiply it.
  c.setAlphaF(0.6);
  return c;
}

QPixmap svgColor(const QPixmap& picture, const std::optional<QColor>& color) {
  if (!color || picture.isNull()) return picture;
  QPixmap out(picture.size());
  // With equal ratios the picture is copied pixel for pixel; without this a picture of ratio 2
  // would fill only a quarter of the result.
  out.setDevicePixelRatio(picture.devicePixelRatio());
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.drawPixmap(0, 0, picture);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(out.rect(), *color);
  return out;
}

void onCopyFingerprint(const QString& fingerprint, const DialogEnv& env) {
  // An empty fingerprint leaves the clipboard as it was.
  if (!fingerprint.isEmpty()) {
    QApplication::clipboard()->setText(fingerprint);
    showToast(env, fingerprint + QLatin1Char('\n') + env.tr(QStringLiteral("Copied")));
  } else {
    showToast(env, env.tr(QStringLiteral("no fingerprints")));
  }
}

// Gives a null icon when the SVG cannot be read. Size 16 is drawn at 32 x 32 pixels and marked as
// ratio 2.
QIcon svgIcon(const QString& asset, int size) {
  QSvgRenderer renderer(resourcePath(asset));
  if (!renderer.isValid()) return QIcon();
  QPixmap pm(QSize(size, size) * 2);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  renderer.render(&p);
  // Painting has to be finished before the pixmap is changed and copied into the icon.
  p.end();
  pm.setDevicePixelRatio(2);
  return QIcon(pm);
}

}  // namespace kestrune
