/*
 * Shows a form for the ID, relay and API servers and the key, and stores what was entered.
 * showServerSettings() reads the options from the core and passes them to
 * showServerSettingsWithValue(), which builds the form around a shared ServerDialogState. OK or
 * Enter runs save(), which collects the fields and awaits setServerConfig(). That call gets the
 * state's error observables, and a change in one of them appears under its field. The dialog
 * closes only after a successful store.
 */
#include "dialogs/server_settings_dialog.h"

#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "bridge/kestrune_impl.h"
#include "common/dialog_widgets.h"
#include "dialogs/dialog_fields.h"
#if __has_include("common/setting_controls.h")
#include "common/setting_controls.h"
// Defined only when the header exists, so the dialog also builds without the import and export
// widgets.
#define KR_HAVE_IMPORT_EXPORT 1
#endif
#include "kestrune/json_depth.h"
#include "runtime/task.h"

namespace kestrune {

namespace {

struct ServerDialogState {
  DialogsEnv env;
  std::function<void()> refresh;
  ServerConfigFields fields;
  // One observable per server field; the key has none. The form connects to them by address, so
  // the state has to outlive the fields.
  Obs<QString> idError, relayError, apiError;
  QPointer<QProgressBar> progress;
  bool saving = false;
  ServerConfigErrors errors() { return {&idError, &relayError, &apiError}; }
};

// The flag turns away a second OK or Enter while a store is running. It is reset on success and
// failure alike, since exceptions are caught before that point.
Task<void> save(std::shared_ptr<ServerDialogState> s, std::function<void(std::optional<bool>)> close) {
  if (s->saving) co_return;
  s->saving = true;
  if (s->progress) {
    s->progress->show();
    relayoutDialogOf(s->progress);
  }
  // A field that no longer exists reads as empty text.
  auto text = [](const QPointer<QLineEdit>& e) { return e ? e->text().trimmed() : QString(); };
  // Built before the first wait, so later typing does not change what is being stored.
  const ServerConfig config(text(s->fields.idServer), text(s->fields.relayServer), text(s->fields.apiServer),
                            text(s->fields.key));
  bool ok = false;
  try {
    // Thrown inside the try so that a missing store ends in the "Failed" toast, with `ok` still
    // false.
    if (!s->env.serverConfigBackend) throw std::runtime_error("no server settings store");
    ok = co_await setServerConfig(s->env.serverConfigBackend(), std::nullopt, s->errors(), config);
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("Storing the server settings failed: ") + QString::fromUtf8(e.what());
  }
  s->saving = false;
  if (s->progress) {
    s->progress->hide();
    relayoutDialogOf(s->progress);
  }
  if (ok) {
    // Closes first; the toast and `refresh` do not depend on the dialog's widgets. On failure the
    // dialog stays, so the entries can be corrected.
    close(true);
    s->env.showToast(s->env.tr(QStringLiteral("Successful")));
    if (s->refresh) s->refresh();
  } else {
    s->env.showToast(s->env.tr(QStringLiteral("Failed")), true);
  }
}

}  // namespace

Future<std::optional<bool>> showServerSettingsWithValue(const ServerConfig& config, const DialogsEnv& env,
                                                        std::function<void()> refresh) {
  if (!env.dm) return Future<std::optional<bool>>::ready(std::nullopt);
  auto s = std::make_shared<ServerDialogState>();
  s->env = env;
  s->refresh = std::move(refresh);
  // `config` is captured by copy, so the builder does not depend on the caller's reference.
  return env.dm->show<bool>([s, config](const DialogContext<bool>& ctx) -> QWidget* {
    const DialogsEnv& env = s->env;
    auto close = ctx.close;
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("krServerSettings"));
    content->setMinimumWidth(500);
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(10);
    struct Row {
      QString label;
      QString value;
      const char* name;
      Obs<QString>* error;
      // Where the row leaves its edit for save() to read later.
      QPointer<QLineEdit>* slot;
    };
    const Row rows[] = {
        {env.tr(QStringLiteral("ID Server")), config.idServer, "krIdServer", &s->idError, &s->fields.idServer},
        {env.tr(QStringLiteral("Relay Server")), config.relayServer, "krRelayServer", &s->relayError,
         &s->fields.relayServer},
        {env.tr(QStringLiteral("API Server")), config.apiServer, "krApiServer", &s->apiError, &s->fields.apiServer},
        // The key's label reads the same in every language.
        {QStringLiteral("Key"), config.key, "krKey", nullptr, &s->fields.key},
    };
    int r = 0;
    for (const Row& row : rows) {
      auto* label = textLabel(row.label, 14, content);
      label->setFixedWidth(120);
      label->setContentsMargins(0, 11, 0, 0);  // level with the field's text
      grid->addWidget(label, r, 0, Qt::AlignLeft | Qt::AlignTop);
      DialogTextFieldSpec spec;
      auto* field = new DialogTextField(spec, content);
      field->edit()->setObjectName(QString::fromLatin1(row.name));
      field->edit()->setText(row.value);
      grid->addWidget(field, r, 1);
      *row.slot = field->edit();
      if (row.error) {
        QPointer<DialogTextField> f(field);
        Obs<QString>* err = row.error;
        // Rows are local to this builder, so the lambda takes the observable's pointer and not the
        // row. With the field as context, the connection ends when the field is destroyed.
        QObject::connect(err, &ObservableBase::changed, field, [f, err] {
          if (f) f->setErrorText(err->get().isEmpty() ? std::nullopt : std::optional<QString>(err->get()));
        });
      }
      if (r == 0)
        QTimer::singleShot(0, field->edit(), [e = QPointer<QLineEdit>(field->edit())] {
          if (e) e->setFocus();
        });
      ++r;
    }
    auto* progress = linearProgress(content);
    progress->hide();
    // After the loop r is 4, the first free row; the bar spans both columns.
    grid->addWidget(progress, r, 0, 1, 2);
    s->progress = progress;

    auto* title = new QWidget;
    auto* tl = new QHBoxLayout(title);
    tl->setContentsMargins(0, 0, 0, 0);
    tl->addWidget(dialogTitle(env.tr(QStringLiteral("ID/Relay Server"))), 1);
#ifdef KR_HAVE_IMPORT_EXPORT
    // Has to follow the loop above, which fills s->fields with the edits these widgets are given.
    if (env.serverConfigBackend)
      for (QWidget* w : ServerConfigImportExportWidgets(s->fields, s->errors(), env.serverConfigBackend())) tl->addWidget(w);
#endif

    AlertSpec a;
    a.title = title;
    a.content = content;
    // Enter saves as OK does, Escape cancels.
    auto cancel = [close] { close(std::nullopt); };
    // Used by the button and by Enter alike, so both pass the `saving` guard.
    auto ok = [s, close] { (void)save(s, close); };
    a.actions = {dialogButton(QStringLiteral("Cancel"), cancel, env.translate(), true),
                 dialogButton(QStringLiteral("OK"), ok, env.translate())};
    a.onSubmit = ok;
    a.onCancel = cancel;
    return new CustomAlertDialog(a);
  });
}

Future<void> showServerSettings(const DialogsEnv& env, std::function<void()> refresh) {
  // Passes env and refresh as parameters because captures would vanish with the temporary lambda
  // at the first wait.
  return [](DialogsEnv env, std::function<void()> refresh) -> Task<void> {
    nlohmann::json options = nlohmann::json::object();
    try {
      if (!env.core) throw std::runtime_error("the native core is not bound");
      const QString text = co_await env.core->mainGetOptions();
      options = parseJson(text.toStdString());
      if (!options.is_object()) throw std::runtime_error("the options are not a map");
    } catch (const std::exception& e) {
      qDebug().noquote() << QStringLiteral("Invalid server config: ") + QString::fromUtf8(e.what());
      // Needed although options began as an object: text such as "[]" parses, replaces it and is
      // rejected only afterwards. The dialog then opens from an empty map.
      options = nlohmann::json::object();
    }
    // The record trims its four texts as it is made.
    const ServerConfig stored = ServerConfig::fromOptions(options);
    (void)showServerSettingsWithValue(ServerConfig(stored.idServer, stored.relayServer, stored.apiServer, stored.key),
                                      env, std::move(refresh));
  }(env, std::move(refresh));
}

}  // namespace kestrune
