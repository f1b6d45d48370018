/*
 * Builds the widgets of the session message box, the common titled box, toasts, the error banner
 * and the network-error view. msgBox gets its buttons and key handling from msgBoxSpec, then hands
 * the manager a builder that makes the buttons and content. Its text is translated first, then
 * split into links, and a clicked link goes through openLink. Callbacks that can run later hold
 * the manager and widgets they don't own in a QPointer and test it first. The banner and the
 * network-error view keep references to the caller's observables, which must therefore live at
 * least as long as those views.
 */
#include "common/msgbox.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/dialog_widgets.h"
#include "common/msgbox_rules.h"
#include "common/theme_controller.h"
#include "common/plain_text.h"

namespace kestrune {

namespace {

// Alpha is written as a fraction with three decimals: QColor(0, 0, 0, 222) gives
// "rgba(0,0,0,0.871)".
QString colorCss(const QColor& c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

// A link that fails the test, or an env without openUrl, is dropped without any message.
void openLink(const DialogEnv& env, const QString& link) {
  // Only web links reach the system's handler.
  if (isOpenableLink(link) && env.openUrl) env.openUrl(QUrl(link));
}

// A toast: a rounded box at an alignment of the layer, not taking any pointer input.
class ToastEntry : public QWidget {
 public:
  // The label has no layout: place() sets its geometry by hand inside this widget, so the entry
  // has to span the area the alignment refers to.
  ToastEntry(const QString& text, QPointF alignment, std::optional<QColor> color)
      : alignment_(alignment), color_(color) {
    setObjectName(QStringLiteral("krToast"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    label_ = plainLabel(text, this);
    label_->setObjectName(QStringLiteral("krToastText"));
    label_->setAlignment(Qt::AlignCenter);
    label_->setWordWrap(true);
    QFont f = label_->font();
    f.setPixelSize(18);
    f.setWeight(QFont::Light);
    label_->setFont(f);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The text colour moves with the window's named colours during a theme change.
    followThemeColors(this, [this] { restyle(); });
  }
  QLabel* label() const { return label_; }

 protected:
  // The theme colours depend on the window, so they are looked up again when the toast gets a
  // parent or is shown. DynamicPropertyChange is there for "error", which can be set only after
  // construction; without it the box would turn red but the text would keep its old colour.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::ParentChange || e->type() == QEvent::Show || e->type() == QEvent::PaletteChange ||
        e->type() == QEvent::DynamicPropertyChange)
      restyle();
    return QWidget::event(e);
  }
  void resizeEvent(QResizeEvent*) override { place(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // An error toast is one red rounded box, white text on it, in either theme.
    p.setBrush(isError() ? kErrorToast : ThemeController::color(this).toastBackground);
    p.drawRoundedRect(box_, 20, 20);
  }

 private:
  // Read anew on each use; while the property was never set it counts as false.
  bool isError() const { return property("error").toBool(); }
  // Error white comes before the caller's colour, and that before the theme's. Ends in place(),
  // which measures the label again and also schedules the repaint that picks up the background.
  void restyle() {
    const QColor text = isError() ? QColor(Qt::white) : color_ ? *color_ : ThemeController::color(this).toastText;
    label_->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colorCss(text)));
    place();
  }
  static inline const QColor kErrorToast{0xD3, 0x2F, 0x2F};
  void place() {
    // The box keeps 20 free on each side of the layer and pads the label by 20 left and right. In
    // a layer 400 wide maxW is 360, so a text wider than 320 is wrapped at 320 and its box is 360
    // wide. The floor of 60 keeps the label's width positive in a tiny or not yet sized layer.
    const int maxW = qMax(60, width() - 40);
    QSize s = label_->sizeHint();
    if (s.width() > maxW - 40) s = QSize(maxW - 40, label_->heightForWidth(maxW - 40));
    const QSize boxSize(s.width() + 40, s.height() + 10);
    // Maps -1..1 to 0..1 and applies it to the free space, not to the whole size, so the box stays
    // inside at both ends. With the default (0, 0.8) the factors are 0.5 and 0.9: a box 40 high in
    // a layer 600 high starts at 560 * 0.9 = 504.
    const double fx = (alignment_.x() + 1) / 2, fy = (alignment_.y() + 1) / 2;
    const QPoint at(int((width() - boxSize.width()) * fx), int((height() - boxSize.height()) * fy));
    box_ = QRect(at, boxSize);
    label_->setGeometry(box_.adjusted(20, 5, -20, -5));
    update();
  }
  QLabel* label_;
  QPointF alignment_;
  std::optional<QColor> color_;
  QRect box_;
};

// A wrapping text that asks for the width of its whole line (up to the dialog's 500) and
// wraps only where the window leaves less: a box in the connection manager's 300 pixels
// breaks its lines instead of cutting them off.
class LineWideLabel : public QLabel {
 public:
  // Plain text is the starting format; createDialogContent switches to rich text only after it has
  // escaped the text itself.
  explicit LineWideLabel(int pixelSize) {
    setTextFormat(Qt::PlainText);  // titles and texts may come from a peer
    QFont f = font();
    f.setPixelSize(pixelSize);
    setFont(f);
    setWordWrap(true);
  }
  // Zero leaves QLabel's own hint in force. updateGeometry() makes the surrounding layout ask for
  // the new hint.
  void wantWidth(int w) {
    wanted_ = w;
    updateGeometry();
  }
  // A word-wrapping QLabel by itself suggests a narrower, taller shape. This asks for the wanted
  // width and the height that goes with it; being only a hint, it still lets the layout give less.
  QSize sizeHint() const override {
    QSize s = QLabel::sizeHint();
    if (wanted_ > 0) s = QSize(wanted_, heightForWidth(wanted_));
    return s;
  }

