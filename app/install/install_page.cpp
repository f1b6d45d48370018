/*
 * Builds the installer's page and passes the user's choices to the native core. The page reads the
 * core's proposed path and options once, keeps the options in options_, and lets refresh copy that
 * state into the widgets. Two observables steer it: buttonsEnabled_ gates the actions and
 * progress_ switches the busy bar. What the page needs from outside comes as functions in
 * InstallEnv, which installEnvFor fills for a real instance. InstallRoot puts the page into a tab
 * and leads both Cancel and the window's own close to the same closing path.
 */
#include "install/install_page.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "bridge/user_message.h"
#include "bridge/kestrune_impl.h"
#include "common/dialog_widgets.h"
#include "common/translate.h"
#include "common/plain_text.h"
#include "dialogs/dialog_kit.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "kestrune/json_depth.h"
#include "kestrune/host_services.h"
#include "models/ffi.h"
#include "platform/kr_platform_channel.h"
#include "platform/window_platform.h"
#include "windows/desktop_tab.h"
#include "windows/desktop_tab_controller.h"
#include "windows/instance_windows.h"

#ifndef KESTRUNE_EULA_URL
// A build may define its own address; this one is used only when none is given.
#define KESTRUNE_EULA_URL "https://kestrune.com/eula"
#endif

namespace kestrune {

namespace {

QString what(const std::exception& e) { return QString::fromUtf8(e.what()); }

// A row that flips its option when pressed.
class OptionRow : public QWidget {
 public:
  OptionRow(std::function<void()> press, QWidget* parent) : QWidget(parent), press_(std::move(press)) {
    setObjectName(QStringLiteral("krInstallOption"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_StyledBackground);
  }

 protected:
  // The press counts only when the left button is let go over the row, so dragging off the row
  // before letting go cancels it.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && press_) press_();
  }

