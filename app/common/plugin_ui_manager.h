// The one plugin UI manager of an instance: the UI entries plugins registered, by title, in
// the order they came. The home page shows their views one under the other.
#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <utility>

class QWidget;

namespace kestrune {

class Registry;

class PluginUiManager : public QObject {
  Q_OBJECT
 public:
  using ViewBuilder = std::function<QWidget*(QWidget* parent)>;
  // The instance's manager (made on first use).
  static std::shared_ptr<PluginUiManager> of(Registry& registry);

  // Replaces an entry of the same title in place; a new title goes last.
  void set(const QString& title, ViewBuilder view);
  void remove(const QString& title);
  const QList<std::pair<QString, ViewBuilder>>& entries() const { return entries_; }
  bool isEmpty() const { return entries_.isEmpty(); }

 signals:
  void changed();

 private:
  QList<std::pair<QString, ViewBuilder>> entries_;
};

}  // namespace kestrune
