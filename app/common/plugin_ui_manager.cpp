/*
 * Keeps view builders by title in one ordered list per registry and signals changes, so a listener
 * can build the views again.
 */
#include "common/plugin_ui_manager.h"

#include "runtime/registry.h"

namespace kestrune {

std::shared_ptr<PluginUiManager> PluginUiManager::of(Registry& registry) {
  if (auto m = registry.tryFind<PluginUiManager>()) return m;
  return registry.put<PluginUiManager>(std::make_shared<PluginUiManager>(), true);
}

void PluginUiManager::set(const QString& title, ViewBuilder view) {
  for (auto& e : entries_)
    if (e.first == title) {
      e.second = std::move(view);
      emit changed();
      return;
    }
  entries_.append({title, std::move(view)});
  emit changed();
}

void PluginUiManager::remove(const QString& title) {
  for (qsizetype i = 0; i < entries_.size(); ++i)
    if (entries_[i].first == title) {
      // set keeps titles unique, so one removal is enough. An unknown title emits nothing.
      entries_.removeAt(i);
      emit changed();
      return;
    }
}

}  // namespace kestrune
