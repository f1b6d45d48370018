// The window's channel to its host application ("org.kestrune.kestrune/host").
#pragma once
#include <memory>

#include "platform/method_channel.h"

namespace kestrune {

enum class SystemWindowTheme { light, dark };

// The reply to "bumpMouse" (and to the main window's "bump_mouse"): only a real true says
// the pointer moved; null, as a host or window without an answer gives, is false.
bool bumpMouseMoved(const QVariant& reply);
QString systemWindowThemeName(SystemWindowTheme theme);

class KrPlatformChannel {
 public:
  static constexpr const char* kChannelName = "org.kestrune.kestrune/host";

  // Without a host channel every call completes with null (bumpMouse with false).
  explicit KrPlatformChannel(std::shared_ptr<MethodChannel> channel = nullptr);

  MethodChannel& channel() { return *channel_; }

  Future<void> changeSystemWindowTheme(SystemWindowTheme theme);
  // Whether the host moved the system pointer by dx, dy.
  Future<bool> bumpMouse(int dx, int dy);
  Future<void> terminate();

 private:
  std::shared_ptr<MethodChannel> channel_;
};

}  // namespace kestrune
