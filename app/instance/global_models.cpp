/*
 * Answers global events named "native_ui" and returns whether each was taken. The action picks the
 * branch: a peer selection request is only remembered and logged, while an entry registration is
 * read into a NativeUiEntry and passed to the manager. Other names, unknown actions and members of
 * the wrong type give false.
 */
#include "instance/global_models.h"

#include <QDebug>

namespace kestrune {

namespace {

// A whole number member (0 when absent); throws for anything else.
uint64_t address(const GlobalEvent& e, const char* key) {
  auto it = e.find(key);
  if (it == e.end() || it->is_null()) return 0;
  if (!it->is_number_integer()) throw std::runtime_error(std::string("\"") + key + "\" is not a whole number");
  return it->get<uint64_t>();
}

}  // namespace

bool NativeUiHandler::onEvent(const GlobalEvent& event) {
  auto name = event.find("name");
  if (name == event.end() || *name != "native_ui") return false;
  auto it = event.find("action");
  // A missing or non-text action becomes empty text, which matches neither branch and ends at the
  // final false.
  const std::string action = it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
  try {
    if (action == "select_peers") {
      // No peer selection is offered: the request is taken and nothing is called.
      lastSelectPeers_ = SelectPeers{address(event, "cb"), address(event, "user_data")};
      qInfo().noquote() << "native_ui select_peers: no selection offered";
      return true;
    }
    if (action == "register_ui_entry") {
      auto title = event.find("title");
      NativeUiEntry entry;
      entry.title = title != event.end() && title->is_string() ? QString::fromStdString(title->get<std::string>())
                                                               : QString();
      // Both addresses are read before the manager is called, so a malformed one throws first and
      // nothing is registered.
      entry.onTapCb = address(event, "on_tap_cb");
      entry.userData = address(event, "user_data");
      manager_.registerEntry(entry.title, entry);
      return true;
    }
  } catch (const std::exception& ex) {
    qWarning().noquote() << QStringLiteral("native_ui %1: %2").arg(QString::fromStdString(action), ex.what());
    return false;
  }
  return false;
}

}  // namespace kestrune
