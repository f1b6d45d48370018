#include "instance/global_models.h"

#include <QDebug>

namespace kestrune {

Future<void> NativeUiHandler::onEvent(const GlobalEvent& event) {
  auto it = event.find("action");
  QString action = it != event.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
  qInfo().noquote() << QStringLiteral("native_ui event: ") + action;
  return Future<void>::ready();
}

}  // namespace kestrune
