// The Account and About tabs and the Wayland card of the General tab.
#include <QDate>
#include <QDebug>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "bridge/kestrune_impl.h"
#include "common/dialog_widgets.h"
#include "common/msgbox.h"
#include "common/theme_controller.h"
#include "common/translate.h"
#include "common/view_helpers.h"
#include "common/plain_text.h"
#include "instance/app_instance.h"
#include "models/user_model.h"
#include "instance/platform_ffi.h"
#include "models/ffi.h"
#include "runtime/task.h"
#include "settings/settings_pages.h"
#include "windows/instance_env.h"

namespace kestrune::settings {

QString aboutNotice(int year, const std::function<QString(const QString&)>& tr) {
  const QString key = QStringLiteral("Copyright \u00A9 %1 Kestrune Desktop Ltd. All rights reserved.");
  return (tr ? tr(key) : key).arg(year);
}

// Builds the widgets once and leaves their contents to show, which reads the user model again when
// the name, display name or avatar changes. Without a global FFI there is no user model to read,
// so the card stays empty.
void AccountPage::build() {
  auto* card = new SettingCard(app_, QStringLiteral("Account"));
  FFI* global = app_.globalFFI.get();
  if (!global) {
    addCard(card);
    return;
  }
  auto& user = *global->userModel;
  AppInstance* a = &app_;
  auto* button = new SettingButton(QString());
  button->setObjectName(QStringLiteral("accountButton"));
  button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  button->setCursor(Qt::PointingHandCursor);
  auto* panel = new QWidget();
  panel->setObjectName(QStringLiteral("accountPanel"));
  auto* ph = new QHBoxLayout(panel);
  ph->setContentsMargins(12, 8, 12, 8);
  ph->setSpacing(10);
  auto* avatar = new QWidget();
  avatar->setObjectName(QStringLiteral("accountAvatar"));
  auto* av = new QVBoxLayout(avatar);
  av->setContentsMargins(0, 0, 0, 0);
  ph->addWidget(avatar, 0, Qt::AlignVCenter);
  auto* names = new QWidget();
  auto* pv = new QVBoxLayout(names);
  pv->setContentsMargins(0, 0, 0, 0);
  ph->addWidget(names, 1);
  auto* name = rowLabel(QString(), 15);
  name->setObjectName(QStringLiteral("accountName"));
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  name->setWordWrap(false);
  auto* handle = rowLabel(QString(), kRowText);
  handle->setObjectName(QStringLiteral("accountHandle"));
  handle->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The names come from the account server.
  for (QLabel* l : {name, handle}) l->setTextFormat(Qt::PlainText);
  pv->addWidget(name);
  pv->addWidget(handle);
  // Sets each part from the current values, whatever was shown before, so it can run again after
  // any of the changes.
  auto show = [a, button, name, handle, panel, avatar, &user] {
    const QString userName = user.userName.get().trimmed();
    const bool signedIn = !userName.isEmpty();
    button->setText(signedIn ? translate(*a, QStringLiteral("Logout")) + QStringLiteral(" (") +
                                   user.accountLabelWithHandle() + QStringLiteral(")")
                             : translate(*a, QStringLiteral("Login")));
    name->setText(user.displayNameOrUserName().trimmed());
    handle->setText(QStringLiteral("@") + userName);
    // Taking an item out of a layout frees neither the item nor its widget, so both are deleted;
    // otherwise old avatars would pile up beside the new one.
    while (QLayoutItem* item = avatar->layout()->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    // Stays empty when signed out or when the call fails. No view is added then, and the avatar
    // box is hidden so that it takes no room beside the names.
    QString picture;
    if (signedIn) {
      try {
        picture = a->platformFFI().bind().mainResolveAvatarUrl(user.avatar.get());
      } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("Failed to resolve the avatar: ") + e.what();
      }
    }
    if (QWidget* view = picture.isEmpty() ? nullptr : buildAvatarView(picture, 44)) avatar->layout()->addWidget(view);
    avatar->setVisible(avatar->layout()->count() > 0);
    panel->setVisible(signedIn);
  };
  // The button is the context of each binding; it sits on the same card as the other widgets that
  // show touches.
  for (Obs<QString>* o : {&user.userName, &user.displayName, &user.avatar}) bind(*o, button, show);
  // The dialogs are looked up at the click and not while building, so they may be registered
  // later. Until then a click does nothing.
  QObject::connect(button, &QPushButton::clicked, button, [a, &user](bool) {
    auto dialogs = a->registry().wired<AccountDialogs>(QStringLiteral("AccountDialogs"));
    if (!dialogs) return;
    if (!user.userName.get().isEmpty())
      dialogs->logOutConfirmDialog();
    else
      (void)dialogs->loginDialog();
  });
  card->add(button);
  card->add(panel);
  addCard(card);
}

// Puts an empty slot on the page at once, which keeps the card's place, and fills it when the core
// has answered.
void AboutPage::build() {
  QWidget* slot = new QWidget();
  slot->setObjectName(QStringLiteral("aboutSlot"));
  auto* sv = new QVBoxLayout(slot);
  sv->setContentsMargins(0, 0, 0, 0);
  addCard(slot);
  QPointer<QWidget> guard(slot);
  AppInstance* a = &app_;
  // The task gets its values as parameters, which live in the coroutine frame. Captures would die
  // with the temporary lambda while the task still waits.
  [](AppInstance* a, QPointer<QWidget> guard) -> Task<void> {
    KestruneImpl& b = a->platformFFI().bind();
    const QString version = co_await b.mainGetVersion();
    const QString buildDate = co_await b.mainGetBuildDate();
    const QString fingerprint = co_await b.mainGetFingerprint();
    // The page may go away during any of the three waits. Nothing below waits again, so this one
    // check covers the rest; a co_await added further down would need its own. If one of the calls
    // throws, the slot stays empty.
    if (!guard) co_return;
    auto* card = new SettingCard(*a, QStringLiteral("About Kestrune"));
    auto line = [&](const char* key, const QString& value, const char* name) {
      auto* l = rowLabel(translate(*a, QString::fromLatin1(key)) + QStringLiteral(": ") + value, kRowText);
      l->setObjectName(QString::fromLatin1(name));
      l->setTextInteractionFlags(Qt::TextSelectableByMouse);
      card->add(l);
    };
    line("Version", version, "aboutVersion");
    line("Build Date", buildDate, "aboutBuildDate");
    line("Fingerprint", fingerprint, "aboutFingerprint");
    const QString site = makerPage().toString();
    for (auto [key, url] : {std::pair{"Privacy Statement", site + QStringLiteral("/privacy")}, {"Website", site}}) {
      // Both texts are escaped because they land inside HTML. The two-argument arg() fills %1 and
      // %2 in one pass, so a percent sign in the address, as in %20, is not taken for a
      // placeholder.
      auto* link = rowLabel(QStringLiteral("<a href=\"%1\">%2</a>")
                                .arg(url.toHtmlEscaped(), translate(*a, QString::fromLatin1(key)).toHtmlEscaped()),
                            kRowText);
      link->setTextFormat(Qt::RichText);  // the App's own link over escaped texts
      link->setTextInteractionFlags(Qt::TextBrowserInteraction);
      QObject::connect(link, &QLabel::linkActivated, link, [](const QString& href) {
        const QUrl u(href);
        if (u.scheme() == QLatin1String("http") || u.scheme() == QLatin1String("https")) QDesktopServices::openUrl(u);
      });
      card->add(link);
    }
    auto* block = new QWidget();
    block->setObjectName(QStringLiteral("aboutBlock"));
    block->setAttribute(Qt::WA_StyledBackground);
    // The name in the selector limits the blue box to this widget. A plain QWidget rule would also
    // match the labels inside, as QLabel is a QWidget.
    block->setStyleSheet(QStringLiteral("QWidget#aboutBlock { background: #2C8CFF; border-radius: 8px; }"
                                        " QLabel { color: white; }"));
    auto* bv = new QVBoxLayout(block);
    bv->setContentsMargins(12, 10, 12, 10);
    auto* notice = rowLabel(aboutNotice(QDate::currentDate().year(), [a](const QString& k) { return translate(*a, k); }),
                            kRowText);
    notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* slogan = rowLabel(translate(*a, QStringLiteral("Slogan_tip")), kRowText);
    QFont f = slogan->font();
    f.setWeight(QFont::ExtraBold);
    slogan->setFont(f);
    slogan->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bv->addWidget(notice);
    bv->addWidget(slogan);
    card->add(block);
    guard->layout()->addWidget(card);
  }(a, guard);
}

// Returns a hidden holder, which refill shows with a card only when the core's "get" answer is not
// empty. The card's button opens a confirmation; OK sends "clear", and a success runs refill
// again, which asks anew whether a card is due. The holder has no parent, so the caller must place
// or own it.
QWidget* waylandCard(AppInstance& app) {
  auto* holder = new QWidget();
  holder->setObjectName(QStringLiteral("waylandSlot"));
  auto* hv = new QVBoxLayout(holder);
  hv->setContentsMargins(0, 0, 0, 0);
  holder->hide();
  QPointer<QWidget> guard(holder);
  AppInstance* a = &app;
  // The button that this function creates must be able to call it again. It refers to itself
  // weakly, since a shared pointer inside its own closure would be a cycle that is never freed.
  // The strong pointer is held by the connection on the holder, made further down.
  auto refill = std::make_shared<std::function<void()>>();
  std::weak_ptr<std::function<void()>> weak = refill;
  *refill = [a, guard, weak] {
    if (!guard) return;
    a->platformFFI().bind().mainHandleWaylandScreencastRestoreToken(QStringLiteral("get")).then(
        guard.data(), [a, guard, weak](const Future<QString>& f) {
          if (!guard) return;
          // The old card goes first, so a second refill replaces it instead of adding another.
          while (QLayoutItem* item = guard->layout()->takeAt(0)) {
            delete item->widget();
            delete item;
          }
          // A failed call counts like an empty answer and hides the holder. hasValue() comes first
          // so that get() is not reached after a failure.
          const bool show = f.hasValue() && !f.get().isEmpty();
          guard->setVisible(show);
          if (!show) return;
          auto* card = new SettingCard(*a, QStringLiteral("Wayland"));
          auto* clear = new QPushButton(translate(*a, QStringLiteral("Clear Wayland screen selection")));
          clear->setObjectName(QStringLiteral("waylandClear"));
          clear->setProperty("krButton", "filled");
          clear->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
          clear->setToolTip(plainToolTip(translate(*a, QStringLiteral("clear_Wayland_screen_selection_tip"))));
          // The alpha of 191 out of 255 makes the error colour about 75 % opaque.
          const QColor error = ThemeValues::of(ThemeController::isDarkAt(guard)).error;
          clear->setStyleSheet(QStringLiteral("QPushButton { background: rgba(%1,%2,%3,191); }")
                                   .arg(error.red()).arg(error.green()).arg(error.blue()));
          QObject::connect(clear, &QPushButton::clicked, clear, [a, weak](bool) {
            OverlayDialogManager& dm = windowDialogs(*a);
            QPointer<OverlayDialogManager> mgr(&dm);
            // Holds no widget of the card, because the card may be deleted while the box is open
            // or the core is still busy.
            auto confirmed = [a, mgr, weak] {
              [](AppInstance* a, QPointer<OverlayDialogManager> mgr, std::weak_ptr<std::function<void()>> weak) -> Task<void> {
                const QString answer =
                    co_await a->platformFFI().bind().mainHandleWaylandScreencastRestoreToken(QStringLiteral("clear"));
                // The box stays up until the core has answered. It is dismissed before the answer
                // is handled, as doing so afterwards would close the error box too.
                if (mgr) mgr->dismissAll();
                // An empty answer is taken as success; other text is shown as the error. lock()
                // gives null once the holder is gone, and then there is nothing to refill.
                if (answer.isEmpty()) {
                  if (auto again = weak.lock()) (*again)();
                } else if (mgr && a->globalFFI) {
                  msgBox(a->globalFFI->sessionId, QStringLiteral("custom-nocancel"), QStringLiteral("Error"), answer,
                         QString(), *mgr);
                }
              }(a, mgr, weak);
            };
            (void)msgBoxCommon(
                dm, QStringLiteral("Confirmation"),
                [a] { return createDialogContent(translate(*a, QStringLiteral("confirm_clear_Wayland_screen_selection_tip")),
                                                 windowDialogs(*a).env()); },
                [a, mgr, confirmed] {
                  const TranslateFn trf = [a](const QString& k) { return translate(*a, k); };
                  return QList<QWidget*>{dialogButton(QStringLiteral("OK"), confirmed, trf),
                                         dialogButton(QStringLiteral("Cancel"), [mgr] {
                                           if (mgr) mgr->dismissAll();
                                         }, trf, true)};
                });
          });
          card->add(clear);
          guard->layout()->addWidget(card);
        });
  };
  // The card keeps its own refresh alive.
  QObject::connect(holder, &QObject::destroyed, holder, [refill] { (void)refill; });
  (*refill)();
  return holder;
}

}  // namespace kestrune::settings
