/*
 * Brings session events to the user and carries the answer back through the bridge. Dialogs are
 * shown by dm_, which is the manager passed in or one built over the page. Callbacks may run long
 * after the event, so they hold guarded pointers to this object and test them before use. The
 * print dialog keeps its choices in a shared state that its buttons read on closing. Saving a
 * screenshot goes the longest way: the dialog closes, a path is picked on a later turn, and then
 * the core is told to save or discard. Links and the audit query are handed to helpers along with
 * hooks_.
 */
#include "session/side_events.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QDebug>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "bridge/kestrune_impl.h"
#include "common/dialog_widgets.h"
#include "common/helpers.h"
#include "common/msgbox.h"
#include "common/options.h"
#include "common/overlay.h"
#include "common/plain_text.h"
#include "models/ffi.h"
#include "models/ffi_model.h"
#include "models/session_env.h"
#include "models/session_ui.h"
#include "runtime/task.h"
#include "kestrune/json_depth.h"
#include "windows/links.h"

namespace kestrune {

namespace {

const QColor kAccent(0x2C, 0x8C, 0xFF);

// An option that cannot be read comes back as an empty text, so callers handle a failed read and
// an option stored empty in the same way.
QString localOption(KestruneImpl& b, const QString& key) {
  try {
    return b.mainGetLocalOption(key);
  } catch (const std::exception&) {
    return {};
  }
}

bool localBool(KestruneImpl& b, const QString& key) { return option2bool(key, localOption(b, key)); }
void setLocalBool(KestruneImpl& b, const QString& key, bool on) {
  b.mainSetLocalOption(key, bool2option(key, on, false));
}

}  // namespace

// All or nothing: one entry that is not a text drops the whole list, so ["A", 5] gives an empty
// list and not just "A". Order and duplicates are kept.
QStringList getPrinterNames(KestruneImpl& bridge) {
  QString text;
  try {
    text = bridge.mainGetPrinterNames();
  } catch (const std::exception&) {
    return {};
  }
  // No answer is not a parse error, so it leaves before the parser and nothing is logged.
  if (text.isEmpty()) return {};
  QStringList names;
  try {
    const auto list = parseJson(text.toStdString());
    // Thrown to the catch below, so a wrong shape and malformed JSON share one log line and one
    // empty result.
    if (!list.is_array()) throw std::runtime_error("not a list");
    for (const auto& n : list) {
      if (!n.is_string()) throw std::runtime_error("not a list of texts");
      const QString name = QString::fromStdString(n.get<std::string>());
      if (name != kOwnVirtualPrinter) names << name;
    }
  } catch (const std::exception& e) {
    qDebug().noquote() << "failed to parse printer names, err: " + QString::fromUtf8(e.what());
    return {};
  }
  return names;
}

// The names are fetched before the stored name is checked against them. With "selected" and "B"
// stored but only "A" and "C" present, the result is the default action with "A" as name, and both
// are written back so the next load finds a consistent pair.
PrinterOptions PrinterOptions::load(KestruneImpl& b) {
  PrinterOptions o;
  o.action = localOption(b, "printer-incomming-job-action");
  // An unknown action counts as the default printer, in the result only; the stored text stays as
  // it was.
  if (o.action != "dismiss" && o.action != "selected") o.action.clear();
  o.printerNames = getPrinterNames(b);
  o.printerName = localOption(b, "printer-selected-name");
  // Just the "selected" action needs its printer to exist. With the other two a name that is not
  // in the list is passed on unchanged. If the list is empty the name becomes empty too.
  if (o.action == "selected" && !o.printerNames.contains(o.printerName)) {
    o.action.clear();
    o.printerName = o.printerNames.isEmpty() ? QString() : o.printerNames.first();
    b.mainSetLocalOption("printer-incomming-job-action", o.action);
    b.mainSetLocalOption("printer-selected-name", o.printerName);
  }
  return o;
}

// A manager passed in is used but not owned, so it must outlive this object. Without one, a layer
// over the page and a manager of its own are created; with no page either, there is no layer and
// navigatorOverlay returns null.
SessionSideEvents::SessionSideEvents(FFI& ffi, QWidget* page, SideEventHooks hooks, OverlayDialogManager* dm,
                                     QObject* parent)
    : QObject(parent), ffi_(ffi), page_(page), hooks_(std::move(hooks)), dm_(dm) {
  if (!dm_) {
    OverlayHost* host = page ? new OverlayHost(page) : nullptr;
    overlayHost_ = host;
    // The layer may be destroyed before the manager; the guarded pointer then makes
    // navigatorOverlay return null instead of a dangling address.
    QPointer<OverlayHost> layer(host);
    DialogEnv env;
    KestruneImpl* b = &ffi.bridge();
    // The bridge is held by plain pointer, so it has to live as long as the manager that
    // translates through it.
    env.translate = [b](const QString& key) { return translatedKey(*b, key); };
    env.navigatorOverlay = [layer]() -> OverlayHost* { return layer.data(); };
    ownDm_ = std::make_unique<OverlayDialogManager>(std::move(env));
    dm_ = ownDm_.get();
  }
}

SessionSideEvents::~SessionSideEvents() = default;

QString SessionSideEvents::text(const QString& key) const { return dm_->env().tr(key); }

// Dialogs can be open in two places, this object's manager and the session's UI, and both are
// cleared. The UI may be absent.
void SessionSideEvents::dismissAll() {
  dm_->dismissAll();
  if (auto* ui = ffi_.ui()) ui->dismissAllDialogs();
}

// Both kinds of reply, offer and error, end the wait for the screenshot, so the timer goes before
// msg is looked at. The reference makes reset() clear the model's own member, and changed() is
// emitted just when a timer was there.
void SessionSideEvents::handleScreenshot(const QString& msg) {
  if (auto& t = ffi_.ffiModel->screenshotTimer) {
    t->cancel();
    t.reset();
    emit ffi_.ffiModel->changed();
  }
  const QUuid sid = ffi_.sessionId;
  if (!msg.isEmpty()) {
    msgBox(sid, "custom-nook-nocancel-hasclose", "Take screenshot", msg, "", *dm_);
    return;
  }
  // The offer replaces whatever dialog is open; the error path above leaves open dialogs alone.
  dismissAll();
  QPointer<SessionSideEvents> self(this);
  // The action texts sent from here are "1" to copy and "2" to discard; saving sends "0:" followed
  // by the path. The answer goes out before the dialog is closed.
  auto answer = [self](const QString& action) {
    if (!self) return;
    self->ffi_.bridge().sessionHandleScreenshot(self->ffi_.sessionId, action);
    self->dismissAll();
  };
  const QString saveAs = text("Save as") + "...";
  ShowOptions opts;
  opts.tag = screenshotTag();
  QPointer<OverlayDialogManager> dm(dm_);
  dm_->show<bool>(
      [self, dm, answer, saveAs](const DialogContext<bool>&) -> QWidget* {
        if (!self || !dm) return nullptr;
        const DialogEnv& env = dm->env();
        AlertSpec spec;
        QWidget* content = msgboxContent("custom-nook-nocancel-hasclose", "Take screenshot", "screenshot-action-tip", env);
        for (auto* l : content->findChildren<QLabel*>()) l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        spec.content = content;
        spec.contentMaxWidth = 500;
        // saveAs is already translated and has its dots appended, so it must pass through
        // unchanged instead of being looked up a second time.
        const TranslateFn asIs = [](const QString& s) { return s; };
        // Save sends nothing to the core yet, because the path is still unknown; saveScreenshot
        // answers once it has been picked or the picker was cancelled.
        auto* save = dialogButton(saveAs, [self] {
          if (self) self->saveScreenshot();
        }, asIs);
        // Object names stay untranslated, so a button can be found by name in any language.
        save->setObjectName("Save as...");
        auto* copy = dialogButton("Copy to clipboard", [answer] { answer("1"); }, env.translate);
        copy->setObjectName("Copy to clipboard");
        auto* cancel = dialogButton("Cancel", [answer] { answer("2"); }, env.translate);
        cancel->setObjectName("Cancel");
        spec.actions = {save, copy, cancel};
        // Enter and Escape do nothing here: one of the three must be chosen.
        spec.onSubmit = [] {};
        spec.onCancel = [] {};
        return new CustomAlertDialog(spec);
      },
      opts);
}

// The result is empty when the user cancels. The hook, if set, takes over completely; otherwise
// the picker deletes itself on closing and the promise is resolved from its signals.
Future<std::optional<QString>> SessionSideEvents::pickSavePath(const QString& title, const QString& name) {
  if (hooks_.saveFile) return hooks_.saveFile(title, name, {"png"});
  Promise<std::optional<QString>> p;
  auto* picker = new QFileDialog(page_, title, QString(), QStringLiteral("PNG (*.png)"));
  picker->setAcceptMode(QFileDialog::AcceptSave);
  // A name typed without an extension gets this one, so "shot" is returned as "shot.png".
  picker->setDefaultSuffix("png");
  picker->selectFile(name);
  picker->setAttribute(Qt::WA_DeleteOnClose);
  // Accepting emits fileSelected and then finished, cancelling just finished. The shared flag
  // tells them apart, so the promise is resolved once.
  auto done = std::make_shared<bool>(false);
  QObject::connect(picker, &QFileDialog::fileSelected, picker, [p, done](const QString& path) {
    *done = true;
    p.resolve(std::optional<QString>(path));
  });
  QObject::connect(picker, &QFileDialog::finished, picker, [p, done](int) {
    if (!*done) p.resolve(std::optional<QString>());
  });
  // open() returns at once, so the future is normally still pending when the caller gets it.
  picker->open();
  return p.future();
}

void SessionSideEvents::saveScreenshot() {
  dismissAll();
  QPointer<SessionSideEvents> self(this);
  // On the next turn: the dialog that asked is gone first.
  QTimer::singleShot(0, this, [self] {
    // The pointer is passed as a parameter because parameters are kept in the coroutine's frame,
    // while captures would die with the lambda. The timer's context is this object, so self is
    // valid on entry; after each co_await it may be null.
    [](QPointer<SessionSideEvents> self) -> Task<void> {
      const QString title = self->text("Save as") + "...";
      const QString name = QStringLiteral("screenshot_%1.png").arg(QDateTime::currentSecsSinceEpoch());
      const std::optional<QString> path = co_await self->pickSavePath(title, name);
      if (!self) co_return;
      KestruneImpl& b = self->ffi_.bridge();
      const QUuid sid = self->ffi_.sessionId;
      // A cancelled picker is answered like the Cancel button, so the core learns that the
      // screenshot is not wanted.
      if (!path || path->isEmpty()) {
        b.sessionHandleScreenshot(sid, "2");
        co_return;
      }
      QString err;
      // Failure can come as a returned text or as an exception; both end up in err, and an empty
      // err means there is nothing to report.
      try {
        err = co_await b.sessionHandleScreenshot(sid, "0:" + *path);
      } catch (const std::exception& e) {
        err = QString::fromUtf8(e.what());
      }
      if (!self || err.isEmpty()) co_return;
      msgBox(sid, "custom-nook-nocancel-hasclose-error", "Take screenshot", err, "", *self->dm_);
    }(self);
  });
}

// Shows the print dialog with the stored choice preselected. The id may be a number or a text, so
// 7 and "7" both give 7; a missing id or one that is not a number gives 0.
void SessionSideEvents::handlePrinterRequest(const nlohmann::json& e) {
  KestruneImpl& b = ffi_.bridge();
  const int id = e.contains("id") && e["id"].is_number_integer() ? e["id"].get<int>()
                 : e.contains("id") && e["id"].is_string()        ? QString::fromStdString(e["id"].get<std::string>()).toInt()
                                                                   : 0;
  const QString path = e.contains("path") && e["path"].is_string() ? QString::fromStdString(e["path"].get<std::string>())
                                                                    : QString();
  // Loading may correct the stored choice, so it comes before the dialog state is filled from it.
  const PrinterOptions options = PrinterOptions::load(b);

  struct State {
    bool save = false;
    bool dontShowAgain = false;
    QString printer;
    QString choice;  // "" or "selected"
  };
  // Shared because the buttons use it long after this function has returned.
  auto st = std::make_shared<State>();
  st->save = localBool(b, "allow-printer-dialog-save");
  st->printer = options.printerName;
  // No radio button stands for "dismiss", so the dialog then starts on the default printer.
  st->choice = options.action == "dismiss" ? QString() : options.action;

  QPointer<SessionSideEvents> self(this);
  QPointer<OverlayDialogManager> dm(dm_);
  // Taken now, so the reply carries the id of the session the request came in on.
  const QUuid sid = ffi_.sessionId;
  dm_->show<bool>([self, dm, st, options, id, path, sid](const DialogContext<bool>& ctx) -> QWidget* {
    if (!self || !dm) return nullptr;
    const DialogEnv& env = dm->env();
    KestruneImpl* b = &self->ffi_.bridge();
    auto tr = [&env](const QString& k) { return env.tr(k); };

    auto* body = new QWidget;
    body->setObjectName("printerDialog");
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    auto* title = plainLabel(tr("Incoming Print Job"));
    title->setObjectName("krDialogTitle");
    QFont tf = title->font();
    tf.setPixelSize(21);
    title->setFont(tf);
    auto* tip = plainLabel(tr("print-incoming-job-confirm-tip"), body);
    tip->setWordWrap(true);
    col->addWidget(tip);

    auto* group = new QButtonGroup(body);
    // This helper, tr and check capture by reference, which is fine only while the dialog is being
    // built. Slots that run later must copy st instead.
    auto radio = [&](const QString& value, const QString& textKey) {
      // The text is part of the button: tapping it selects.
      auto* r = new QRadioButton(tr(textKey), body);
      r->setObjectName(value.isEmpty() ? "defaultPrinter" : "selectedPrinter");
      r->setChecked(st->choice == value);
      group->addButton(r);
      col->addWidget(r);
      return r;
    };
    QRadioButton* useDefault = radio("", "use-the-default-printer-tip");
    QRadioButton* useSelected = radio("selected", "use-the-selected-printer-tip");

    auto* list = new QListWidget(body);
    list->setObjectName("printers");
    list->setFixedWidth(500);
    // Room for three to eight rows of 30 pixels: one printer gives 90, five give 150, twenty give
    // 240 and the rest is reached by scrolling.
    list->setFixedHeight(30 * std::clamp(int(options.printerNames.size()), 3, 8));
    list->setFrameShape(QFrame::NoFrame);
    list->setSpacing(0);
    QFont pf = list->font();
    pf.setPixelSize(14);
    list->setFont(pf);
    for (const QString& n : options.printerNames) {
      auto* item = new QListWidgetItem(n, list);
      item->setSizeHint(QSize(500, 30));
    }
    // The highlight follows st and not the list's own selection, so it has to be called after each
    // change of choice or printer. The chosen row is half transparent while the default printer is
    // in use, which keeps the remembered name visible.
    auto restyle = [list, st] {
      const bool selected = st->choice == "selected";
      QColor chosen = kAccent;
      if (!selected) chosen.setAlphaF(0.5);
      for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        const bool on = item->text() == st->printer;
        item->setBackground(on ? QBrush(chosen) : QBrush(list->palette().color(QPalette::Base)));
        item->setForeground(on ? QBrush(Qt::white) : QBrush(list->palette().color(QPalette::Text)));
      }
      list->setStyleSheet("QListWidget::item{padding-left:10px;border-radius:5px;}");
    };
    restyle();
    QObject::connect(list, &QListWidget::itemClicked, list, [st, restyle](QListWidgetItem* item) {
      // Rows choose a printer only while "selected" is the choice.
      if (st->choice != "selected") return;
      st->printer = item->text();
      restyle();
    });
    // Switching fires toggled on both buttons; the one being turned off is ignored so that just
    // the new choice is written.
    QObject::connect(useDefault, &QRadioButton::toggled, list, [st, restyle](bool on) {
      if (!on) return;
      st->choice.clear();
      restyle();
    });
    QObject::connect(useSelected, &QRadioButton::toggled, list, [st, restyle](bool on) {
      if (!on) return;
      st->choice = "selected";
      restyle();
    });
    col->addWidget(list);

    auto check = [&](const QString& name, const QString& textKey, bool value, std::function<void(bool)> onChange) {
      auto* c = new QCheckBox(tr(textKey), body);
      c->setObjectName(name);
      c->setChecked(value);
      // Connected after setChecked, so the starting value does not count as a change and is not
      // stored again.
      QObject::connect(c, &QCheckBox::toggled, c, std::move(onChange));
      col->addWidget(c);
      return c;
    };
    // Stored at the moment of the click, so cancelling the dialog does not undo it.
    check("saveSettings", "save-settings-tip", st->save, [st, b](bool on) {
      st->save = on;
      setLocalBool(*b, "allow-printer-dialog-save", on);
    });
    check("dontShowAgain", "dont-show-again-tip", false, [st](bool on) { st->dontShowAgain = on; });

    // An empty name stands for the default printer, in the reply as well as in the stored option.
    // The choice is remembered if either box is ticked, since "don't show again" needs a stored
    // action to follow.
    auto ok = [self, st, b, sid, id, path, ctx] {
      if (self) self->printerDialog_ = nullptr;
      const QString name = st->choice.isEmpty() ? QString() : st->printer;
      b->sessionPrinterResponse(sid, id, path, name);
      if (st->save || st->dontShowAgain) {
        b->mainSetLocalOption("printer-selected-name", name);
        b->mainSetLocalOption("printer-incomming-job-action", st->choice);
      }
      if (st->dontShowAgain) setLocalBool(*b, "allow-printer-auto-print", true);
      ctx.closeWith(true);
    };
    // Sends no printer response. The save box plays no part here; just "don't show again" stores
    // something, namely that later jobs are dismissed.
    auto cancel = [self, st, b, ctx] {
      if (self) self->printerDialog_ = nullptr;
      if (st->dontShowAgain) b->mainSetLocalOption("printer-incomming-job-action", "dismiss");
      ctx.closeWith(false);
    };
    AlertSpec spec;
    spec.title = title;
    spec.content = body;
    spec.contentMaxWidth = 520;
    auto* cancelButton = dialogButton("Cancel", cancel, env.translate, true);
    cancelButton->setObjectName("Cancel");
    auto* okButton = dialogButton("OK", ok, env.translate);
    okButton->setObjectName("OK");
    spec.actions = {cancelButton, okButton};
    // The same closures as the buttons, so keyboard and mouse cannot end the dialog differently.
    spec.onSubmit = ok;
    spec.onCancel = cancel;
    auto* dialog = new CustomAlertDialog(spec);
    self->printerDialog_ = dialog;
    return dialog;
  });
}

