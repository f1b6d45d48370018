// Starting a user-interface instance in the test's process the way kestrune-host does: the
// window is made first, argv[0] is the program's name.
#pragma once
#include <QStringList>
#include <vector>

#include "host_services_impl.h"
#include "instance/app_instance.h"

namespace kestrune::test {

// The instance started, or null when none was made; `rc` gets what kr_app_main answered.
inline AppInstance* startInstance(HostServicesImpl& host, const QStringList& launchArgs, int* rc = nullptr) {
  int firstId = 0;
  if (launchArgs.size() > 1 && launchArgs[0] == QLatin1String("multi_window")) firstId = launchArgs[1].toInt();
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

}  // namespace kestrune::test
