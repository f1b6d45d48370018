/*
 * Runs signing in and out: a login dialog for name and password or an outside provider, a dialog
 * for a mailed or two-factor code, and a logout question. LoginState holds the login dialog's
 * widgets and becomes a child of that dialog; running_ names the login in progress and decides
 * which buttons work. An account login sends a request, while a provider login starts in the core
 * and is then polled once a second. Both hand the answer to handleResponse, which finishes the
 * login or asks for a code. Waits can outlast a dialog, so later steps check QPointers.
 */
#include "home/login_dialogs.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "kestrune/json_depth.h"
#include "bridge/kestrune_impl.h"
#include "common/dialog_manager.h"
#include "common/dialog_widgets.h"
#include "common/helpers.h"
#include "common/plain_text.h"
#include "dialogs/dialog_fields.h"
#include "models/user_model.h"
#include "runtime/task.h"

namespace kestrune {

namespace {

using models::LoginOption;

QString what(const std::exception& e) { return QString::fromUtf8(e.what()); }

bool webLink(const QUrl& url) { return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"); }

QProgressBar* busyBar(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(QStringLiteral("krLoginProgress"));
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(4);
  bar->hide();
  return bar;
}

QWidget* titleRow(const QString& title, std::function<void()> onClose) {
  auto* row = new QWidget;
  auto* l = new QHBoxLayout(row);
  l->setContentsMargins(0, 0, 0, 0);
  auto* t = textLabel(title, 21, row);
  t->setObjectName(QStringLiteral("krDialogTitle"));
  l->addWidget(t, 1);
  // An empty onClose leaves the button out; the code dialog uses that and offers Cancel instead.
  if (onClose) {
    auto* close = new QToolButton(row);
    close->setObjectName(QStringLiteral("krLoginClose"));
    close->setText(QStringLiteral("\u2715"));
    close->setAutoRaise(true);
    close->setFocusPolicy(Qt::NoFocus);
    QObject::connect(close, &QToolButton::clicked, row, onClose);
    l->addWidget(close);
  }
  return row;
}

// Writes the token and the user record of a login, waiting for each.
Task<void> storeLogin(KestruneImpl* b, QString token, std::optional<UserPayload> user) {
  // Made before the wait: GCC 12 mishandles temporaries of ?: inside a co_await.
  QString info = QStringLiteral("{}");
  if (user) info = QString::fromStdString(user->toJson().dump());
  co_await b->mainSetLocalOption(QStringLiteral("access_token"), token);
  co_await b->mainSetLocalOption(QStringLiteral("user_info"), info);
}

// Draws a provider's logo on its button, from the SVG text the option brings or, without one, from
// a built-in asset. The brought text passes through withoutExternalReferences before the renderer
// sees it. Mouse events go through the widget, so a click on the logo still presses the button
// under it.
class ProviderIcon : public QWidget {
 public:
  ProviderIcon(const LoginOption& option, QWidget* parent) : QWidget(parent) {
    setFixedSize(30, 20);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (option.icon)
      renderer_.load(withoutExternalReferences(option.icon->toUtf8()));
    else
      renderer_.load(QStringLiteral(":/") + providerIconAsset(option.name));
  }
  bool valid() const { return renderer_.isValid(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    renderer_.render(&p, QRectF(5, 0, 20, 20));
  }

 private:
  QSvgRenderer renderer_;
};

}  // namespace

QString providerDisplayName(const QString& name) {
  const QString lower = name.toLower();
  if (lower == QLatin1String("github")) return QStringLiteral("GitHub");
  if (lower == QLatin1String("gitlab")) return QStringLiteral("GitLab");
  return toCapitalized(name);
}

// Builds a path only from names in the fixed list, so an unknown name never becomes part of one:
// "Okta" gives assets/auth-okta.svg, "foo" gives assets/auth-default.svg. A name added to the list
// needs its file among the resources.
QString providerIconAsset(const QString& name) {
  static const char* const known[] = {"github", "gitlab", "google", "apple", "okta", "facebook", "azure", "auth0"};
  const QString lower = name.toLower();
  for (const char* k : known)
    if (lower == QLatin1String(k)) return QStringLiteral("assets/auth-") + lower + QStringLiteral(".svg");
  return QStringLiteral("assets/auth-default.svg");
}

// Rewrites the SVG text with three patterns before it is rendered. An attribute keeps its name and
// loses its value, so href="pic.png" becomes href="" while href="#a" stays; url(pic.png) becomes
// none, which is still a valid value for a fill, while url(#a) stays; an @import rule is cut out.
QByteArray withoutExternalReferences(const QByteArray& svg) {
  QString text = QString::fromUtf8(svg);
  // References inside the document ("#id") and inline data stay; anything else goes.
  static const QRegularExpression href(
      QStringLiteral(R"(((?:xlink:)?href)\s*=\s*("|')(?!\s*(?:#|data:))[^"']*\2)"),
      QRegularExpression::CaseInsensitiveOption);
  text.replace(href, QStringLiteral("\\1=\"\""));
  static const QRegularExpression url(QStringLiteral(R"(url\(\s*(['"]?)(?!\s*#)[^)]*\))"),
                                      QRegularExpression::CaseInsensitiveOption);
  text.replace(url, QStringLiteral("none"));
  static const QRegularExpression import(QStringLiteral(R"(@import[^;]*;?)"), QRegularExpression::CaseInsensitiveOption);
  text.replace(import, QString());
  return text.toUtf8();
}

namespace {

// The state of the open login dialog.
class LoginState : public QObject {
 public:
  LoginState(LoginDialogEnv env, std::function<void(std::optional<bool>)> close)
      : env_(std::move(env)), close_(std::move(close)) {}