// A url that is not a text is passed on as its JSON form, so the number 5 becomes "5"; a missing
// one becomes an empty text.
void SessionSideEvents::onUrlSchemeReceived(const nlohmann::json& e) {
  QString url;
  if (e.contains("url")) url = e["url"].is_string() ? QString::fromStdString(e["url"].get<std::string>())
                                                     : QString::fromStdString(e["url"].dump());
  UrlSchemeActions actions;
  FFI* ffi = &ffi_;
  actions.uriPrefix = [ffi]() -> QString {
    try {
      return ffi->bridge().mainUriPrefixSync();
    } catch (const std::exception&) {
      return {};
    }
  };
  QPointer<SessionSideEvents> self(this);
  // Hooks are looked up when the action runs, so a later setHooks still takes effect. Without a
  // hook the link counts as not handled.
  actions.handleUriLink = [self](const QString& link) { return self && self->hooks_.handleUriLink && self->hooks_.handleUriLink(link); };
  actions.closeAllWindows = [self] {
    if (self && self->hooks_.closeAllWindows) self->hooks_.closeAllWindows();
  };
  actions.mainWindowOnTop = [self] {
    if (self && self->hooks_.mainWindowOnTop) self->hooks_.mainWindowOnTop();
  };
  onUrlSchemeText(url, actions, this);
}

// Collects what the query needs from the session and the hooks, then starts it with this object as
// context.
Future<void> SessionSideEvents::queryAuditGuid(const QString& peerId) {
  AuditQueryEnv env;
  env.bridge = &ffi_.bridge();
  env.sessionId = ffi_.sessionId;
  env.connType = ffi_.connType;
  // Created on first need and kept in hooks_, so later queries reuse it until setHooks replaces
  // the whole set.
  if (!hooks_.httpGet) hooks_.httpGet = networkHttpGet(this);
  env.get = hooks_.httpGet;
  // Asked for anew with each query, so a changed access token is picked up.
  env.headers = hooks_.httpHeaders ? hooks_.httpHeaders() : getHttpHeaders(localOption(ffi_.bridge(), "access_token"));
  env.clock = ffi_.services().clock;
  env.context = this;
  // Qualified because the member of the same name would hide the free function.
  return kestrune::queryAuditGuid(std::move(env), peerId);
}

}  // namespace kestrune
