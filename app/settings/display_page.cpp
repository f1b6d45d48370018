// The Display tab: the defaults every new remote session starts with.
#include <QDebug>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cmath>
#include <nlohmann/json.hpp>

#include "bridge/kestrune_impl.h"
#include "common/options.h"
#include "common/setting_controls.h"
#include "instance/app_instance.h"
#include "instance/platform_ffi.h"
#include "kestrune/json_depth.h"
#include "session/toolbar/display_menu.h"
#include "settings/core_ask.h"
#include "settings/settings_pages.h"

namespace kestrune::settings {

// Draws the controls for the stored defaults and writes each change back to the core. build()
// reads stored values through ask, lays the cards out in order and lets some values add controls
// of their own, such as the edge slider. Choices made with radio buttons and check boxes rebuild
// the page, so it is drawn from what the core holds, while the trackpad speed is written without a
// redraw. displayOffValue gives the text a cleared check box stores: N for enable-file-copy-paste,
// and for other keys N on a custom client or an empty string elsewhere.
QString displayOffValue(const QString& key, bool customClient) {
  if (key == QLatin1String("enable-file-copy-paste")) return QStringLiteral("N");
  return customClient ? QStringLiteral("N") : QString();
}

void DisplayPage::build() {
  KestruneImpl& b = bridge();
  AppInstance* a = &app_;
  // The callbacks below run after build() has returned, so they copy this guarded pointer, which
  // turns null once the page is destroyed.
  QPointer<DisplayPage> self(this);
  auto get = [&](const QString& key) { return ask([&] { return b.mainGetUserDefaultOption(key); }, QString()); };
  // Writes a default and draws the page again once it is stored.
  auto store = [a, self](const QString& key, const QString& value) {
    a->platformFFI().bind().mainSetUserDefaultOption(key, value).then(self.data(), [self](const Future<void>&) {
      if (self) self->rebuild();
    });
  };
  // Adds one radio per choice and returns the stored value, so the caller can add controls that
  // depend on it. A fixed option gets an empty callback in place of the one that stores.
  auto radios = [&](SettingCard* card, const QString& key, const QList<std::pair<const char*, const char*>>& choices) {
    const QString stored = get(key);
    const bool fixed = isOptionFixed(app_, key);
    for (const auto& [value, label] : choices)
      card->add(new SettingRadio(app_, QString::fromLatin1(value), stored, QString::fromLatin1(label),
                                 fixed ? std::function<void(const QString&)>()
                                       : [store, key](const QString& v) { store(key, v); }));
    return stored;
  };

  auto* view = new SettingCard(app_, QStringLiteral("Default View Style"));
  radios(view, QStringLiteral("view_style"), {{"original", "Scale original"}, {"adaptive", "Scale adaptive"}});
  addCard(view);

  auto* scrollCard = new SettingCard(app_, QStringLiteral("Default Scroll Style"));
  const QString scrollStyle = radios(scrollCard, QStringLiteral("scroll_style"),
                                     {{"scrollauto", "ScrollAuto"}, {"scrollbar", "Scrollbar"}, {"scrolledge", "ScrollEdge"}});
  if (scrollStyle == QLatin1String("scrolledge")) {
    bool ok = false;
    double thickness = get(QStringLiteral("edge-scroll-edge-thickness")).toDouble(&ok);
    // An empty or non-numeric text falls back to 100; a stored 0 parses and is kept.
    if (!ok) thickness = 100;
    std::function<void(double)> onChanged;
    // With a fixed option onChanged stays empty; otherwise the value is stored as a whole number,
    // so 42.6 becomes 43.
    if (!isOptionFixed(app_, QStringLiteral("edge-scroll-edge-thickness")))
      onChanged = [store](double v) { store(QStringLiteral("edge-scroll-edge-thickness"), QString::number(std::lround(v))); };
    auto* slider = new toolbar::EdgeThicknessControl(thickness, onChanged);
    slider->setObjectName(QStringLiteral("edgeThickness"));
    slider->setMinimumWidth(300);
    scrollCard->add(slider);
  }
  addCard(scrollCard);

  auto* quality = new SettingCard(app_, QStringLiteral("Default Image Quality"));
  const QString imageQuality = radios(quality, QStringLiteral("image_quality"),
                                      {{"best", "Good image quality"}, {"balanced", "Balanced"},
                                       {"low", "Optimize reaction time"}, {"custom", "Custom"}});
  if (imageQuality == QLatin1String("custom")) quality->add(customImageQualitySetting(app_));
  addCard(quality);

  auto* codec = new SettingCard(app_, QStringLiteral("Default Codec"));
  QList<std::pair<const char*, const char*>> codecs{{"auto", "Auto"}, {"vp8", "VP8"}, {"vp9", "VP9"}, {"av1", "AV1"}};
  const nlohmann::json hw = parseJsonOrDiscarded(ask([&] { return b.mainSupportedHwdecodings(); }, QString()).toStdString());
  // A discarded parse result is not an object either, so this one test covers both broken text and
  // the wrong kind of JSON; the four basic codecs stay on offer.
  if (!hw.is_object()) {
    qDebug().noquote() << QStringLiteral("failed to parse supported hwdecodings, err=not a JSON object");
  } else {
    // Only a real true counts. A missing key, 1 or the text "true" gives false, and the type test
    // keeps get<bool> from throwing.
    auto on = [&](const char* k) {
      auto it = hw.find(k);
      return it != hw.end() && it->is_boolean() && it->get<bool>();
    };
    using Choice = std::pair<const char*, const char*>;
    if (on("h264")) codecs.append(Choice{"h264", "H264"});
    if (on("h265")) codecs.append(Choice{"h265", "H265"});
  }
  radios(codec, QStringLiteral("codec-preference"), codecs);
  addCard(codec);

  auto* trackpad = new SettingCard(app_, QStringLiteral("Default trackpad speed"));
  bool ok = false;
  int speed = get(QStringLiteral("trackpad-speed")).toInt(&ok);
  if (!ok) speed = 100;
  auto holder = std::make_shared<SimpleWrapper<int>>(SimpleWrapper<int>{speed});
  trackpad->add(new TrackpadSpeedWidget(holder, [a](int v) {
    (void)a->platformFFI().bind().mainSetUserDefaultOption(QStringLiteral("trackpad-speed"), QString::number(v));
  }));
  addCard(trackpad);

  const nlohmann::json impls =
      parseJsonOrDiscarded(ask([&] { return b.mainSupportedPrivacyModeImpls(); }, QString()).toStdString());
  if (!impls.is_array()) {
    qDebug().noquote() << QStringLiteral("failed to parse supported privacy mode impls, err=not a JSON list");
  } else if (impls.size() >= 2) {
    // With fewer than two entries there is no choice to offer, so the card is left out.
    auto* privacy = new SettingCard(app_, QStringLiteral("Privacy mode"));
    QString current = ask([&] { return b.mainGetOptionSync(QStringLiteral("privacy-mode-impl-key")); }, QString());
    // With nothing stored, the core's default is the one marked as selected.
    if (current.isEmpty()) current = ask([&] { return b.mainDefaultPrivacyModeImpl(); }, QString());
    for (const auto& pair : impls) {
      // The size and types are tested before the two texts are read, so an entry such as ["x"] is
      // skipped and the others still get a radio.
      if (!pair.is_array() || pair.size() < 2 || !pair[0].is_string() || !pair[1].is_string()) continue;
      const QString key = QString::fromStdString(pair[0].get<std::string>());
      privacy->add(new SettingRadio(app_, key, current, QString::fromStdString(pair[1].get<std::string>()),
                                    [a, self](const QString& v) {
                                      a->platformFFI().bind().mainSetOption(QStringLiteral("privacy-mode-impl-key"), v)
                                          .then(self.data(), [self](const Future<void>&) {
                                            if (self) self->rebuild();
                                          });
                                    }));
    }
    addCard(privacy);
  }

  auto* other = new SettingCard(app_, QStringLiteral("Other Default Options"));
  const bool custom = app_.isCustomClient();
  for (const auto& [label, key] : otherDefaultSettings()) {
    OptionCheckBoxArgs args{label, key};
    // Only Y reads as checked; an empty or other answer leaves the box clear.
    args.optGetter = [a, key] { return ask([&] { return a->platformFFI().bind().mainGetUserDefaultOption(key); }, QString()) == "Y"; };
    args.optSetter = [a, custom](const QString& k, bool on) {
      return a->platformFFI().bind().mainSetUserDefaultOption(k, on ? QStringLiteral("Y") : displayOffValue(k, custom));
    };
    args.update = [self](bool) {
      // Waits for the next turn of the event loop, so the page is not rebuilt while the check box
      // is still inside its own update call.
      if (self) QTimer::singleShot(0, self.data(), [self] { self->rebuild(); });
    };
    other->add(new OptionCheckBox(app_, args));
  }
  addCard(other);
}

}  // namespace kestrune::settings