  QWidget* build();
  void login();
  void cancel() {
    progress_->hide();
    close_(false);
  }

 private:
  // One provider's row. The callbacks made in addProviders find it by its position in list_, so
  // entries must not be moved or removed while the dialog lives. An empty url means that no
  // sign-in address has come since the last start.
  struct Provider {
    LoginOption option;
    QPushButton* button = nullptr;
    QLabel* status = nullptr;
    QPushButton* cancel = nullptr;
    QTimer* timer = nullptr;
    QString stateMsg, failedMsg, url;
  };
  void setRunning(const QString& name);
  void refreshButtons();
  void addProviders(const QList<LoginOption>& options);
  void startProvider(int i);
  void stopProvider(int i);
  void poll(int i);
  void onAuthBody(const nlohmann::json& body);
  void handleResponse(const LoginResponse& r, bool store, bool mayClose);

  LoginDialogEnv env_;
  std::function<void(std::optional<bool>)> close_;
  QPointer<QWidget> content_;
  DialogTextField* user_ = nullptr;
  PasswordWidget* password_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* loginButton_ = nullptr;
  QWidget* providers_ = nullptr;
  QVBoxLayout* providerColumn_ = nullptr;
  QScrollArea* providerScroll_ = nullptr;
  QList<Provider> list_;
  // Empty when no login runs, "kestrune" for the account login, otherwise the name of the provider
  // in use.
  QString running_;
};

// Returns the content without a parent, for loginDialog to place in the dialog. The providers come
// later from a query: their area is hidden until addProviders runs, so a failed or empty answer
// leaves the plain account form.
QWidget* LoginState::build() {
  auto* content = new QWidget;
  content_ = content;
  content->setObjectName(QStringLiteral("krLoginContent"));
  content->setMinimumWidth(400);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);

  DialogTextFieldSpec spec;
  spec.title = env_.tr(QStringLiteral("Username"));
  spec.prefixIcon = FieldIcon::account;
  user_ = new DialogTextField(spec, content);
  user_->edit()->setObjectName(QStringLiteral("krLoginUsername"));
  if (auto info = env_.user ? env_.user->getLocalUserInfo() : std::nullopt)
    if (info->contains("name") && (*info)["name"].is_string())
      user_->edit()->setText(QString::fromStdString((*info)["name"].get<std::string>()));
  layout->addWidget(user_);
  password_ = new PasswordWidget(env_.translate, false, content);
  layout->addWidget(password_);
  progress_ = busyBar(content);
  layout->addWidget(progress_);
  QObject::connect(user_->edit(), &QLineEdit::textChanged, content, [this] {
    if (user_->errorText()) user_->setErrorText(std::nullopt);
  });
  QObject::connect(password_->edit(), &QLineEdit::textChanged, content, [this] {
    if (password_->field()->errorText()) password_->field()->setErrorText(std::nullopt);
  });

