#include "core_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QDebug>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

namespace kestrune {

namespace {
QString executableDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = 0;
  return QFileInfo(QString::fromLocal8Bit(buf)).absolutePath();
}
}  // namespace

QString loadCore() {
  QString path = qEnvironmentVariable("KR_CORE_LIB");
  if (path.isEmpty()) {
    QString beside = executableDir() + QStringLiteral("/libkestrune.so");
    path = QFileInfo::exists(beside) ? beside : QStringLiteral(KESTRUNE_CORE_DEFAULT);
  }
  if (path.isEmpty()) {
    std::fprintf(stderr, "No native core to load\n");
    return {};
  }
  // Bound now: a core missing one of its own dependencies is refused here, logged, rather
  // than ending the process at its first call.
  if (!dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_GLOBAL)) {
    const char* err = dlerror();
    std::fprintf(stderr, "Failed to load the native core %s: %s\n", path.toLocal8Bit().constData(),
                 err ? err : "unknown error");
    return {};
  }
  return path;
}

}  // namespace kestrune
