// A named channel of method calls to the host (or to a host plugin). Arguments and
// results use the host's standard encoding as QVariant: null, bool, int, text, list,
// text-keyed map. A call that gets no value completes with a null QVariant.
#pragma once
#include <QString>
#include <QVariant>

#include "runtime/future.h"

namespace kestrune {

class MethodChannel {
 public:
  virtual ~MethodChannel() = default;
  virtual QString name() const = 0;
  virtual Future<QVariant> invokeMethod(const QString& method, const QVariant& argument) = 0;
};

// A channel nobody serves: every call completes with null on the next turn.
class NullMethodChannel : public MethodChannel {
 public:
  explicit NullMethodChannel(QString name) : name_(std::move(name)) {}
  QString name() const override { return name_; }
  Future<QVariant> invokeMethod(const QString& method, const QVariant& argument) override;

 private:
  QString name_;
};

}  // namespace kestrune