  loginButton_ = dialogButton(QStringLiteral("Login"), [this] { login(); }, env_.translate);
  loginButton_->setObjectName(QStringLiteral("krLoginButton"));
  loginButton_->setFixedSize(200, 38);
  layout->addSpacing(8);
  layout->addWidget(loginButton_, 0, Qt::AlignHCenter);

  providers_ = new QWidget(content);
  providers_->setObjectName(QStringLiteral("krLoginProviders"));
  auto* pl = new QVBoxLayout(providers_);
  pl->setContentsMargins(0, 8, 0, 0);
  auto* orLabel = textLabel(env_.tr(QStringLiteral("or")), 14, providers_);
  orLabel->setAlignment(Qt::AlignCenter);
  pl->addWidget(orLabel);
  auto* scroll = providerScroll_ = new QScrollArea(providers_);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setFixedWidth(220);
  scroll->setMaximumHeight(220);
  auto* column = new QWidget;
  providerColumn_ = new QVBoxLayout(column);
  providerColumn_->setContentsMargins(0, 0, 0, 0);
  scroll->setWidget(column);
  pl->addWidget(scroll, 0, Qt::AlignHCenter);
  providers_->hide();
  layout->addWidget(providers_);

  // The focus goes to the user name, and once more a little later (the dialog settles).
  user_->edit()->setFocus();
  QPointer<QLineEdit> edit(user_->edit());
  QTimer::singleShot(100, content, [edit] {
    if (edit) edit->setFocus();
  });
  // The reply can arrive after the dialog is gone, so self is tested first. Without a user model
  // no provider is offered, which is why onAuthBody can use env_.user unchecked.
  if (env_.user) {
    QPointer<LoginState> self(this);
    env_.user->queryOidcLoginOptions().then(content, [self](const Future<QList<LoginOption>>& f) {
      if (self && f.hasValue() && !f.get().isEmpty()) self->addProviders(f.get());
    });
  }
  return content;
}

void LoginState::setRunning(const QString& name) {
  running_ = name;
  refreshButtons();
}

// Derives each row from running_ and the row's texts. With running_ "github" the account button
// and the other providers are off, and the github row shows its status and Cancel. After a failure
// running_ is empty again, yet the message stays visible because failedMsg is set; it goes when
// another login starts.
void LoginState::refreshButtons() {
  loginButton_->setEnabled(running_.isEmpty() || running_ == QLatin1String("kestrune"));
  for (auto& p : list_) {
    const bool other = !running_.isEmpty() && running_ != p.option.name;
    const bool mine = running_ == p.option.name;
    p.button->setEnabled(!other);
    const QColor c = other ? QColor(0x9E, 0x9E, 0x9E) : str2color(p.option.name, 0xfe);
    p.button->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:4px;"
                                           "text-align:left;padding-left:34px;}")
                                .arg(c.name(QColor::HexArgb)));
    if (other) p.failedMsg.clear();
    const bool showStatus = mine || !p.failedMsg.isEmpty();
    p.status->setVisible(showStatus);
    p.status->setText(p.stateMsg.toHtmlEscaped() + QStringLiteral("&nbsp;&nbsp;<span style=\"color:#F44336\">") +
                      p.failedMsg.toHtmlEscaped() + QStringLiteral("</span>"));
    p.cancel->setVisible(mine);
  }
}

