/*
 * Sets up and switches off two-factor login and the bot, and lists and removes trusted devices.
 * The change functions ask the core for the present state: if the feature is on they clear it,
 * otherwise they open a dialog that closes with true once the core accepts the code or token. The
 * device dialog loads its list first, then shares one observable list between table, Delete button
 * and confirmation, so a change to it redraws the table and updates the button. Callbacks named
 * changed run after the core has accepted a change, letting the caller read its state again.
 */
#include "dialogs/two_factor_dialogs.h"
#include "bridge/user_message.h"

#include <qrencode.h>

#include <QCheckBox>
#include <QDateTime>
#include <QDebug>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "bridge/kestrune_impl.h"
#include "common/dialog_widgets.h"
#include "common/plain_text.h"
#include "dialogs/dialog_fields.h"
#include "kestrune/json_depth.h"
#include "runtime/task.h"

namespace kestrune {

namespace {

QString what(const std::exception& e) { return QString::fromUtf8(e.what()); }

QLabel* smallText(const QString& text, QWidget* parent) {
  auto* l = textLabel(text, 12, parent);
  l->setWordWrap(true);
  // Lets the user select and copy the secret that show2faDialog prints under the QR code.
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

// Writes each id as a list of byte values, the shape TrustedDevice::fromJson reads from "hwid".
// One id of the bytes 0A and FF gives [[10,255]].
QString hwidJson(const QList<QByteArray>& hwids) {
  nlohmann::json list = nlohmann::json::array();
  for (const QByteArray& h : hwids) {
    nlohmann::json bytes = nlohmann::json::array();
    // Plain char may be signed; without the cast through unsigned char the byte FF would be
    // written as -1.
    for (char c : h) bytes.push_back(int(static_cast<unsigned char>(c)));
    list.push_back(bytes);
  }
  return QString::fromStdString(list.dump());
}

}  // namespace

QImage qrCodeImage(const QString& text, int size) {
  const QByteArray utf8 = text.toUtf8();
  QRcode* code = QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M);
  // The encoder gives null when it can't encode the text, for example when it is too long for a
  // code. The result is then a null image.
  if (!code) return {};
  const int modules = code->width + 8;  // four modules of quiet zone on each side
  // Whole pixels per module keep the edges sharp. For a code 25 modules wide in 160 pixels: 33
  // modules with the margin, so a scale of 4.
  const int scale = std::max(1, size / modules);
  QImage img(size, size, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  // Centres the code with its margin, then steps over the four quiet modules. In the same example:
  // (160 - 132) / 2 + 16 = 30, so the dark modules lie between pixels 30 and 130.
  const int origin = (size - modules * scale) / 2 + 4 * scale;
  for (int y = 0; y < code->width; ++y)
    for (int x = 0; x < code->width; ++x)
      if (code->data[y * code->width + x] & 1) p.fillRect(origin + x * scale, origin + y * scale, scale, scale, Qt::black);
  // The painter must let go of the image before it is returned.
  p.end();
  QRcode_free(code);
  return img;
}

// Takes the text after "secret=" up to the next "&" or the end, without decoding it:
// "secret=ABC&issuer=X" gives "ABC". A link with an empty or missing secret gives no value.
std::optional<QString> secretOfLink(const QString& link) {
  static const QRegularExpression re(QStringLiteral("secret=([^&]+)"));
  const auto m = re.match(link);
  if (!m.hasMatch()) return std::nullopt;
  return m.captured(1);
}

Future<std::optional<bool>> CommonConfirmDialog(OverlayDialogManager& dm, const QString& content,
                                                std::function<void()> confirm) {
  QPointer<OverlayDialogManager> mgr(&dm);
  return dm.show<bool>([mgr, content, confirm](const DialogContext<bool>& ctx) -> QWidget* {
    if (!mgr) return nullptr;
    const TranslateFn tr = mgr->env().translate;
    auto* text = textLabel(content, 15);
    text->setObjectName(QStringLiteral("krConfirmText"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto close = ctx.close;
    // Closes before running the action, because the action may open a dialog of its own. Enter
    // runs the same function as the OK button; a cancel skips the action.
    auto ok = [close, confirm] {
      close(true);
      if (confirm) confirm();
    };
    auto cancel = [close] { close(std::nullopt); };
    return alert(nullptr, text,
                 {dialogButton(QStringLiteral("Cancel"), cancel, tr, true), dialogButton(QStringLiteral("OK"), ok, tr)},
                 ok, cancel);
  });
}

Future<std::optional<bool>> show2faDialog(const DialogsEnv& env, const QString& link, std::function<void()> changed) {
  if (!env.dm) return Future<std::optional<bool>>::ready(std::nullopt);
  // A link without a secret still opens the dialog, with an empty line under the QR code.
  const QString secret = secretOfLink(link).value_or(QString());
  return env.dm->show<bool>([env, link, secret, changed](const DialogContext<bool>& ctx) -> QWidget* {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("krEnable2fa"));
    content->setMinimumWidth(420);
    auto* col = column(content, 10);
    col->addWidget(smallText(env.tr(QStringLiteral("enable-2fa-desc")), content));
    auto* qr = plainLabel(content);
    qr->setObjectName(QStringLiteral("krQrCode"));
    qr->setFixedSize(160, 160);
    qr->setPixmap(QPixmap::fromImage(qrCodeImage(link, 160)));
    col->addWidget(qr, 0, Qt::AlignHCenter);
    auto* secretLabel = smallText(secret, content);
    secretLabel->setObjectName(QStringLiteral("krSecret"));
    secretLabel->setAlignment(Qt::AlignHCenter);
    col->addWidget(secretLabel);
    auto close = ctx.close;
    auto cancel = [close] { close(std::nullopt); };
    // Created with an empty action because the real one needs the code field, which doesn't exist
    // yet; onVerify is connected further down. It stays disabled until the field reports a
    // complete code.
    auto* ok = dialogButton(QStringLiteral("OK"), [] {}, env.translate());
    ok->setEnabled(false);
    QPointer<QPushButton> okGuard(ok);
    // The field's constructor takes callbacks that refer to the field itself. This holder is empty
    // until the field is stored in it, so a callback that runs during construction finds nothing
    // and returns.
    auto field = std::make_shared<QPointer<Dialog2FaField>>();
    auto busy = std::make_shared<bool>(false);
    auto onVerify = [env, close, changed, field, busy] {
      // The button and the field can both trigger this; busy keeps a second check from starting
      // while one is running.
      if (!*field || *busy || !env.core) return;
      *busy = true;
      QPointer<Dialog2FaField> f = *field;
      const QString code = f->text().trimmed();
      // Starts as a ready "no", so a call that throws ends in the callback below like a refused
      // code: busy is released and the error is shown.
      Future<bool> verified = Future<bool>::ready(false);
      try {
        verified = env.core->mainVerify2Fa(code);
      } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("main_verify2fa failed: ") + what(e);
      }
      verified.then(f, [env, close, changed, f, busy](const Future<bool>& r) {
        *busy = false;
        if (r.hasValue() && r.get()) {
          // Runs before the dialog closes, when the core has already accepted the code.
          if (changed) changed();
          close(true);
          return;
        }
        if (f) f->setOwnerError(env.tr(QStringLiteral("wrong-2fa-code")));
      });
    };
    auto* code = new Dialog2FaField(
        env.translate(),
        [field, okGuard] {
          if (okGuard && *field) okGuard->setEnabled((*field)->isReady());
        },
        onVerify, env.tr(QStringLiteral("Verification code")), content);
    *field = code;
    // The field's own change callback runs before its text is final: follow the text too.
    QObject::connect(code->edit(), &QLineEdit::textChanged, ok, [okGuard, field] {
      if (okGuard && *field) okGuard->setEnabled((*field)->isReady());
    });
    col->addWidget(code);
    QObject::connect(ok, &QPushButton::clicked, ok, onVerify);
    // No submit action is given to the alert, as the code field received onVerify itself.
    return alert(dialogTitle(env.tr(QStringLiteral("enable-2fa-title"))), content,
                 {dialogButton(QStringLiteral("Cancel"), cancel, env.translate(), true), ok}, {}, cancel);
  });
}

Future<void> change2fa(const DialogsEnv& env, std::function<void()> changed) {
  // The values are passed as parameters, not captured: a coroutine keeps its parameters in its own
  // frame, while captures would die with this temporary lambda at the first suspension. The other
  // coroutines here follow the same rule.
  return [](DialogsEnv env, std::function<void()> changed) -> Task<void> {
    if (!env.core) co_return;
    bool on = false;
    try {
      on = env.core->mainHasValid2FaSync();
    } catch (const std::exception& e) {
      qWarning().noquote() << QStringLiteral("main_has_valid_2fa_sync failed: ") + what(e);
      co_return;
    }
    if (on) {
      // Off first, then the devices it trusted.
      co_await env.core->mainSetOption(QStringLiteral("2fa"), QString());
      co_await env.core->mainClearTrustedDevices();
      // Reached only when both calls above succeeded; a failure leaves the coroutine through its
      // future and changed isn't called.
      if (changed) changed();
      co_return;
    }
    // The dialog isn't waited for, so the returned future completes once it has been opened. The
    // outcome of the set-up reaches the caller through changed.
    const QString link = co_await env.core->mainGenerate2Fa();
    (void)show2faDialog(env, link, std::move(changed));
  }(env, std::move(changed));
}

Future<void> changeBot(const DialogsEnv& env, std::function<void()> changed) {
  if (!env.core || !env.dm) return Future<void>::ready();
  bool set = false;
  try {
    set = env.core->mainHasValidBotSync();
  } catch (const std::exception& e) {
    qWarning().noquote() << QStringLiteral("main_has_valid_bot_sync failed: ") + what(e);
    return Future<void>::ready();
  }
  // Switching off asks nothing here; a caller that wants a confirmation must show it first, as the
  // settings switch does.
  if (set)
    return [](DialogsEnv env, std::function<void()> changed) -> Task<void> {
      co_await env.core->mainSetOption(QStringLiteral("bot"), QString());
      if (changed) changed();
    }(env, std::move(changed));
  (void)env.dm->show<bool>([env, changed](const DialogContext<bool>& ctx) -> QWidget* {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("krBot"));
    content->setMinimumWidth(420);
    auto* col = column(content, 10);
    col->addWidget(smallText(env.tr(QStringLiteral("enable-bot-desc")), content));
    auto* token = new QLineEdit(content);
    token->setObjectName(QStringLiteral("krBotToken"));
    token->setPlaceholderText(env.tr(QStringLiteral("Token")));
    token->setMinimumHeight(32);
    col->addWidget(token);
    auto* error = textLabel(QString(), 12, content);
    error->setObjectName(QStringLiteral("krFieldError"));
    error->setStyleSheet(QStringLiteral("color:%1;").arg(QLatin1String(kErrorColor)));
    error->setWordWrap(true);
    error->hide();
    col->addWidget(error);
    // The field isn't in a window yet while the builder runs, so the focus is set from the event
    // loop after it.
    QTimer::singleShot(0, token, [t = QPointer<QLineEdit>(token)] {
      if (t) t->setFocus();
    });
    auto close = ctx.close;
    auto cancel = [close] { close(std::nullopt); };
    // OK, or the turning indicator in its place while the core checks the token.
    auto* okSlot = new QWidget;
    auto* slotLayout = new QHBoxLayout(okSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    // The action is empty here because the check needs the helpers defined below; it is connected
    // after them.
    auto* ok = dialogButton(QStringLiteral("OK"), [] {}, env.translate());
    auto* spinner = new BusyIndicator(okSlot);
    spinner->setObjectName(QStringLiteral("krVerifying"));
    spinner->hide();
    slotLayout->addWidget(ok);
    slotLayout->addWidget(spinner);
    QPointer<QLineEdit> t(token);
    QPointer<QLabel> err(error);
    QPointer<QPushButton> okGuard(ok);
    QPointer<BusyIndicator> spin(spinner);
    auto setVerifying = [okGuard, spin](bool on) {
      if (okGuard) okGuard->setVisible(!on);
      if (spin) spin->setVisible(on);
    };
    auto setError = [err](const QString& text) {
      if (!err) return;
      err->setText(text);
      err->setVisible(!text.isEmpty());
      // Showing or hiding the message changes the height of the content, so the dialog has to be
      // laid out again.
      relayoutDialogOf(err);
    };
    // One check per press: the spinner replaces OK, an old error is cleared, and the core's answer
    // decides. An empty answer means the token was accepted, and another text is the reason for
    // refusing it.
    QObject::connect(ok, &QPushButton::clicked, ok, [env, changed, close, t, setVerifying, setError] {
      if (!t) return;
      const QString value = t->text().trimmed();
      if (value.isEmpty()) return;
      setVerifying(true);
      setError(QString());
      Future<QString> answer = Future<QString>::ready(QStringLiteral("Failed"));
      try {
        answer = env.core->mainVerifyBot(value);
      } catch (const std::exception& e) {
        // Turns an exception into an answer text, so it is shown in the dialog in the same way as
        // a refusal.
        answer = Future<QString>::ready(QString::fromUtf8(e.what()));
      }
      answer.then(t, [env, changed, close, setVerifying, setError](const Future<QString>& r) {
        const QString refusal = r.hasValue() ? r.get() : QString::fromStdString(r.errorText());
        if (refusal.isEmpty()) {
          if (changed) changed();
          close(true);
          return;
        }
        // The dialog stays open with the token still in the field, and OK comes back so that the
        // user can correct it and try again.
        setError(env.tr(refusal));
        setVerifying(false);
      });
    });
    // Enter verifies as OK does; not while a check runs (OK is hidden then).
    auto submit = [okGuard] {
      // Visibility is asked relative to the window, which tells whether the button itself has been
      // hidden for the spinner.
      if (okGuard && okGuard->isVisibleTo(okGuard->window())) okGuard->click();
    };
    return alert(dialogTitle(env.tr(QStringLiteral("Telegram bot"))), content,
                 {dialogButton(QStringLiteral("Cancel"), cancel, env.translate(), true), okSlot}, submit, cancel);
  });
  return Future<void>::ready();
}

// Strict: a missing field or one of the wrong type throws, so a device that is returned has each
// field filled from the JSON.
TrustedDevice TrustedDevice::fromJson(const nlohmann::json& j) {
  if (!j.is_object()) throw std::runtime_error("a trusted device is not an object");
  auto text = [&j](const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not a text");
    return QString::fromStdString(it->get<std::string>());
  };
  TrustedDevice d;
  auto hw = j.find("hwid");
  if (hw == j.end() || !hw->is_array()) throw std::runtime_error("\"hwid\" is not a list");
  for (const auto& b : *hw) {
    // Checked before the cast to char, which would otherwise quietly turn 300 into 44.
    if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255)
      throw std::runtime_error("\"hwid\" holds a value that is no byte");
    d.hwid.append(char(b.get<int>()));
  }
  auto t = j.find("time");
  if (t == j.end() || !t->is_number_integer()) throw std::runtime_error("\"time\" is not an integer");
  d.time = t->get<int64_t>();
  d.id = text("id");
  d.name = text("name");
  d.platform = text("platform");
  return d;
}

// Returns what could be read instead of failing. An entry that throws ends the loop, so the
// devices before it are kept and the rest are not read. An empty text or one that isn't a list
// gives no devices.
Future<QList<TrustedDevice>> TrustedDevice::get(KestruneImpl& core) {
  return [](KestruneImpl* core) -> Task<QList<TrustedDevice>> {
    QList<TrustedDevice> list;
    try {
      const QString text = co_await core->mainGetTrustedDevices();
      if (!text.isEmpty()) {
        const auto j = parseJson(text.toStdString());
        if (j.is_array())
          for (const auto& e : j) list.append(fromJson(e));
      }
    } catch (const std::exception& e) {
      qDebug().noquote() << QString::fromUtf8(e.what());
    }
    // Newest first; devices with equal times keep the order the core gave them.
    std::stable_sort(list.begin(), list.end(), [](const TrustedDevice& a, const TrustedDevice& b) { return a.time > b.time; });
    co_return list;
  }(&core);
}

QString TrustedDevice::daysRemaining(int64_t nowMs) const {
  // Milliseconds until the trust runs out, counted from the stored time.
  const int64_t left = time + kTrustMs - nowMs;
  if (left < 0) return QStringLiteral("0");
  // Rounds to the nearest day, half a day upwards: 36 hours left give 1.5 + 0.5 and so "2", while
  // 11 hours give "0" although the trust still holds.
  return QString::number(int64_t(std::floor(double(left) / 86400000.0 + 0.5)));
}

QString TrustedDevice::daysRemaining() const { return daysRemaining(QDateTime::currentMSecsSinceEpoch()); }

void TrustedDeviceList::setRowSelected(const QByteArray& hwid, bool on) {
  QList<QByteArray> s = selected.get();
  // Removing first keeps an id from being listed twice when a selected row is selected again; the
  // size comparison in deleteSelectedTrustedDevices relies on that.
  s.removeAll(hwid);
  if (on) s.append(hwid);
  selected.set(s);
}

void TrustedDeviceList::setAllSelected(bool on) {
  QList<QByteArray> s;
  if (on)
    for (const auto& d : devices.get()) s.append(d.hwid);
  selected.set(s);
}

QWidget* trustedDevicesTable(TrustedDeviceList& list, const TranslateFn& tr) {
  // Used only while this function runs, so it may hold the translator by reference. The rebuild
  // lambda lives longer and therefore gets the finished texts.
  auto t = [&tr](const char* k) { return tr ? tr(QString::fromLatin1(k)) : QString::fromLatin1(k); };
  auto* table = new QWidget;
  table->setObjectName(QStringLiteral("krTrustedDevices"));
  auto* grid = new QGridLayout(table);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(6);
  QPointer<TrustedDeviceList> l(&list);
  const QStringList headers{t("Platform"), t("ID"), t("Username"), t("Days remaining")};
  const QString none = t("No trusted devices");
  // Draws the whole table anew from the list. It holds the table as a plain pointer, which works
  // because both connections below use the table as their context and end with it.
  auto rebuild = [table, grid, l, headers, none] {
    if (!l) return;
    // The old cells go at once from the table (a box may be the one being clicked, so it is
    // deleted later).
    while (QLayoutItem* item = grid->takeAt(0)) {
      if (QWidget* w = item->widget()) {
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
      }
      // Deletes just the layout's item; the widget in it was dealt with above.
      delete item;
    }
    // A table wider than the dialog is drawn smaller as a whole: its text and gaps shrink by
    // the factor its widest rows need.
    QList<QStringList> rows;
    for (const TrustedDevice& d : l->devices.get()) rows << QStringList{d.platform, d.id, d.name, d.daysRemaining()};
    // Width of the table at a given text size: per column the widest of the bold header and its
    // cells, plus the check box and the gaps. At size 10 the four gaps are 16 * 10 / 13 = 12
    // pixels each in whole numbers, so 20 + 48 come on top of the text.
    auto widthAt = [&](int size) {
      QFont base = table->font();
      base.setPixelSize(size);
      QFont bold = base;
      bold.setBold(true);
      int w = 20 + 16 * size / 13 * int(headers.size());
      for (int c = 0; c < headers.size(); ++c) {
        int column = QFontMetrics(bold).horizontalAdvance(headers[c]);
        for (const QStringList& r : rows) column = std::max(column, QFontMetrics(base).horizontalAdvance(r[c]));
        w += column;
      }
      return w;
    };
    // Goes down from 13 one pixel at a time until the table fits, and stops at 6 even if it is
    // still too wide, so the text stays drawable.
    int px = 13;
    while (px > 6 && widthAt(px) > kTrustedTableMaxWidth) --px;
    grid->setHorizontalSpacing(16 * px / 13);
    table->setProperty("krScale", px / 13.0);
    auto cell = [table, px](const QString& text, bool strong) {
      auto* c = textLabel(text, px, table);
      if (strong) {
        QFont f = c->font();
        f.setBold(true);
        c->setFont(f);
      }
      return c;
    };
    auto* all = new QCheckBox(table);
    all->setObjectName(QStringLiteral("krSelectAll"));
    all->setChecked(l->selectAll());
    all->setEnabled(!rows.isEmpty());
    // Connected to clicked, which setChecked doesn't emit; with toggled, code that ticks the box
    // could set the selection again and start another rebuild.
    QObject::connect(all, &QCheckBox::clicked, table, [l](bool on) {
      if (l) l->setAllSelected(on);
    });
    grid->addWidget(all, 0, 0);
    for (int c = 0; c < headers.size(); ++c) grid->addWidget(cell(headers[c], true), 0, c + 1);
    if (rows.isEmpty()) {
      auto* empty = cell(none, false);
      empty->setObjectName(QStringLiteral("krNoTrustedDevices"));
      empty->setAlignment(Qt::AlignCenter);
      empty->setContentsMargins(0, 12, 0, 12);
      // Spans the check box column and the four text columns.
      grid->addWidget(empty, 1, 0, 1, int(headers.size()) + 1);
    }
    // Row 0 holds the headers, so the device in grid row 1 has its texts in rows[0].
    int row = 1;
    for (const TrustedDevice& d : l->devices.get()) {
      auto* box = new QCheckBox(table);
      box->setObjectName(QStringLiteral("krDeviceRow"));
      box->setChecked(l->selected.get().contains(d.hwid));
      // Copied for the handler, since d refers to an entry of the list, which may be replaced
      // before the click.
      const QByteArray hwid = d.hwid;
      QObject::connect(box, &QCheckBox::clicked, table, [l, hwid](bool on) {
        if (l) l->setRowSelected(hwid, on);
      });
      grid->addWidget(box, row, 0);
      for (int c = 0; c < rows[row - 1].size(); ++c) grid->addWidget(cell(rows[row - 1][c], false), row, c + 1);
      ++row;
    }
    // Column 0 is the check box, so column 3 is the user name; it takes the spare width.
    grid->setColumnStretch(3, 1);
    relayoutDialogOf(table);
  };
  // A change of either the devices or the selection redraws the table, so the boxes follow the
  // list and not their own clicks.
  QObject::connect(&list.devices, &ObservableBase::changed, table, rebuild);
  QObject::connect(&list.selected, &ObservableBase::changed, table, rebuild);
  rebuild();
  return table;
}

Future<void> deleteSelectedTrustedDevices(const DialogsEnv& env, std::shared_ptr<TrustedDeviceList> list) {
  return [](DialogsEnv env, std::shared_ptr<TrustedDeviceList> list) -> Task<void> {
    // A copy, so the ids sent to the core and those dropped from the list are the same even if the
    // selection changes during the wait.
    const QList<QByteArray> chosen = list->selected.get();
    if (chosen.isEmpty() || !env.core) co_return;
    try {
      // Equal sizes mean that the whole list is selected, and one call then clears it. With 2 of 3
      // selected, the two ids are sent instead and the third device stays.
      if (chosen.size() == list->devices.get().size()) {
        co_await env.core->mainClearTrustedDevices();
        list->devices.set({});
      } else {
        // The core removes first and the list follows; a failure jumps to the handler below before
        // the list has been touched.
        co_await env.core->mainRemoveTrustedDevices(hwidJson(chosen));
        QList<TrustedDevice> kept;
        for (const auto& d : list->devices.get())
          if (!chosen.contains(d.hwid)) kept.append(d);
        list->devices.set(kept);
      }
    } catch (const std::exception& e) {
      // The list shows what the core still has; the user hears of the failure.
      qWarning().noquote() << QStringLiteral("Removing trusted devices failed: ") + what(e);
      env.showToast(env.tr(QStringLiteral("Failed")) + QStringLiteral(": ") + userMessage(e), true);
      co_return;
    }
    // Comes after a successful removal only. After a failure the selection is kept, so the user
    // can press Delete again.
    list->selected.set({});
  }(env, std::move(list));
}

Future<std::optional<bool>> confrimDeleteTrustedDevicesDialog(const DialogsEnv& env,
                                                              std::shared_ptr<TrustedDeviceList> list) {
  if (!env.dm) return Future<std::optional<bool>>::ready(std::nullopt);
  // The removal starts when OK is pressed and isn't waited for; the dialog's result tells only how
  // the question was answered.
  return CommonConfirmDialog(*env.dm, env.tr(QStringLiteral("Confirm Delete")) + QStringLiteral("?"),
                             [env, list] { (void)deleteSelectedTrustedDevices(env, list); });
}

Future<std::optional<bool>> manageTrustedDeviceDialog(const DialogsEnv& env) {
  if (!env.core || !env.dm) return Future<std::optional<bool>>::ready(std::nullopt);
  return [](DialogsEnv env) -> Task<std::optional<bool>> {
    auto list = std::make_shared<TrustedDeviceList>();
    // Loaded before the dialog opens, so the table is drawn with its rows from the start.
    list->devices.set(co_await TrustedDevice::get(*env.core));
    auto shown = env.dm->show<bool>([env, list](const DialogContext<bool>& ctx) -> QWidget* {
      auto* content = trustedDevicesTable(*list, env.translate());
      auto close = ctx.close;
      auto cancel = [close] { close(std::nullopt); };
      // Opens the question on top and leaves this dialog open; the table then shows what is left.
      auto* del = dialogButton(QStringLiteral("Delete"), [env, list] { (void)confrimDeleteTrustedDevicesDialog(env, list); },
                               env.translate());
      del->setEnabled(!list->selected.get().isEmpty());
      QPointer<QPushButton> d(del);
      // Keeps Delete in step with the selection, including the moment it is emptied after a
      // removal.
      QObject::connect(&list->selected, &ObservableBase::changed, del, [d, list] {
        if (d) d->setEnabled(!list->selected.get().isEmpty());
      });
      return alert(dialogTitle(env.tr(QStringLiteral("Manage trusted devices"))), content,
                   {del, dialogButton(QStringLiteral("Close"), cancel, env.translate(), true)}, {}, cancel);
    });
    // Waits for the dialog to close, so the caller's future carries the dialog's own result.
    co_return co_await shown;
  }(env);
}

}  // namespace kestrune
