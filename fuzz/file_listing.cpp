// A peer's file listings and paths as the file-transfer models read them: the listing text
// (bounded before it is built), its entries formatted and sorted under both path rules, the
// path helpers over every name, and the listing as a "file_dir" event of a session.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app_world.h"
#include "models/ffi.h"
#include "models/file_model.h"
#include "runtime/outside_text.h"

using namespace kestrune;
using fuzz::quietly;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::AppWorld& w = fuzz::world();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const QString qtext = QString::fromUtf8(text.data(), qsizetype(text.size()));
  quietly([&] {
    FileDirectory d = FileDirectory::fromJsonText(qtext);
    for (bool windows : {false, true}) {
      FileDirectory copy = d;
      copy.format(windows, SortBy::name);
      for (SortBy s : {SortBy::type, SortBy::modified, SortBy::size})
        for (bool up : {true, false}) copy.changeSortStyle(s, up);
      for (const auto& e : copy.entries) {
        (void)e->lastModified();
        (void)visibleName(e->name);
        (void)PathUtil::split(e->path, windows);
        (void)PathUtil::join(copy.path, e->name, windows);
        (void)PathUtil::safeName(e->name, windows);
      }
    }
  });
  // The text as a path of either side.
  for (bool windows : {false, true}) {
    (void)PathUtil::split(qtext, windows);
    (void)PathUtil::join(qtext, qtext, windows);
    (void)PathUtil::safeName(qtext, windows);
    (void)PathUtil::dirname(qtext, windows);
    (void)PathUtil::relativeParts(qtext, QStringLiteral("/home/demo"), windows);
    (void)PathUtil::getOtherSidePath(QStringLiteral("/home/demo"), qtext, windows, QStringLiteral("C:\\Users"), !windows);
  }
  (void)visibleName(qtext);
  (void)logQuote(text);
  {
    SessionServices services;
    services.bridge = w.bridge.get();
    FFI ffi(services);
    for (const char* local : {"false", "true"})
      quietly([&] { ffi.fileModel->receiveFileDir({{"name", "file_dir"}, {"value", text}, {"is_local", local}}); });
    quietly([&] { ffi.fileModel->receiveEmptyDirs({{"name", "empty_dirs"}, {"value", text}, {"is_local", "false"}}); });
  }
  fuzz::settle();
  return 0;
}