// Must run only once: the callbacks capture i, which equals the row's place in list_ because the
// list starts empty. A second call would append rows whose buttons act on the first ones.
void LoginState::addProviders(const QList<LoginOption>& options) {
  for (int i = 0; i < options.size(); ++i) {
    Provider p;
    p.option = options[i];
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("krProvider_") + p.option.name);
    auto* bl = new QVBoxLayout(box);
    bl->setContentsMargins(0, 4, 0, 4);
    p.button = new QPushButton(
        env_.tr(QStringLiteral("Continue with {") + providerDisplayName(p.option.name) + QStringLiteral("}")), box);
    p.button->setObjectName(QStringLiteral("krProviderButton"));
    p.button->setFixedSize(200, 36);
    auto* icon = new ProviderIcon(p.option, p.button);
    // From x 2 the icon, 30 wide, ends at 32, just before the text's padding of 34; from y 8 it
    // ends at 28, leaving 8 below in a button 36 high.
    icon->move(2, 8);
    bl->addWidget(p.button);
    p.status = markupLabel(QString(), box);  // its states quoted through toHtmlEscaped
    p.status->setObjectName(QStringLiteral("krProviderStatus"));
    p.status->setWordWrap(true);
    p.status->hide();
    bl->addWidget(p.status);
    p.cancel = dialogButton(QStringLiteral("Cancel"), [this, i] { stopProvider(i); }, env_.translate, true);
    p.cancel->hide();
    bl->addWidget(p.cancel);
    p.timer = new QTimer(box);
    p.timer->setInterval(1000);
    QObject::connect(p.timer, &QTimer::timeout, box, [this, i] { poll(i); });
    QObject::connect(p.button, &QPushButton::clicked, box, [this, i] { startProvider(i); });
    providerColumn_->addWidget(box);
    if (i + 1 < options.size()) {
      auto* line = new QFrame;
      line->setFrameShape(QFrame::HLine);
      line->setFrameShadow(QFrame::Plain);
      line->setFixedWidth(200);
      line->setStyleSheet(QStringLiteral("color: rgba(128, 128, 128, 90);"));
      providerColumn_->addWidget(line);
    }
    list_.append(p);
  }
  providers_->show();
  refreshButtons();
  // The area takes the height its rows need, up to 220, and scrolls beyond that. The dialog may
  // have got its size before the rows came, so it is laid out again.
  providerScroll_->setFixedHeight(qMin(providerScroll_->widget()->sizeHint().height(), 220));
  relayoutDialogOf(content_);
}

// Clearing url matters as much as clearing the texts: poll opens a sign-in page only while it is
// empty, so a second try could not open one otherwise. The call only starts the process in the
// core; its progress is learned from poll, the first time after a second.
void LoginState::startProvider(int i) {
  Provider& p = list_[i];
  p.stateMsg.clear();
  p.failedMsg.clear();
  p.url.clear();
  setRunning(p.option.name);
  try {
    (void)env_.bridge->mainAccountAuth(p.option.name);
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("main_account_auth failed: ") + what(e);
  }
  p.timer->start();
}

// Resets the row before telling the core, so the dialog is usable again even if the cancel call
// throws; that exception is dropped.
void LoginState::stopProvider(int i) {
  Provider& p = list_[i];
  p.timer->stop();
  p.stateMsg.clear();
  p.failedMsg.clear();
  p.url.clear();
  setRunning(QString());
  try {
    (void)env_.bridge->mainAccountAuthCancel();
  } catch (const std::exception&) {
  }
}

// Asks the core for the state of the sign-in and applies the answer when it comes. A failed call,
// an empty answer, text that isn't JSON or JSON that isn't an object changes nothing, and the
// running timer asks again a second later.
void LoginState::poll(int i) {
  QPointer<LoginState> self(this);
  Future<QString> answer = Future<QString>::ready(QString());
  try {
    answer = env_.bridge->mainAccountAuthResult();
  } catch (const std::exception&) {
    return;
  }
  answer.then(content_, [self, i](const Future<QString>& f) {
    if (!self || !f.hasValue() || f.get().isEmpty()) return;
    nlohmann::json r;
    try {
      r = parseJson(f.get().toStdString());
    } catch (const std::exception&) {
      return;
    }
    if (!r.is_object()) return;
    Provider& p = self->list_[i];
    auto text = [&r](const char* k) {
      return r.contains(k) && r[k].is_string() ? QString::fromStdString(r[k].get<std::string>()) : QString();
    };
    const QString state = text("state_msg"), failed = text("failed_msg"), url = text("url");
    const bool launched = r.contains("url_launched") && r["url_launched"].is_boolean() && r["url_launched"].get<bool>();
    // The sign-in page and the result count whatever the texts say: a core may keep its
    // state text when the result comes, and the poll would never end.
    if (p.url.isEmpty() && !url.isEmpty()) {
      // Opened at most once, and only a web link.
      if (!launched && self->env_.openUrl && webLink(QUrl(url))) self->env_.openUrl(QUrl(url));
      // Kept even when the core had launched the page itself or the link was refused, so later
      // polls don't try again.
      p.url = url;
    }
    if (r.contains("auth_body") && !r["auth_body"].is_null()) {
      // The timer stops before the body is handled, or a later tick could handle the same result
      // again. onAuthBody closes the dialog, so nothing of this row may be touched after it.
      p.timer->stop();
      self->setRunning(QString());
      self->onAuthBody(r["auth_body"]);
      return;
    }
    if (state == p.stateMsg && failed == p.failedMsg) return;
    p.stateMsg = state;
    p.failedMsg = failed;
    // A failure text ends the attempt: polling stops and running_ empties, and the refresh below
    // then frees the other buttons.
    if (!failed.isEmpty()) {
      p.timer->stop();
      self->running_.clear();
    }
    self->refreshButtons();
  });
}

