// Entry of the user-interface library; the host calls it once per window.
#include <QCoreApplication>
#include <QStringList>

#include "kestrune/host_services.h"
#include "instance/app_instance.h"
#include "startup/startup.h"

extern "C" int kr_app_main(const void* host, int argc, char** argv) {
  if (!host || !QCoreApplication::instance()) return 2;
  QStringList args;
  for (int i = 1; i < argc; ++i) args.append(QString::fromUtf8(argv[i]));
  // The instance lives as long as the application.
  auto* app = new kestrune::AppInstance(*static_cast<const kestrune::HostServices*>(host), args,
                                        QCoreApplication::instance());
  return kestrune::startup::main(*app);
}