 private:
  std::function<void()> press_;
};

}  // namespace

// Unreadable text, or JSON that is not an object, gives the default-constructed options; the page
// is built either way.
InstallOptions InstallOptions::fromJson(const QString& text) {
  InstallOptions o;
  nlohmann::json j;
  try {
    j = parseJson(text.toStdString());
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("The install options cannot be read: ") + what(e);
    return o;
  }
  if (!j.is_object()) return o;
  auto on = [&j](const char* key) {
    auto it = j.find(key);
    // Only the string "0" turns an option off. A missing key, "1" or the number 0 leaves it on, so
    // {"PRINTER":"0"} gives both shortcuts and no printer.
    return !(it != j.end() && it->is_string() && it->get<std::string>() == "0");
  };
  o.startMenu = on("STARTMENUSHORTCUTS");
  o.desktopIcon = on("DESKTOPSHORTCUTS");
  o.printer = on("PRINTER");
  return o;
}

// Each word brings its own leading space: both shortcuts without the printer give " startmenu
// desktopicon", and no option at all gives an empty string.
QString InstallOptions::words() const {
  QString s;
  if (startMenu) s += QStringLiteral(" startmenu");
  if (desktopIcon) s += QStringLiteral(" desktopicon");
  if (printer) s += QStringLiteral(" printer");
  return s;
}

InstallPageBody::InstallPageBody(InstallEnv env, QWidget* parent) : QWidget(parent), env_(std::move(env)) {
  setObjectName(QStringLiteral("krInstallPage"));
  auto tr = [this](const QString& k) { return env_.translate ? env_.translate(k) : k; };
  QString path;
  bool hideRunWithout = false;
  // A call that throws keeps what was read before it: if the options fail, the path is already
  // there. The page is still built, so the user sees it in any case.
  try {
    if (env_.core) {
      path = env_.core->installInstallPath();
      options_ = InstallOptions::fromJson(env_.core->installInstallOptions());
      hideRunWithout = env_.core->installShowRunWithoutInstall();
    }
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("Reading the installer's proposal failed: ") + what(e);
  }

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  outer->addWidget(scroll);
  auto* inner = new QWidget;
  inner->setObjectName(QStringLiteral("krInstallBody"));
  scroll->setWidget(inner);
  auto* col = new QVBoxLayout(inner);
  col->setContentsMargins(52, 39, 52, 39);
  col->setSpacing(0);

  auto* title = textLabel(tr(QStringLiteral("Installation")), 24, inner);
  title->setObjectName(QStringLiteral("krInstallTitle"));
  col->addWidget(title);

  auto* pathRow = new QHBoxLayout;
  pathRow->setContentsMargins(0, 26, 0, 26);
  pathRow->setSpacing(10);
  pathRow->addWidget(textLabel(tr(QStringLiteral("Installation Path")) + QStringLiteral(":"), 14, inner));
  path_ = new QLineEdit(path, inner);
  path_->setObjectName(QStringLiteral("krInstallPath"));
  // Typing is ruled out, so the text changes only through selectInstallPath, and install takes it
  // from here.
  path_->setReadOnly(true);
  path_->setMinimumHeight(32);
  pathRow->addWidget(path_, 1);
  QFont buttonFont = font();
  buttonFont.setPixelSize(14);
  buttonFont.setWeight(QFont::Normal);
  const QString pad = QStringLiteral("padding: 15px 12px;");
  const QColor ink = kIconGrey;
  changePath_ = dialogButton(QStringLiteral("Change Path"), [this] { selectInstallPath(); }, env_.translate, true,
                             dialogIcon(DialogIcon::folder, ink), buttonFont);
  changePath_->setObjectName(QStringLiteral("krChangePath"));
  changePath_->setStyleSheet(pad);
  pathRow->addWidget(changePath_);
  col->addLayout(pathRow);

  // The application name goes into the key in braces before the translation. Without a core a
  // fixed name stands in.
  const QString printerLabel =
      tr(QStringLiteral("Install {") + (env_.core ? env_.core->mainGetAppNameSync() : QStringLiteral("Kestrune")) +
         QStringLiteral("} Printer"));
  // The order is shared with the arrays in refresh and toggleOption: 0 start menu, 1 desktop icon,
  // 2 printer. A change here has to be made in both of them too.
  const QStringList labels{tr(QStringLiteral("Create start menu shortcuts")), tr(QStringLiteral("Create desktop icon")),
                           printerLabel};
  for (int i = 0; i < 3; ++i) {
    auto* row = new OptionRow([this, i] { toggleOption(i); }, inner);
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(6, 4, 6, 4);
    rl->setSpacing(8);
    auto* box = new QCheckBox(row);
    box->setObjectName(QStringLiteral("krInstallOptionBox"));
    // The box's own press flips the option through the same rule as the row's.
    box->setFocusPolicy(Qt::NoFocus);
    // Qt has already flipped the box when clicked arrives. With the option on, the click clears
    // the box, refresh checks it again, and toggleOption turns the option off and clears the box
    // to match. setChecked does not emit clicked, so this does not call itself.
    connect(box, &QCheckBox::clicked, this, [this, i] {
      refresh();  // undo the box's own flip; the option decides
      toggleOption(i);
    });
    rl->addWidget(box);
    auto* label = textLabel(labels[i], 14, row);
    label->setObjectName(QStringLiteral("krInstallOptionLabel"));
    rl->addWidget(label, 1);
    col->addWidget(row);
    if (i < 2) col->addSpacing(7);
    boxes_ << box;
    rows_ << row;
  }

  auto* panel = new QFrame(inner);
  panel->setObjectName(QStringLiteral("krAgreement"));
  panel->setStyleSheet(QStringLiteral("#krAgreement { border: 1px solid grey; border-radius: 8px; }"));
  auto* pl = new QHBoxLayout(panel);
  pl->setContentsMargins(12, 10, 12, 10);
  pl->setSpacing(10);
  auto* info = new IconLabel(DialogIcon::info, 20, QColor(), panel);
  pl->addWidget(info, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(6);
  auto* tip = textLabel(tr(QStringLiteral("agreement_tip")), 13, panel);
  tip->setWordWrap(true);
  texts->addWidget(tip);
  auto* link = new QPushButton(dialogIcon(DialogIcon::openLink, kAccentBlue, 16),
                               tr(QStringLiteral("End-user license agreement")), panel);
  link->setObjectName(QStringLiteral("krAgreementLink"));
  link->setFlat(true);
  link->setCursor(Qt::PointingHandCursor);
  link->setLayoutDirection(Qt::RightToLeft);  // the open-link sign after the text
  link->setStyleSheet(QStringLiteral("QPushButton { color: #0071FF; text-decoration: underline; border: none; "
                                     "background: transparent; padding: 0; text-align: left; }"));
  link->setToolTip(plainToolTip(env_.agreementUrl.toString()));
  connect(link, &QPushButton::clicked, this, [this] {
    if (env_.openUrl) env_.openUrl(env_.agreementUrl);
  });
  // Absolute: the button itself runs right to left.
  texts->addWidget(link, 0, Qt::AlignLeft | Qt::AlignAbsolute);
  pl->addLayout(texts, 1);
  col->addSpacing(26);
  col->addWidget(panel);
  col->addSpacing(26);

  error_ = textLabel(QString(), 13, inner);
  error_->setObjectName(QStringLiteral("krInstallError"));
  error_->setStyleSheet(QStringLiteral("color:%1;").arg(QLatin1String(kErrorColor)));
  error_->setWordWrap(true);
  // Selectable, so that the user can copy the message.
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  error_->hide();
  col->addWidget(error_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  bar_ = new QProgressBar(inner);
  bar_->setObjectName(QStringLiteral("krInstallProgress"));
  // A range from 0 to 0 makes Qt show a busy bar without a value; the core's future tells only
  // success or failure, not how far the work has come.
  bar_->setRange(0, 0);
  bar_->setTextVisible(false);
  bar_->setFixedHeight(4);
  buttons->addWidget(bar_, 1);
  auto* spacer = new QWidget(inner);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  buttons->addWidget(spacer, 1);
  // The spacer and the bar have the same stretch and take turns: one is hidden while the other
  // shows, so the buttons stay at the right end of the row.
  connect(&progress_, &ObservableBase::changed, spacer, [this, spacer] { spacer->setVisible(!progress_.get()); });
  cancel_ = dialogButton(QStringLiteral("Cancel"), [this] { cancel(); }, env_.translate, true,
                         dialogIcon(DialogIcon::close, ink), buttonFont);
  cancel_->setObjectName(QStringLiteral("krInstallCancel"));
  install_ = dialogButton(QStringLiteral("Accept and Install"), [this] { install(); }, env_.translate, false,
                          dialogIcon(DialogIcon::check, Qt::white), buttonFont);
  install_->setObjectName(QStringLiteral("krInstallAccept"));
  for (QPushButton* b : {cancel_, install_}) {
    b->setStyleSheet(pad);
    buttons->addWidget(b);
  }
  // When the button is left out, runWithout_ has nothing to point to, which is why refresh tests
  // each button before using it.
  if (!hideRunWithout) {
    runWithout_ = dialogButton(QStringLiteral("Run without install"), [this] { runWithoutInstall(); }, env_.translate,
                               true, dialogIcon(DialogIcon::screen, ink), buttonFont);
    runWithout_->setObjectName(QStringLiteral("krRunWithoutInstall"));
    runWithout_->setStyleSheet(pad);
    buttons->addWidget(runWithout_);
  }
  col->addLayout(buttons);
  col->addStretch(1);

  // Both observables lead to refresh, so install only sets their values and does not touch the
  // buttons or the bar itself.
  connect(&progress_, &ObservableBase::changed, this, &InstallPageBody::refresh);
  connect(&buttonsEnabled_, &ObservableBase::changed, this, &InstallPageBody::refresh);
  // The first call brings the options read above into the boxes and hides the bar.
  refresh();
}

// The only way from state to widgets: options_, buttonsEnabled_ and progress_ are read here and
// nothing is written back. It can therefore be called at any time and as often as needed.
void InstallPageBody::refresh() {
  const bool on = buttonsEnabled_.get();
  const bool values[] = {options_.startMenu, options_.desktopIcon, options_.printer};
  for (int i = 0; i < boxes_.size(); ++i) {
    boxes_[i]->setChecked(values[i]);
    boxes_[i]->setEnabled(on);
    rows_[i]->setEnabled(on);
  }
  for (QPushButton* b : {changePath_, cancel_, install_, runWithout_})
    if (b) b->setEnabled(on);
  bar_->setVisible(progress_.get());
}

void InstallPageBody::toggleOption(int index) {
  // During an installation the options stay as they were when it was started.
  if (!buttonsEnabled_.get()) return;
  bool* values[] = {&options_.startMenu, &options_.desktopIcon, &options_.printer};
  if (index < 0 || index > 2) return;
  *values[index] = !*values[index];
  refresh();
}

// The chosen folder is the parent; the application's name is added to it as the last part. A
// cancelled dialog, a failed call or a missing core leaves the shown path unchanged.
void InstallPageBody::selectInstallPath() {
  if (!buttonsEnabled_.get() || !env_.chooseFolder) return;
  QPointer<InstallPageBody> self(this);
  env_.chooseFolder(path_->text()).then(this, [self](const Future<std::optional<QString>>& f) {
    if (!self || !f.hasValue() || !f.get()) return;
    const QString folder = *f.get();
    KestruneImpl* core = self->env_.core;
    if (!core) return;
    QString chosen = folder;
    // The name comes asynchronously, so the path changes only when it has arrived, and the page
    // may be gone by then.
    core->mainGetAppName().then(self, [self, chosen](const Future<QString>& name) {
      if (!self || !name.hasValue()) return;
      // Trailing separators are cut so that the join does not double them: where the separator is
      // "/", "/opt/" and the name "App" give "/opt/App".
      QString base = chosen;
      while (base.size() > 1 && base.endsWith(QDir::separator())) base.chop(1);
      self->path_->setText(base + QDir::separator() + name.get());
    });
  });
}

// Runs one installation at a time: the buttons are locked before the core is called, and only a
// failure unlocks them. After a success the page stays locked while its window is closed.
void InstallPageBody::install() {
  if (!buttonsEnabled_.get()) return;
  buttonsEnabled_.set(false);
  progress_.set(true);
  error_->hide();
  // Options and path are taken once, here, and handed to the core together.
  const QString words = options_.words();
  const QString path = path_->text();
  // Starting out as failed lets a missing core take the same way as a call that throws or a future
  // that fails: all three end in the one handler below.
  Future<void> started = Future<void>::failed(std::make_exception_ptr(std::runtime_error("the native core is not bound")));
  try {
    if (env_.core) started = env_.core->installInstallMe(words, path);
  } catch (...) {
    started = Future<void>::failed(std::current_exception());
  }
  // A failed start is shown and the page can be used again.
  QPointer<InstallPageBody> self(this);
  started.then(this, [self](const Future<void>& f) {
    if (!self) return;
    if (!f.hasError()) {
      // The core has installed the program: this window's work is done.
      qInfo().noquote() << QStringLiteral("Installation finished");
      if (self->env_.finished) self->env_.finished();
      return;
    }
    // The log gets the full error text, while the page shows only the message meant for the user.
    qWarning().noquote() << QStringLiteral("Installation failed: ") + QString::fromStdString(f.errorText());
    // The user reads the core's own message, not the error's wrapping.
    const QString reason = userMessage(f.error());
    auto tr = [self](const QString& k) { return self->env_.translate ? self->env_.translate(k) : k; };
    self->error_->setText(tr(QStringLiteral("Failed")) + QStringLiteral(": ") + reason);
    self->error_->show();
    // Progress ends and the buttons come back, with the path and options still set, so the user
    // can change them or press install again.
    self->progress_.set(false);
    self->buttonsEnabled_.set(true);
  });
}

// Does not lock the page: an error thrown by the call is only logged, and the buttons stay usable.
void InstallPageBody::runWithoutInstall() {
  if (!buttonsEnabled_.get() || !env_.core) return;
  try {
    (void)env_.core->installRunWithoutInstall();
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("install_run_without_install failed: ") + what(e);
  }
}

void InstallPageBody::cancel() {
  // Cancel does nothing while an installation runs, because install has cleared buttonsEnabled_.
  if (!buttonsEnabled_.get()) return;
  if (env_.requestClose) env_.requestClose();
}

// Both Cancel and the window's close request end up here.
void InstallPageBody::onWindowClose() {
  if (env_.closeWindow) env_.closeWindow();
}

// The functions keep a plain pointer to the instance, so it has to outlive the page that holds
// them. With no core bound, env.core is not set here, and the page tests it before each use.
InstallEnv installEnvFor(AppInstance& app) {
  AppInstance* a = &app;
  InstallEnv env;
  if (app.platformFFI().isBound()) env.core = &app.platformFFI().bind();
  env.translate = [a](const QString& key) { return translate(*a, key); };
  env.agreementUrl = QUrl(QStringLiteral(KESTRUNE_EULA_URL));
  env.openUrl = [](const QUrl& url) {
    // Addresses with a scheme other than http or https are ignored, for example file.
    if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) QDesktopServices::openUrl(url);
  };
  env.chooseFolder = [a](const QString& start) {
    // Window-modal and answered by its signals: no event loop of its own.
    Promise<std::optional<QString>> chosen;
    auto* chooser = new QFileDialog(a->shell(), QString(), start);
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    // A chosen folder or a rejection answers the promise. Cancelling is a normal answer with no
    // value, not an error, and the page treats it as no change.
    QObject::connect(chooser, &QFileDialog::fileSelected, chooser, [chosen](const QString& f) { chosen.resolve(f); });
    QObject::connect(chooser, &QFileDialog::rejected, chooser, [chosen] { chosen.resolve(std::nullopt); });
    chooser->open();
    return chosen.future();
  };
  const int id = app.windowId();
  // The installer is the process's only window: once it is closed the process ends (the
  // host does not quit with its last window), after the session object has closed.
  env.closeWindow = [a, id] {
    // Closing the session is started first and its future kept. Without a session object a ready
    // future takes its place, so the process still ends.
    Future<void> closed = a->globalFFI ? a->globalFFI->close() : Future<void>::ready();
    // The window was set to hold back closing; this has to be lifted before close is called, so
    // that the call goes through.
    a->host().windowHub().setPreventClose(id, false);
    a->host().windowHub().close(id);
    // The result is not looked at: the process ends even if closing the session failed.
    closed.then(a, [a](const Future<void>&) { (void)windowUtil(*a).terminate(); });
  };
  // A finished installation leaves the same way as a closed window.
  env.finished = env.closeWindow;
  return env;
}

namespace {

// The installer window's root: its one tab in the window's tab shell, whose controller is
// the window's shared one while the page lives.
class InstallRoot : public QWidget {
 public:
  InstallRoot(AppInstance& app, QWidget* parent) : QWidget(parent), app_(app) {
    setObjectName(QStringLiteral("InstallPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    controller_ = std::make_shared<DesktopTabController>(DesktopTabType::main);
    app.registry().put<DesktopTabController>(controller_);
    InstallEnv env = installEnvFor(app);
    // The close function has to be in env before the page exists, because env is moved into the
    // page. Both share this holder, which is filled right after. As it holds a weak pointer, the
    // page does not keep itself alive through its own env, and a late call finds it empty.
    auto body = std::make_shared<QPointer<InstallPageBody>>();
    env.requestClose = [body] {
      if (*body) (*body)->onWindowClose();
    };
    auto* page = new InstallPageBody(std::move(env));
    *body = page;
    // A close of the window comes to the page, which ends the session object first.
    app.host().windowHub().onWindowEvent(app.windowId(), page, [body](WindowEvent e) {
      if (e == WindowEvent::CloseRequested && *body) (*body)->onWindowClose();
    });
    TabInfo tab;
    tab.key = QStringLiteral("install");
    tab.label = QStringLiteral("install");
    // The tab has no close of its own; leaving goes through Cancel or the window.
    tab.closable = false;
    tab.page = page;
    controller_->add(std::move(tab));
    layout->addWidget(new DesktopTab(app, windowManagerOf(app), controller_, {}, this));
  }
  ~InstallRoot() override {
    // Removed only if the registry still holds this controller, so one that was put there later
    // stays.
    if (app_.registry().tryFind<DesktopTabController>() == controller_) app_.registry().remove<DesktopTabController>();
  }

 private:
  AppInstance& app_;
  std::shared_ptr<DesktopTabController> controller_;
};

}  // namespace

QWidget* InstallPage(AppInstance& app, QWidget* parent) { return new InstallRoot(app, parent); }

}  // namespace kestrune