void LoginState::onAuthBody(const nlohmann::json& body) {
  std::optional<LoginResponse> r;
  try {
    r = env_.user->getLoginResponseFromAuthBody(OJson(body));
  } catch (const std::exception&) {
    qDebug().noquote() << QStringLiteral("Failed to parse oidc login body: \"") + QString::fromStdString(body.dump()) +
                              QLatin1Char('"');
  }
  // The provider login keeps its token where the core left it.
  LoginDialogEnv env = env_;
  // The response is parsed and the environment copied before this call, because closing may
  // destroy this object along with the dialog.
  close_(true);
  if (r) {
    // A fresh state without widgets carries on, since the answer may still ask for a code. Its
    // password_ and progress_ are null, so handleResponse must keep testing them, and its close
    // does nothing. It can be deleted soon after the call, as the code dialog receives its own
    // copy of the environment.
    auto* self = new LoginState(env, [](std::optional<bool>) {});
    self->handleResponse(*r, false, false);
    self->deleteLater();
  }
}

void LoginState::login() {
  const QString name = user_->text(), pw = password_->edit()->text();
  if (name.isEmpty()) {
    user_->setErrorText(env_.tr(QStringLiteral("Username missed")));
    return;
  }
  if (pw.isEmpty()) {
    password_->field()->setErrorText(env_.tr(QStringLiteral("Password missed")));
    return;
  }
  setRunning(QStringLiteral("kestrune"));
  progress_->show();
  QPointer<LoginState> self(this);
  // The coroutine takes everything as parameters and the lambda captures nothing: parameters are
  // copied into the coroutine's frame, whereas captures would die with run when login() returns,
  // while the request is still waiting.
  auto run = [](QPointer<LoginState> self, LoginDialogEnv env, QString name, QString pw) -> Task<void> {
    LoginRequest req;
    req.username = name;
    req.password = pw;
    req.type = QStringLiteral("account");
    std::optional<QString> error;
    try {
      req.id = co_await env.bridge->mainGetMyId();
      req.uuid = co_await env.bridge->mainGetUuid();
      const LoginResponse resp = co_await env.user->login(req);
      if (self) self->handleResponse(resp, true, true);
    } catch (const RequestException& e) {
      error = env.tr(e.error);
    } catch (const std::exception& e) {
      error = QStringLiteral("Unknown Error: ") + what(e);
    }
    // The dialog may have been closed during the waits. If handleResponse has shown an error of
    // its own, error is empty here and that message stays.
    if (!self) co_return;
    if (error) self->password_->field()->setErrorText(*error);
    self->setRunning(QString());
    self->progress_->hide();
  };
  (void)run(self, env_, name, pw);
}

// Acts on the type of the server's answer: a token finishes the login, email_check asks for a
// code, and another type is reported at the password field. store says whether the token is to be
// written here, mayClose whether this state has a dialog to close; a provider login passes false
// for both.
void LoginState::handleResponse(const LoginResponse& r, bool store, bool mayClose) {
  if (r.type == QStringLiteral("access_token")) {
    if (!r.access_token) return;
    auto close = close_;
    // The dialog stays open until the writes have ended. The callback uses a copy of close_,
    // because this state may be gone by then.
    Future<void> stored = store ? Future<void>(storeLogin(env_.bridge, *r.access_token, r.user)) : Future<void>::ready();
    stored.then([close, mayClose](const Future<void>&) {
      if (mayClose) close(true);
    });
    return;
  }
  if (r.type == QStringLiteral("email_check")) {
    bool isEmail = true;
    // No tfa_type, or email_check, means a mailed code and tfa_check a two-factor code; another
    // value is refused, as there is no field to show for it.
    if (r.tfa_type && *r.tfa_type == QLatin1String("tfa_check"))
      isEmail = false;
    else if (r.tfa_type && *r.tfa_type != QLatin1String("email_check")) {
      if (password_) password_->field()->setErrorText(QStringLiteral("Failed, bad tfa type from server"));
      return;
    }
    if (progress_) progress_->hide();
    auto close = close_;
    // Only true from the code dialog closes the login dialog as well; cancelling there gives
    // nullopt and leaves the login form open for another try.
    verificationCodeDialog(env_, r.user, r.secret.value_or(QString()), isEmail)
        .then([close, mayClose](const Future<std::optional<bool>>& f) {
          if (mayClose && f.hasValue() && f.get() == true) close(true);
        });
    return;
  }
  if (password_) password_->field()->setErrorText(QStringLiteral("Failed, bad response from server"));
}

}  // namespace