 private:
  int wanted_ = 0;
};

}  // namespace

QWidget* msgboxIcon(const QString& type) { return new MsgBoxIconView(type); }

QLabel* createDialogContent(const QString& text, const DialogEnv& env) {
  auto* label = new LineWideLabel(15);
  label->setObjectName(QStringLiteral("krDialogText"));
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  const auto spans = splitLinks(text);
  const bool hasLink = std::any_of(spans.begin(), spans.end(), [](const TextSpan& s) { return s.isLink; });
  // Without a link the text stays plain, so markup in it is shown as typed.
  if (!hasLink) {
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
  } else {
    QString html;
    for (const auto& s : spans) {
      // Escaping has to come before our own tags are added, or markup in the text would be
      // rendered. Line breaks become <br> because HTML would fold them into spaces.
      const QString shown = s.text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
      // The shown text keeps trailing punctuation while the target loses it: a link at the end of
      // a sentence still shows its full stop but opens without it.
      if (s.isLink)
        html += QStringLiteral("<a href=\"%1\" style=\"color:#2196F3; text-decoration:underline;\">%2</a>")
                    .arg(linkTarget(s.text).toHtmlEscaped(), shown);
      else
        html += shown;
    }
    label->setTextFormat(Qt::RichText);
    // With this on, QLabel would open links itself and not emit linkActivated, bypassing the check
    // in openLink. The handler holds its own copy of env, since it runs long after this call.
    label->setOpenExternalLinks(false);
    label->setText(html);
    QObject::connect(label, &QLabel::linkActivated, label, [env](const QString& href) { openLink(env, href); });
  }
  // As wide as the text wants, up to the dialog's 500.
  const int natural = label->fontMetrics().horizontalAdvance(text) + 4;
  // The width is that of the text on one line plus 4 spare, capped at 434: a text 200 wide asks
  // for 204, one 900 wide asks for 434 and wraps.
  label->wantWidth(qMin(natural, 500 - 66));
  return label;
}

QWidget* msgboxContent(const QString& type, const QString& title, const QString& text, const DialogEnv& env) {
  auto* w = new QWidget;
  auto* outer = new QVBoxLayout(w);
  outer->setContentsMargins(0, 0, 0, 12);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* icon = msgboxIcon(type);
  // Top alignment keeps the icon beside the title when the text below grows to many lines.
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* col = new QVBoxLayout;
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  auto* titleLabel = new LineWideLabel(21);
  titleLabel->setText(env.tr(title));
  titleLabel->setObjectName(QStringLiteral("krMsgBoxTitle"));
  titleLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Measured from the label's own text, so it must follow setText: the translation, not the key,
  // decides the width. The cap is the same as for the text below.
  titleLabel->wantWidth(qMin(titleLabel->fontMetrics().horizontalAdvance(titleLabel->text()) + 4, 500 - 66));
  col->addWidget(titleLabel);
  col->addSpacing(10);
  // translateMsgBoxText calls its translator unconditionally, and calling an empty std::function
  // throws, so an env without one gets a function that returns the key unchanged.
  col->addWidget(createDialogContent(translateMsgBoxText(text, env.translate ? env.translate : [](const QString& k) {
                                       return k;
                                     }),
                                     env));
  row->addLayout(col, 1);
  outer->addLayout(row);
  return w;
}

QString msgBox(const QUuid& sessionId, const QString& type, const QString& title, const QString& text,
               const QString& link, OverlayDialogManager& dm, MsgBoxOptions opts) {
  dm.dismissAll();
  const DialogEnv& env = dm.env();
  const bool portForward = env.isPortForwardWindow && env.isPortForwardWindow();
  // Both parts are required because the builder dereferences the timeout and calls the function
  // without testing them again.
  const bool canReconnect = bool(opts.reconnect) && opts.reconnectTimeout.has_value();
  const MsgBoxSpec spec = msgBoxSpec(type, title, link, opts.hasCancel, canReconnect, portForward);

  QPointer<OverlayDialogManager> mgr(&dm);
  // closeConnection is copied out before dismissAll(), so the call after it no longer needs the
  // manager, which may be gone by then. The boxes go first, then the tab.
  auto submit = [mgr, closesTab = spec.submitClosesTab] {
    if (!mgr) return;
    const auto closeConnection = mgr->env().closeConnection;
    mgr->dismissAll();
    if (closesTab && closeConnection) closeConnection();
  };
  // Serves the Cancel and Close buttons as well as Escape; unlike submit it leaves the tab open.
  auto cancel = [mgr] {
    if (mgr) mgr->dismissAll();
  };
  // Starts true; pressing Reconnect once turns it off for good.
  auto canReconnectFlag = std::make_shared<Obs<bool>>(true);

  ShowOptions show;
  show.tag = msgBoxTag(sessionId, type, title, text, link);
  dm.show<bool>(
      [=](const DialogContext<bool>&) -> QWidget* {
        // The builder can run after msgBox has returned, so it captures copies of the arguments
        // and reads env through the manager each time.
        if (!mgr) return nullptr;
        const DialogEnv& e = mgr->env();
        QList<QWidget*> buttons;
        for (MsgBoxButton b : spec.buttons) {
          switch (b) {
            case MsgBoxButton::Ok:
              buttons << dialogButton(QStringLiteral("OK"), submit, e.translate);
              break;
            case MsgBoxButton::Cancel:
              buttons << dialogButton(QStringLiteral("Cancel"), cancel, e.translate, true);
              break;
            case MsgBoxButton::Close:
              buttons << dialogButton(QStringLiteral("Close"), cancel, e.translate);
              break;
            case MsgBoxButton::JumpLink:
              // Opens the link and leaves the box up. The prefix test comes on top of the stricter
              // one in openLink.
              buttons << dialogButton(
                  QStringLiteral("JumpLink"),
                  [mgr, link] {
                    if (mgr && link.startsWith(QLatin1String("http"))) openLink(mgr->env(), link);
                  },
                  e.translate);
              break;
            case MsgBoxButton::Reconnect: {
              // Created with an empty action; the callback bound to the flag below supplies press.
              auto* cd = new CountDownButton(QStringLiteral("Reconnect"), {}, *opts.reconnectTimeout, e.translate);
              cd->setObjectName(QStringLiteral("krReconnect"));
              QPointer<CountDownButton> guard(cd);
              const ReconnectFn reconnect = opts.reconnect;
              // The flag is cleared before reconnect runs, so a press arriving during or after
              // that call does nothing. It is shared by all builds of this box, so a rebuilt one
              // does not offer Reconnect again.
              auto press = [mgr, canReconnectFlag, reconnect, sessionId] {
                if (!canReconnectFlag->get() || !mgr) return;
                canReconnectFlag->set(false);
                reconnect(*mgr, sessionId, false);
              };
              // The button follows the flag: enabled only while a reconnect may start.
              bind(*canReconnectFlag, cd, [guard, canReconnectFlag, press] {
                if (guard) guard->setAction(canReconnectFlag->get() ? std::function<void()>(press) : nullptr);
              });
              buttons << cd;
              break;
            }
          }
        }
        AlertSpec a;
        a.content = msgboxContent(type, title, text, e);
        a.actions = buttons;
        a.contentMaxWidth = 500;
        // An unset handler means the key has no action of ours. For "connecting" with the default
        // hasCancel, only onCancel is set.
        if (spec.submitOnEnter) a.onSubmit = submit;
        if (spec.cancelOnEscape) a.onCancel = cancel;
        auto* dialog = new CustomAlertDialog(a);
        dialog->setProperty("krMsgBoxType", type);
        return dialog;
      },
      show);
  // Holds a value because the tag was set above, before the box was shown.
  return *show.tag;
}

Future<std::optional<bool>> msgBoxCommon(OverlayDialogManager& dm, const QString& titleKey,
                                         std::function<QWidget*()> content,
                                         std::function<QList<QWidget*>()> buttons) {
  QPointer<OverlayDialogManager> mgr(&dm);
  // The factories are copied into the builder, as it can outlive this call. Without a manager the
  // title falls back to the untranslated key.
  return dm.show<bool>([mgr, titleKey, content, buttons](const DialogContext<bool>& ctx) -> QWidget* {
    AlertSpec a;
    auto* title = textLabel(mgr ? mgr->env().tr(titleKey) : titleKey, 21);
    title->setObjectName(QStringLiteral("krDialogTitle"));
    a.title = title;
    // Either factory may be empty, which gives a box without content or without buttons.
    a.content = content ? content() : nullptr;
    a.actions = buttons ? buttons() : QList<QWidget*>{};
    a.contentMaxWidth = 500;
    auto close = ctx.close;
    // Closing with no value lets the caller tell Escape from a true or false answer.
    a.onCancel = [close] { close(std::nullopt); };
    return new CustomAlertDialog(a);
  });
}

// Setting the property "error" to true on the returned widget gives it the error look. The widget
// is taken off the layer after 3 seconds, so don't keep a bare pointer to it.
QWidget* showToast(OverlayHost* layer, const QString& text, QPointF alignment, std::optional<QColor> color) {
  if (!layer || !layer->area()) return nullptr;
  auto* entry = new ToastEntry(text, alignment, color);
  layer->insert(entry);
  QPointer<OverlayHost> host(layer);
  QPointer<QWidget> guard(entry);
  // With the entry as context, the timer is dropped if the toast is destroyed early; the guard on
  // the host covers a layer that went first.
  QTimer::singleShot(3000, entry, [host, guard] {
    if (host && guard) host->remove(guard.data());
  });
  return entry;
}

QWidget* buildErrorBanner(std::function<void()> onClose, Obs<QString>& error, Obs<bool>& loading,
                          const TranslateFn& tr) {
  auto* banner = new QFrame;
  banner->setObjectName(QStringLiteral("krErrorBanner"));
  auto* outer = new QVBoxLayout(banner);
  outer->setContentsMargins(0, 14, 0, 0);
  auto* strip = new QFrame;
  strip->setObjectName(QStringLiteral("krErrorStrip"));
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(8, 2, 8, 2);
  // An information sign, drawn: the window's fonts have no circled i.
  auto* icon = plainLabel();
  icon->setObjectName(QStringLiteral("krErrorBannerIcon"));
  {
    // The pixmap has 32 x 32 real pixels but is drawn in 16 x 16 units, which keeps the sign sharp
    // on high-density screens.
    const qreal dpr = 2;
    QPixmap pm(QSize(16, 16) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor red(0xF9, 0x51, 0x51);
    p.setPen(QPen(red, 1.6));
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setPen(QPen(red, 1.8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 7.2), QPointF(8, 11.5));
    p.drawPoint(QPointF(8, 4.8));
    // The painter must let go of the pixmap before the label takes its copy.
    p.end();
    icon->setPixmap(pm);
  }
  auto* text = plainLabel();
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  text->setWordWrap(true);
  auto* close = new QToolButton;
  close->setText(QStringLiteral("\u2715"));
  close->setAutoRaise(true);
  close->setCursor(Qt::PointingHandCursor);
  QObject::connect(close, &QToolButton::clicked, close, [onClose] {
    if (onClose) onClose();
  });
  row->addWidget(icon);
  row->addWidget(text, 1);
  row->addWidget(close);
  outer->addWidget(strip, 0, Qt::AlignHCenter);
  QPointer<QFrame> guard(banner);
  // Runs for a change of either observable and reads both, whichever one fired. While hidden it
  // leaves the old text in place; the text is set again before it matters, on the next run that
  // shows the banner.
  auto update = [guard, text, strip, &error, &loading, tr] {
    if (!guard) return;
    const bool hidden = loading.get() || error.get().isEmpty();
    guard->setVisible(!hidden);
    if (hidden) return;
    const QString shown = tr ? tr(error.get()) : error.get();
    text->setText(shown);
    text->setToolTip(plainToolTip(shown));
  };
  // The strip takes the colour of the window it ends up in, and follows its changes.
  followThemeColors(strip, [strip] {
    const bool dark = ThemeController::values(strip).isDark;
    // The selector names the strip because QLabel is a QFrame too: a bare QFrame rule would also
    // paint the background behind the icon and the text.
    strip->setStyleSheet(QStringLiteral("QFrame#krErrorStrip { background: %1; border-radius: 4px; }"
                                        "QFrame#krErrorStrip QToolButton { color: %2; border: none; background: transparent; }")
                             .arg(colorCss(ThemeController::color(strip).errorBannerBackground),
                                  colorCss(dark ? QColor(Qt::white) : QColor(0, 0, 0, 222))));
  });
  bind(error, banner, update);
  // The bind above follows only error. Without this connection, an error set while loading would
  // stay hidden once loading ends.
  QObject::connect(&loading, &ObservableBase::changed, banner, update);
  return banner;
}

// The stretches at both ends centre the group vertically. The view does not hide itself when the
// error is empty, so its owner decides when it is shown. Without a translator the tip shows its
// key.
QWidget* netWorkErrorView(const TranslateFn& tr, Obs<QString>& networkError, std::function<void()> retry) {
  auto* w = new QWidget;
  auto* col = new QVBoxLayout(w);
  col->addStretch(1);
  auto* tip = plainLabel(tr ? tr(QStringLiteral("network_error_tip")) : QStringLiteral("network_error_tip"));
  tip->setAlignment(Qt::AlignCenter);
  tip->setWordWrap(true);
  col->addWidget(tip);
  col->addSpacing(16);
  col->addWidget(dialogButton(QStringLiteral("Retry"), retry, tr), 0, Qt::AlignHCenter);
  col->addSpacing(16);
  auto* err = textLabel(QString(), 11);
  err->setStyleSheet(QStringLiteral("color: red;"));
  err->setTextInteractionFlags(Qt::TextSelectableByMouse);
  err->setAlignment(Qt::AlignCenter);
  col->addWidget(err);
  col->addStretch(1);
  // The error is shown untranslated, as it was stored.
  bind(networkError, err, [err, &networkError] { err->setText(networkError.get()); });
  return w;
}

}  // namespace kestrune
