// The General tab: the service switch, theme, language, hardware codec, audio input,
// recording, the Wayland card and the other switches.
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "bridge/kestrune_impl.h"
#include "common/options.h"
#include "common/theme_controller.h"
#include "common/translate.h"
#include "common/view_helpers.h"
#include "instance/app_instance.h"
#include "models/user_model.h"
#include "instance/platform_ffi.h"
#include "kestrune/json_depth.h"
#include "models/ffi.h"
#include "runtime/task.h"
#include "settings/core_ask.h"
#include "settings/settings_pages.h"
#include "windows/instance_env.h"
#include "common/audio_input.h"
#include "common/dialog_widgets.h"
#include "common/plain_text.h"
#include "windows/instance_windows.h"
#include "windows/main_window_handler.h"
#include "windows/window_helpers.h"

namespace kestrune::settings {

namespace {

// Builds the General tab card by card, in the order build() sets. Plain values are asked from the
// core while a card is built; languages, audio devices and wallpaper support arrive later through
// futures and fill a card that is already in place. Those callbacks hold guarded pointers to card
// and page and stop if either is gone. Changes go to the core, and where the layout depends on the
// new value the page is rebuilt. The service button follows a stop flag shared through the
// registry, or one the page keeps itself.
const QString kStopServiceTag = QStringLiteral("stop-service");

}  // namespace

// Two observables drive the button: the stop flag sets its label and serviceButton_ its enabled
// state, so the click handler never touches the button itself.
QWidget* GeneralPage::serviceCard() {
  auto stopped = app_.registry().tryFind<Obs<bool>>(kStopServiceTag);
  if (!stopped) {
    // Without the home page nobody refreshes the flag: this page reads it once.
    if (!ownStopService_) ownStopService_ = std::make_shared<Obs<bool>>();
    // The object is kept between rebuilds, but its value is read anew whenever this card is built
    // without a registered flag.
    ownStopService_->set(ask([&] { return mainGetBoolOptionSync(app_, QStringLiteral("stop-service")); }, false));
    stopped = ownStopService_;
  }
  auto* card = new SettingCard(app_, QStringLiteral("Service"));
  auto* button = new SettingButton(QString());
  button->setObjectName(QStringLiteral("serviceButton"));
  button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  button->setCursor(Qt::PointingHandCursor);
  // The button was made with no text; its label comes from here. A flag of true means the service
  // is stopped, so the button offers Start.
  bind(*stopped, button, [this, button, stopped] {
    button->setText(trKey(app_, stopped->get() ? QStringLiteral("Start") : QStringLiteral("Stop")));
  });
  bind(serviceButton_, button, [this, button] { button->setEnabled(serviceButton_.get()); });
  AppInstance* a = &app_;
  QPointer<GeneralPage> self(this);
  std::weak_ptr<Obs<bool>> flag = stopped;
  QObject::connect(button, &QPushButton::clicked, this, [a, self, flag, this](bool) {
    // serviceButton_ also acts as a lock: it is cleared before the switch starts, so a second
    // click that still gets through ends here.
    if (!serviceButton_.get()) return;
    serviceButton_.set(false);
    auto f = flag.lock();
    // A ready future stands in if startServiceSwitch throws, so the continuation below still runs
    // and the button comes back.
    Future<void> done = Future<void>::ready();
    try {
      done = startServiceSwitch(*a, f ? f->get() : false);
    } catch (const std::exception& e) {
      qWarning().noquote() << QStringLiteral("start_service failed: ") + e.what();
    }
    done.then(this, [self](const Future<void>&) {
      // The button stays blocked for one more second after the switch ends: a switch that takes 3
      // s blocks it for about 4 s.
      QTimer::singleShot(1000, self.data(), [self] {
        if (self) self->serviceButton_.set(true);
      });
    });
  });
  card->add(button);
  return card;
}

QWidget* GeneralPage::themeCard() {
  ThemeController* theme = app_.theme.get();
  // Without a theme controller the card marks Follow System, and change does nothing.
  const QString current = theme ? toShortString(theme->getThemeModePreference()) : QStringLiteral("system");
  const bool fixed = isOptionFixed(app_, QStringLiteral("theme"));
  auto* card = new SettingCard(app_, QStringLiteral("Theme"));
  AppInstance* a = &app_;
  QPointer<GeneralPage> self(this);
  auto change = [a, self](const QString& v) {
    if (!a->theme) return;
    const ThemeMode mode = v == "light" ? ThemeMode::Light : v == "dark" ? ThemeMode::Dark : ThemeMode::System;
    a->theme->changeDarkMode(mode).then(self.data(), [self](const Future<void>&) {
      if (self) self->rebuild();
    });
  };
  // The first entry spells out std::pair so that the element type can be deduced; the plain braces
  // after it could not supply it.
  for (auto [value, label] : {std::pair{"light", "Light"}, {"dark", "Dark"}, {"system", "Follow System"}})
    card->add(new SettingRadio(app_, QString::fromLatin1(value), current, QString::fromLatin1(label),
                               fixed ? std::function<void(const QString&)>() : change));
  return card;
}

// Returns the titled card at once and adds the combo box later. If the request or the parsing
// fails, the card stays without a box.
QWidget* GeneralPage::languageCard() {
  // The list comes with the core's answer.
  auto* card = new SettingCard(app_, QStringLiteral("Language"));
  QPointer<SettingCard> guard(card);
  AppInstance* a = &app_;
  QPointer<GeneralPage> self(this);
  bridge().mainGetLangs().then(card, [a, guard, self](const Future<QString>& f) {
    if (!guard || !self) return;
    if (f.hasError()) {
      qWarning().noquote() << QStringLiteral("Failed to get the languages: ") + QString::fromStdString(f.errorText());
      return;
    }
    // [code, name] pairs in order; a repeated code keeps its place and takes the last name.
    QStringList codes, names;
    // at() and get throw on a malformed entry. One bad entry therefore drops the whole list, and
    // no half-filled box appears.
    try {
      const auto list = parseJson(f.get().toStdString());
      for (const auto& pair : list) {
        const QString code = QString::fromStdString(pair.at(0).get<std::string>());
        const QString name = QString::fromStdString(pair.at(1).get<std::string>());
        // For [a, A], [b, B], [a, C] the codes end as a, b and the names as C, B, so both lists
        // keep the same length and order.
        const int at = codes.indexOf(code);
        if (at >= 0)
          names[at] = name;
        else
          codes.append(code), names.append(name);
      }
    } catch (const std::exception& e) {
      qWarning().noquote() << QStringLiteral("Failed to read the languages: ") + e.what();
      return;
    }
    const QString defaultKey = defaultOptionLang(*a);
    codes.prepend(defaultKey);
    names.prepend(trKey(*a, QStringLiteral("Default")));
    QString current = ask([&] { return a->platformFFI().bind().mainGetLocalOption(QStringLiteral("lang")); }, QString());
    // An unset or unknown code selects the default entry, so current is one of the codes when the
    // box is made.
    if (!codes.contains(current)) current = defaultKey;
    auto* box = new ComboBox(codes, names, current, [a](const QString& key) {
      // The app and key are passed as parameters because a coroutine keeps those in its frame,
      // while captures would die with this temporary lambda at the first suspension.
      [](AppInstance* app, QString key) -> Task<void> {
        KestruneImpl& b = app->platformFFI().bind();
        // Awaited before the reload, so the windows are reloaded only once the new language is
        // stored.
        co_await b.mainSetLocalOption(QStringLiteral("lang"), key);
        reloadAllWindows(windowManagerOf(*app), [app] {
          if (auto hooks = app->registry().wired<MainWindowHooks>(QStringLiteral("MainWindowHooks"))) hooks->rebuild();
        });
        co_await b.mainChangeLanguage(key);
      }(a, key);
    }, !isOptionFixed(*a, QStringLiteral("lang")));
    box->setObjectName(QStringLiteral("languageBox"));
    box->setMinimumWidth(240);
    guard->addLeading(box);
  });
  return card;
}

QWidget* GeneralPage::hwcodecCard() {
  KestruneImpl& b = bridge();
  // The second question is asked only if the first says no. With neither present the method
  // returns null, which build() hands to addCard.
  if (!ask([&] { return b.mainHasHwcodec(); }, false) && !ask([&] { return b.mainHasVram(); }, false)) return nullptr;
  auto* card = new SettingCard(app_, QStringLiteral("Hardware Codec"));
  AppInstance* a = &app_;
  OptionCheckBoxArgs args{QStringLiteral("Enable hardware codec"), QStringLiteral("enable-hwcodec")};
  args.update = [a](bool on) {
    if (on) (void)a->platformFFI().bind().mainCheckHwcodec();
  };
  card->add(new OptionCheckBox(app_, args));
  return card;
}

QWidget* GeneralPage::audioCard() {
  // Shown once the devices are known, and only when there are some.
  auto* card = new SettingCard(app_, QStringLiteral("Audio Input Device"));
  card->hide();
  QPointer<SettingCard> guard(card);
  AppInstance* a = &app_;
  QPointer<GeneralPage> self(this);
  audioInputChoices(app_).then(card, [a, guard, self](const Future<AudioInputChoices>& f) {
    if (!guard || !self || !f.hasValue() || f.get().devices.isEmpty()) return;
    const AudioInputChoices c = f.get();
    // Device names serve as both keys and labels. The selection callback copies c, since it runs
    // after this continuation has returned.
    auto* box = new ComboBox(c.devices, c.devices, c.current, [a, self, c](const QString& name) {
      (void)storeAudioInput(*a, c, name);
      if (self) self->rebuild();
    });
    box->setObjectName(QStringLiteral("audioBox"));
    box->setMinimumWidth(240);
    guard->add(box);
    guard->show();
  });
  return card;
}

QWidget* GeneralPage::recordCard() {
  const bool outgoingOnly = ask([&] { return bridge().isOutgoingOnly(); }, false);
  const bool incomingOnly = ask([&] { return bridge().isIncomingOnly(); }, false);
  const QString dir = ask([&] { return bridge().mainVideoSaveDirectory(); }, QString());
  // QDir treats an empty path as the current directory, which exists, so the empty text has to be
  // ruled out first.
  const bool exists = !dir.isEmpty() && QDir(dir).exists();
  auto* card = new SettingCard(app_, QStringLiteral("Recording"));
  if (!outgoingOnly)
    card->add(new OptionCheckBox(
        app_, {QStringLiteral("Automatically record incoming sessions"), QStringLiteral("allow-auto-record-incoming")}));
  if (!incomingOnly) {
    OptionCheckBoxArgs args{QStringLiteral("Automatically record outgoing sessions"),
                            QStringLiteral("allow-auto-record-outgoing")};
    args.isServer = false;
    card->add(new OptionCheckBox(app_, args));
  }
  auto* h = new QHBoxLayout();
  h->setContentsMargins(0, 0, 0, 0);
  h->addWidget(rowLabel(trKey(app_, QStringLiteral("Directory")) + QStringLiteral(":"), kRowText));
  // Both branches must have one type, hence the cast. Only a directory that exists becomes a link;
  // otherwise its text is shown plain.
  QWidget* path = exists ? static_cast<QWidget*>(new LinkLabel(
                               dir, kRowText, [dir] { QDesktopServices::openUrl(QUrl::fromLocalFile(dir)); }))
                         : rowLabel(dir, kRowText);
  path->setObjectName(QStringLiteral("recordingDirectory"));
  h->addWidget(path, 1);
  AppInstance* a = &app_;
  QPointer<GeneralPage> self(this);
  h->addWidget(settingButton(
      app_, QStringLiteral("Change"),
      [a, self, dir, exists] {
        auto* picker = new QFileDialog(self, trKey(*a, QStringLiteral("Directory")), exists ? dir : QString());
        picker->setFileMode(QFileDialog::Directory);
        picker->setOption(QFileDialog::ShowDirsOnly);
        // open() returns at once, so the dialog has to delete itself when it closes.
        picker->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(picker, &QFileDialog::fileSelected, self.data(), [a, self](const QString& chosen) {
          if (chosen.isEmpty()) return;
          a->platformFFI().bind().mainSetLocalOption(QStringLiteral("video-save-directory"), chosen)
              .then(self.data(), [self](const Future<void>&) {
                if (self) self->rebuild();
              });
        });
        picker->open();
      },
      {}, !isOptionFixed(app_, QStringLiteral("video-save-directory"))));
  card->addRow(h);
  return card;
}

void GeneralPage::addWallpaperRows(SettingCard* card) {
  if (ask([&] { return bridge().isOutgoingOnly(); }, false)) return;
  // The rows go where the card stands now, once the core says it can remove the wallpaper.
  const int at = card->mark();
  QPointer<SettingCard> guard(card);
  AppInstance* a = &app_;
  QPointer<GeneralPage> self(this);
  bridge().mainSupportRemoveWallpaper().then(card, [a, at, guard, self](const Future<bool>& f) {
    if (!guard || !self) return;
    if (f.hasError()) qWarning().noquote() << QStringLiteral("Failed to ask for wallpaper removal: ") + QString::fromStdString(f.errorText());
    // After an error is logged this test also ends the call, as does an answer of false; no row is
    // added then.
    if (!f.hasValue() || !f.get()) return;
    OptionCheckBoxArgs args{QStringLiteral("Remove wallpaper during incoming sessions"),
                            QStringLiteral("allow-remove-wallpaper")};
    args.update = [self](bool) {
      // The Test button exists only while the option is on, so a toggle needs a rebuild, put off
      // until the check box's update call has returned.
      if (self) QTimer::singleShot(0, self.data(), [self] { self->rebuild(); });
    };
    // otherCard goes on adding rows while the answer is pending, so appending here could put these
    // last. With a mark of 2 the check box goes to 2 and the button to 3.
    guard->insert(at, new OptionCheckBox(*a, args));
    if (ask([&] { return mainGetBoolOptionSync(*a, QStringLiteral("allow-remove-wallpaper")); }, false)) {
      auto* test = new CountDownButton(
          QStringLiteral("Test"), [a] { (void)a->platformFFI().bind().mainTestWallpaper(); }, 5,
          [a](const QString& k) { return trKey(*a, k); }, nullptr, CountDownButton::Mode::onPress);
      test->setObjectName(QStringLiteral("wallpaperTest"));
      test->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
      guard->insert(at + 1, test, true);
    }
  });
}

QWidget* GeneralPage::otherCard() {
  KestruneImpl& b = bridge();
  const bool incomingOnly = ask([&] { return b.isIncomingOnly(); }, false);
  auto* card = new SettingCard(app_, QStringLiteral("Other"));
  auto local = [this](const char* label, const char* key) {
    OptionCheckBoxArgs args{QString::fromLatin1(label), QString::fromLatin1(key)};
    args.isServer = false;
    return new OptionCheckBox(app_, args);
  };
  if (!incomingOnly) card->add(local("Confirm before closing multiple tabs", "enable-confirm-closing-tabs"));
  card->add(new OptionCheckBox(app_, {QStringLiteral("Adaptive bitrate"), QStringLiteral("enable-abr")}));
  // Called between two rows because the call notes the card's current position for its later
  // inserts.
  addWallpaperRows(card);
  if (!incomingOnly) {
    card->add(local("Open connection in new tab", "enable-open-new-connections-in-tabs"));
    AppInstance* a = &app_;
    OptionCheckBoxArgs texture{QStringLiteral("Use texture rendering"), QStringLiteral("use-texture-render")};
    texture.isServer = false;
    // The state shown comes from the core's own answer, not from the text stored under the key;
    // the setter still writes an explicit Y or N there.
    texture.optGetter = [a] { return ask([&] { return a->platformFFI().bind().mainGetUseTextureRender(); }, false); };
    texture.optSetter = [a](const QString& key, bool on) {
      return a->platformFFI().bind().mainSetLocalOption(key, on ? QStringLiteral("Y") : QStringLiteral("N"));
    };
    auto* row = new OptionCheckBox(app_, texture);
    row->setToolTip(plainToolTip(trKey(app_, QStringLiteral("texture_render_tip"))));
    card->add(row);
    if (!app_.isCustomClient()) card->add(local("Check for software update on startup", "enable-check-update"));
    card->add(local("Enable UDP hole punching", "enable-udp-punch"));
    card->add(local("Enable IPv6 P2P connection", "enable-ipv6-punch"));
    card->add(local("keep-awake-during-outgoing-sessions-label", "keep-awake-during-outgoing-sessions"));
  }
  if (ask([&] { return b.mainShowOption(); }, false))
    card->add(new OptionCheckBox(app_, {QStringLiteral("Allow linux headless"), QStringLiteral("allow-linux-headless")}));
  if (!ask([&] { return b.isDisableAccount(); }, false)) {
    AppInstance* a = &app_;
    OptionCheckBoxArgs note{QStringLiteral("note-at-conn-end-tip"), QStringLiteral("allow-ask-for-note")};
    note.isServer = false;
    // Switching on needs a signed-in user, so the login dialog may come first; switching off goes
    // straight to the store.
    note.optSetter = [a](const QString& key, bool on) -> Future<void> {
      return [](AppInstance* app, QString key, bool on) -> Task<void> {
        FFI* global = app->globalFFI.get();
        const bool signedIn = global && global->userModel && global->userModel->isLogin();
        if (on && !signedIn) {
          auto dialogs = app->registry().wired<AccountDialogs>(QStringLiteral("AccountDialogs"));
          if (!dialogs) co_return;
          const std::optional<bool> loggedIn = co_await dialogs->loginDialog();
          // An empty result and false both differ from true, so either one leaves the option as it
          // was.
          if (loggedIn != std::optional<bool>(true)) co_return;
        }
        co_await mainSetLocalBoolOption(*app, key, on);
      }(a, key, on);
    };
    card->add(new OptionCheckBox(app_, note));
  }
  return card;
}

void GeneralPage::build() {
  const bool outgoingOnly = ask([&] { return bridge().isOutgoingOnly(); }, false);
  // The service and audio input cards are left out for an outgoing-only client; recordCard and
  // otherCard ask about the role themselves.
  if (!outgoingOnly) addCard(serviceCard());
  addCard(themeCard());
  addCard(languageCard());
  addCard(hwcodecCard());
  if (!outgoingOnly) addCard(audioCard());
  addCard(recordCard());
  addCard(waylandCard(app_));
  addCard(otherCard());
}

}  // namespace kestrune::settings
