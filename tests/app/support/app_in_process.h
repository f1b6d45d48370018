// The App run the way kestrune-host runs it, in the test's process: every window one
// instance started by kr_app_main over the real host services.
#pragma once
#include <QStringList>
#include <memory>
#include <vector>

#include "host_services_impl.h"
#include "instance/app_instance.h"
#include "kestrune/host_services.h"
#include "startup/startup.h"

namespace kestrune::test {

// Starts an instance with these launch arguments (the program's name goes first); gives the
// new instance, or none when none was made; `rc` gets what kr_app_main answered.
inline AppInstance* startInstance(HostServicesImpl& host, const QStringList& launchArgs, int* rc = nullptr) {
  int firstId = 0;
  if (launchArgs.size() > 1 && launchArgs[0] == "multi_window") firstId = launchArgs[1].toInt();
  if (!host.hub().shell(firstId)) host.hub().createFirstWindow(firstId);
  std::vector<QByteArray> bytes{QByteArray("kestrune-host")};
  for (const QString& a : launchArgs) bytes.push_back(a.toUtf8());
  std::vector<char*> argv;
  for (auto& b : bytes) argv.push_back(b.data());
  const auto before = AppInstance::all().size();
  const int r = kr_app_main(static_cast<const HostServices*>(&host), int(argv.size()), argv.data());
  if (rc) *rc = r;
  return AppInstance::all().size() > before ? AppInstance::all().last() : nullptr;
}

// A new window is a new instance in this process.
inline void startNewWindowsInProcess(HostServicesImpl& host) {
  HostServicesImpl* h = &host;
  host.hub().setInstanceStarter([h](const QStringList& argv) {
    startInstance(*h, argv.mid(1));
    return 0;
  });
}

// Hosts made one after another, each starting its new windows in this process; they live as
// long as the test.
class Hosts {
 public:
  HostServicesImpl& newHost() {
    hosts_.push_back(std::make_unique<HostServicesImpl>());
    startNewWindowsInProcess(*hosts_.back());
    return *hosts_.back();
  }

 private:
  std::vector<std::unique_ptr<HostServicesImpl>> hosts_;
};

inline AppInstance* firstInstanceOf(WindowType kind) {
  for (AppInstance* a : AppInstance::all())
    if (a->kLaunchWindowType == kind) return a;
  return nullptr;
}

}  // namespace kestrune::test
