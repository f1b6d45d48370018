// The peer-list models a session object owns. Only what the session models use of them is
// here (the file-transfer, terminal, chat, server, file-log and account models have their
// own files); their own windows fill in the rest.
#pragma once
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <nlohmann/json.hpp>
#include <optional>

#include "models/file_jobs.h"
#include "models/file_model.h"
#include "runtime/future.h"
#include "runtime/observable.h"

namespace kestrune {

class FFI;

// The peer-tab models; start-up uses those of the window's main session object (the
// service's is server_model.h).
namespace models {

class PeerTabModel : public QObject {
  Q_OBJECT
 public:
  bool isShiftDown() const { return shiftDown_; }
  bool multiSelectionMode = false;
  // Tells listeners only in multi-selection mode, and only on a change.
  void setShiftDown(bool down);
 signals:
  void changed();

 private:
  bool shiftDown_ = false;
};

}  // namespace models

}  // namespace kestrune