Future<std::optional<bool>> loginDialog(LoginDialogEnv env) {
  if (!env.dialogs) return Future<std::optional<bool>>::ready(std::nullopt);
  auto shown = env.dialogs->show<bool>([env](const DialogContext<bool>& ctx) -> QWidget* {
    auto* state = new LoginState(env, ctx.close);
    AlertSpec a;
    a.title = titleRow(env.tr(QStringLiteral("Login")), [state] { state->cancel(); });
    a.content = state->build();
    a.contentMaxWidth = 420;
    a.onSubmit = [state] { state->login(); };
    a.onCancel = [state] { state->cancel(); };
    auto* dialog = new CustomAlertDialog(a);
    // The state had to exist before the dialog, as title and content refer to it; from here the
    // dialog owns it and deletes it with itself.
    state->setParent(dialog);
    return dialog;
  }, ShowOptions{QStringLiteral("login-dialog"), false, false});
  models::UserModel* user = env.user;
  shown.then([user](const Future<std::optional<bool>>& f) {
    if (user && f.hasValue() && f.get().has_value()) (void)user->updateOtherModels();
  });
  return shown;
}

// Asks for the code and sends a second login request with it, together with the secret from the
// first answer. Yields true only once the received token is written, and nullopt on cancel; a
// refused code shows an error and the dialog stays open.
Future<std::optional<bool>> verificationCodeDialog(LoginDialogEnv env, std::optional<UserPayload> user, QString secret,
                                                   bool isEmailCheck) {
  if (!env.dialogs) return Future<std::optional<bool>>::ready(std::nullopt);
  return env.dialogs->show<bool>([env, user, secret, isEmailCheck](const DialogContext<bool>& ctx) -> QWidget* {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("krVerificationContent"));
    content->setMaximumWidth(300);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    if (isEmailCheck && user && !user->email.isEmpty()) {
      DialogTextFieldSpec spec;
      spec.title = env.tr(QStringLiteral("Email"));
      spec.prefixIcon = FieldIcon::email;
      auto* email = new DialogTextField(spec, content);
      email->edit()->setText(user->email);
      email->edit()->setReadOnly(true);
      email->edit()->setFocusPolicy(Qt::NoFocus);
      layout->addWidget(email);
      layout->addSpacing(8);
    }
    // The field needs its callbacks before the button and ready exist, so it gets shared, still
    // empty functions that are filled in below. Calling one before that would throw
    // std::bad_function_call.
    auto verify = std::make_shared<std::function<void()>>();
    auto onChanged = std::make_shared<std::function<void()>>();
    DialogVerificationCodeField* field = nullptr;
    std::function<bool()> ready;
    if (isEmailCheck) {
      auto* f = new DialogEmailCodeField(env.translate, [onChanged] { (*onChanged)(); }, [verify] { (*verify)(); }, content);
      ready = [f] { return f->isReady(); };
      field = f;
    } else {
      auto* f = new Dialog2FaField(env.translate, [onChanged] { (*onChanged)(); }, [verify] { (*verify)(); },
                                   std::nullopt, content);
      ready = [f] { return f->isReady(); };
      field = f;
    }
    layout->addWidget(field);
    QProgressBar* progress = busyBar(content);
    layout->addWidget(progress);

    auto close = ctx.close;
    QPushButton* verifyButton = dialogButton(QStringLiteral("Verify"), [verify] { (*verify)(); }, env.translate);
    verifyButton->setObjectName(QStringLiteral("krVerifyButton"));
    verifyButton->setEnabled(false);
    QPointer<QPushButton> vb(verifyButton);
    QPointer<DialogVerificationCodeField> fp(field);
    QPointer<QProgressBar> pp(progress);
    *onChanged = [fp, vb, ready] {
      // fp is tested first because ready holds a raw pointer to the field. A change also removes
      // the last error, and Verify is enabled only while the field reports ready.
      if (!fp) return;
      fp->setOwnerError(std::nullopt);
      if (vb) vb->setEnabled(ready());
    };
    auto busy = std::make_shared<bool>(false);
    *verify = [env, user, secret, isEmailCheck, fp, pp, ready, close, busy] {
      // The button, the field and the dialog's submit can all lead here, so busy lets only one
      // request run at a time.
      if (!fp || !ready() || *busy) return;
      *busy = true;
      if (pp) pp->show();
      auto run = [](LoginDialogEnv env, std::optional<UserPayload> user, QString secret, bool isEmail,
                    QPointer<DialogVerificationCodeField> fp, QPointer<QProgressBar> pp, QString code,
                    std::function<void(std::optional<bool>)> close, std::shared_ptr<bool> busy) -> Task<void> {
        LoginRequest req;
        if (user) req.username = user->name;
        req.type = QStringLiteral("email_code");
        req.verificationCode = code;
        // A two-factor code travels in both fields: with "123456" verificationCode and tfaCode
        // both hold it, while a mailed code fills only the first. The request type is email_code
        // either way.
        if (!isEmail) req.tfaCode = code;
        req.secret = secret;
        std::optional<QString> error;
        bool done = false;
        std::optional<QString> token;
        try {
          req.id = co_await env.bridge->mainGetMyId();
          req.uuid = co_await env.bridge->mainGetUuid();
          const LoginResponse resp = co_await env.user->login(req);
          if (resp.type == QStringLiteral("access_token") && resp.access_token)
            token = resp.access_token;
          else
            error = QStringLiteral("Failed, bad response from server");
        } catch (const RequestException& e) {
          error = env.tr(e.error);
        } catch (const std::exception& e) {
          error = QStringLiteral("Unknown Error: ") + what(e);
        }
        if (token) {
          try {
            // done is set only after the write returns, so a token that could not be saved is
            // reported as an error and the dialog stays open.
            co_await env.bridge->mainSetLocalOption(QStringLiteral("access_token"), *token);
            done = true;
          } catch (const std::exception& e) {
            error = QStringLiteral("Unknown Error: ") + what(e);
          }
        }
        *busy = false;
        if (pp) pp->hide();
        if (done) {
          close(true);
          co_return;
        }
        if (fp && error) fp->setOwnerError(*error);
      };
      (void)run(env, user, secret, isEmailCheck, fp, pp, fp->text(), close, busy);
    };

    AlertSpec a;
    a.title = titleRow(env.tr(QStringLiteral("Verification code")), {});
    a.content = content;
    a.contentMaxWidth = 300;
    a.actions = {dialogButton(QStringLiteral("Cancel"), [close] { close(std::nullopt); }, env.translate, true),
                 verifyButton};
    a.onSubmit = [verify, ready] {
      if (ready()) (*verify)();
    };
    a.onCancel = [close] { close(std::nullopt); };
    return new CustomAlertDialog(a);
  }, ShowOptions{QStringLiteral("verification-code-dialog"), false, false});
}

// Closes the question first and then starts the logout without waiting for it, so its result is
// not reported here. The OK button and the dialog's submit share ok; cancelling closes with
// nullopt and logs nobody out. Without a user model OK only closes.
void logOutConfirmDialog(LoginDialogEnv env) {
  if (!env.dialogs) return;
  (void)env.dialogs->show<bool>([env](const DialogContext<bool>& ctx) -> QWidget* {
    auto close = ctx.close;
    models::UserModel* user = env.user;
    auto ok = [close, user] {
      close(true);
      if (user) (void)user->logOut();
    };
    AlertSpec a;
    auto* content = textLabel(env.tr(QStringLiteral("logout_tip")), 15);
    content->setObjectName(QStringLiteral("krLogoutTip"));
    content->setWordWrap(true);
    a.content = content;
    a.contentMaxWidth = 500;
    a.actions = {dialogButton(QStringLiteral("Cancel"), [close] { close(std::nullopt); }, env.translate, true),
                 dialogButton(QStringLiteral("OK"), ok, env.translate)};
    a.onSubmit = ok;
    a.onCancel = [close] { close(std::nullopt); };
    return new CustomAlertDialog(a);
  });
}

}  // namespace kestrune
