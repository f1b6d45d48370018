// What start-up keeps beside the instance's session object: the plugins (their list, the
// controls they describe and their option values). The service, account, cache and
// peer-tab models are the session object's.
#pragma once
#include <QString>
#include <functional>

#include "models/plugin_models.h"
#include "runtime/future.h"

namespace kestrune {

struct GlobalModels {
  explicit GlobalModels(std::function<KestruneImpl*()> bridge = {}) : plugins(std::move(bridge)) {}
  plugin::PluginUi plugins;
};

}  // namespace kestrune
