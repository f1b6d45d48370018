/*
 * Turns the controls that plugins placed in the remote display menu into menu entries, reading a
 * checkbox's value once as the list is built and sending a use message when an entry is chosen.
 * The entries keep `plugins` as a plain pointer, so it must outlive them.
 */
#include "session/toolbar/plugin_entries.h"


namespace kestrune::toolbar {

QList<TMenuEntry> pluginMenuEntries(plugin::PluginUi& plugins, const QString& peerId) {
  QList<TMenuEntry> out;
  const QString location = QString::fromLatin1(plugin::kLocationRemoteDisplay);
  auto loc = plugins.getLocationModel(location);
  if (!loc) return out;
  plugin::PluginUi* p = &plugins;
  for (const auto& [id, model] : loc->plugins()) {
    for (const plugin::UiType& ui : model->uiList()) {
      plugin::ControlUse use{location, id, peerId, ui.key, QString()};
      if (ui.kind == plugin::UiType::Kind::Button) {
        // Labels are the plugin's own texts, shown as given.
        out.append(TTextMenu{ui.text, [p, use] { (void)p->sendUse(use); }});
        continue;
      }
      const std::optional<QString> value = plugins.optionValue(location, id, peerId, ui.key);
      if (!value) continue;
      out.append(TToggleMenu{ui.text, plugin::isTrue(*value), [p, use](std::optional<bool> on) mutable {
                               // Without a new state nothing is sent; otherwise it goes out as "1"
                               // or "0".
                               if (!on) return;
                               use.value = *on ? QStringLiteral("1") : QStringLiteral("0");
                               (void)p->sendUse(use);
                             }});
    }
  }
  return out;
}

}  // namespace kestrune::toolbar
