// The host's services object: one per process, shared by every instance.
#pragma once
#include <QObject>
#include <QSet>
#include <memory>
#include <optional>

#include "kestrune/host_services.h"
#include "window_hub.h"

namespace kestrune {

class HostChannelImpl : public HostChannel {
 public:
  explicit HostChannelImpl(QObject* queue) : queue_(queue) {}
  void invoke(const QString& method, const QVariant& args, HostReply reply) const override;
  bool terminateRequested() const { return terminated_; }

 private:
  // Receives the posted replies, so they run on its thread; Qt drops those still waiting when it
  // is destroyed. Not owned.
  QObject* queue_;
  // Mutable because invoke() is const in the interface. Once set it stays set.
  mutable bool terminated_ = false;
};

class ScreenInfoImpl : public ScreenInfo {
 public:
  explicit ScreenInfoImpl(const WindowHubImpl& hub) : hub_(hub) {}
  QList<ScreenFrame> screens() const override;
  ScreenFrame screenOfWindow(int windowId) const override;

 private:
  // A reference, so the hub has to outlive this object.
  const WindowHubImpl& hub_;
};

class DeviceInfoImpl : public DeviceInfo {
 public:
  QString computerName() const override;
  QString systemGuid() const override;
};

// KR_SYSTEM_APPEARANCE=light|dark fixes the answer (tests); otherwise the application
// palette's window colour decides, and palette changes are reported.
class SystemAppearanceImpl : public QObject, public SystemAppearance {
  Q_OBJECT
 public:
  explicit SystemAppearanceImpl(QObject* parent = nullptr);
  bool isDark() const override;
  void onChanged(QObject* context, std::function<void(bool dark)> fn) const override;
  // For tests and tools: fixes the appearance and reports the change.
  void setOverride(std::optional<bool> dark);

 signals:
  // Emitted when the answer of isDark() flips, not on each palette event.
  void changed(bool dark);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Empty means that the palette decides.
  std::optional<bool> override_;
  // The answer last reported; comparing with it is what keeps changed() from repeating itself.
  bool last_ = false;
};

class WakeLockImpl : public WakeLock {
 public:
  void acquire(const QString& holder) const override;
  void release(const QString& holder) const override;
  bool isHeld() const override { return !holders_.isEmpty(); }

 private:
  // The lock counts as held while at least one name is in here.
  mutable QSet<QString> holders_;
};

// Hands out its services as references to its own members and children, so they are valid only as
// long as this object is. hub() and appearance() give the host the concrete types, for calls the
// interfaces lack, such as setting the instance starter.
class HostServicesImpl : public QObject, public HostServices {
  Q_OBJECT
 public:
  explicit HostServicesImpl(QObject* parent = nullptr);
  ~HostServicesImpl() override;

  const HostChannel& hostChannel() const override { return channel_; }
  const WindowHub& windowHub() const override { return *hub_; }
  const ScreenInfo& screenInfo() const override { return screens_; }
  const DeviceInfo& deviceInfo() const override { return device_; }
  const SystemAppearance& systemAppearance() const override { return *appearance_; }
  const WakeLock& wakeLock() const override { return wakeLock_; }
  QString documentsDir() const override;
  QStringList captureWindows(const QString& dir) const override;
  const LinkSource* linkSource() const override { return links_; }
  // The source is borrowed: it has to stay alive while an instance may still ask for it. Until
  // this is called, linkSource() returns null.
  void setLinkSource(const LinkSource* links) { links_ = links; }

  WindowHubImpl& hub() { return *hub_; }
  SystemAppearanceImpl& appearance() { return *appearance_; }
  const HostChannelImpl& channel() const { return channel_; }

 private:
  // Must stay declared before screens_, whose initialiser dereferences it. Both pointers are
  // QObject children of this object, freed after the value members below are gone.
  WindowHubImpl* hub_;
  SystemAppearanceImpl* appearance_;
  HostChannelImpl channel_;
  ScreenInfoImpl screens_;
  DeviceInfoImpl device_;
  WakeLockImpl wakeLock_;
  const LinkSource* links_ = nullptr;
};

}  // namespace kestrune
