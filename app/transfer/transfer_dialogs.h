// The questions of a file-transfer tab (overwrite, delete, rename, new folder), drawn by the
// session's dialog manager in the tab's own layer.
#pragma once
#include <QPointer>
#include <functional>

#include "common/dialog_manager.h"
#include "models/ffi.h"
#include "models/file_model.h"
#include "session/session_dialogs.h"

namespace kestrune {

class TransferDialogs : public SessionDialogs, public FileTransferDialogs {
  Q_OBJECT
 public:
  using SessionDialogs::SessionDialogs;

  FileTransferDialogs* fileTransferDialogs() override { return this; }
  Future<Answer> confirmOverwrite(const QString& title, const QString& content, bool isIdentical,
                                  std::function<void(bool)> applyToAll) override;
  Future<std::optional<bool>> confirmRemove(const QString& title, const QString& content, bool showCheckbox,
                                            std::function<void(bool)> applyToAll) override;
  void showRename(const QString& title, const QString& name, std::function<QString(const QString&)> validate,
                  std::function<Future<void>(const QString&)> submit) override;
  // "Create Folder": a name valid on that side makes `create` run with it.
  void showNewFolder(bool isWindows, std::function<void(const QString& name)> create);

 private:
  QString trKey(const QString& key) { return dialogManager().env().tr(key); }
};

}  // namespace kestrune
