/*
 * Takes events named "native_ui" and acts on two actions. A peer selection is only recorded; an
 * entry registration keeps its two numbers by title and gives the plugin UI manager a builder for
 * a row widget. Handler and manager are found through the same registry, so the rows land in the
 * manager of the handler's own instance. The result of onEvent tells the caller whether the event
 * was taken.
 */
#include "common/native_ui_handler.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "common/plugin_ui_manager.h"
#include "common/plain_text.h"
#include "runtime/registry.h"

namespace kestrune {

namespace {

// A whole number member (0 when absent); throws for anything else.
uint64_t address(const nlohmann::json& e, const char* key) {
  auto it = e.find(key);
  if (it == e.end() || it->is_null()) return 0;
  // A float is refused even when its value is whole: 3 passes, 3.0 throws. onEvent catches the
  // throw.
  if (!it->is_number_integer()) throw std::runtime_error(std::string("\"") + key + "\" is not a whole number");
  return it->get<uint64_t>();
}

// A 25-high row: the title and a small chevron; pressed it highlights and does nothing.
class NativeEntryRow : public QWidget {
 public:
  NativeEntryRow(const QString& title, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("nativeUiEntry"));
    setFixedHeight(25);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->addWidget(plainLabel(title, this), 1);
    auto* chevron = plainLabel(QStringLiteral("\u203A"), this);
    row->addWidget(chevron);
  }

 protected:
  void mousePressEvent(QMouseEvent*) override {
    pressed_ = true;
    update();
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    pressed_ = false;
    update();
  }
  void paintEvent(QPaintEvent*) override {
    // Child labels are painted after their parent, so the fill lies behind the text.
    if (!pressed_) return;
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Highlight).lighter(160));
  }

 private:
  bool pressed_ = false;
};

}  // namespace

std::shared_ptr<NativeUiHandler> NativeUiHandler::of(Registry& registry) {
  if (auto h = registry.tryFind<NativeUiHandler>()) return h;
  return registry.put<NativeUiHandler>(std::make_shared<NativeUiHandler>(registry), true);
}

bool NativeUiHandler::onEvent(const nlohmann::json& event) {
  auto name = event.find("name");
  if (name == event.end() || *name != "native_ui") return false;
  auto it = event.find("action");
  // A missing or non-text action becomes empty, matches neither branch and ends in the final
  // false.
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
      const QString text = title != event.end() && title->is_string() ? QString::fromStdString(title->get<std::string>())
                                                                      : QString();
      // Both addresses are read before anything is stored, so a bad one leaves entries_ and the
      // manager as they were. A repeated title replaces the earlier entry in both.
      entries_.insert(text, Entry{address(event, "on_tap_cb"), address(event, "user_data")});
      PluginUiManager::of(registry_)->set(text, [text](QWidget* parent) { return new NativeEntryRow(text, parent); });
      return true;
    }
  } catch (const std::exception& ex) {
    qWarning().noquote() << QStringLiteral("native_ui %1: %2").arg(QString::fromStdString(action), ex.what());
    return false;
  }
  return false;
}

}  // namespace kestrune
