// A window area with its dialog layer and manager over the stand-in core in this process:
// what the dialogs show, and the calls that reached the core.
#pragma once
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "dialog_area.h"
#include "dialogs/dialog_fields.h"
#include "dialogs/dialog_kit.h"
#include "standin_control.h"

namespace kestrune::test {

class DialogFixture : public DialogArea {
 public:
  DialogFixture() : DialogArea([this](const QString& k) { return translate ? translate(k) : k; }) {
    env.isCustomClient = [this] { return customClient; };
    env.isOptionFixed = [this](const QString& k) { return fixedOptions.contains(k); };
    env.toast = [this](const QString& text, bool error) { toasts << (error ? "error: " : "") + text; };
  }

  // Every call the core took since the last clear, in order.
  std::vector<nlohmann::json> calls(const std::string& name = {}) {
    pull();
    std::vector<nlohmann::json> out;
    for (const auto& e : journal)
      if (name.empty() || e["call"] == name) out.push_back(e);
    return out;
  }
  void clearJournal() {
    pull();
    journal.clear();
  }
  template <class T>
  T* find(const QString& name) {
    return area.findChild<T*>(name);
  }
  // A visible button of the shown dialogs with that label key.
  QPushButton* button(const QString& key) {
    for (auto* b : area.findChildren<QPushButton*>())
      if (b->property("krLabelKey").toString() == key && b->isVisible()) return b;
    return nullptr;
  }
  bool press(const QString& key) {
    QPushButton* b = button(key);
    if (!b || !b->isEnabled()) return false;
    b->click();
    return true;
  }
  // The error line of the dialog field around this edit.
  std::optional<QString> fieldError(const QString& edit) {
    auto* e = find<QLineEdit>(edit);
    for (QWidget* w = e; w; w = w->parentWidget())
      if (auto* f = qobject_cast<DialogTextField*>(w)) return f->errorText();
    return QStringLiteral("<no field>");
  }
  // Types into the focused widget as a user would.
  void typeInto(QWidget* w, const QString& text) {
    w->setFocus();
    QTest::keyClicks(w, text);
  }
  // The main option as the core holds it now.
  QString option(const QString& key) {
    auto f = bridge->mainGetOption(key);
    if (!QTest::qWaitFor([&] { return f.isReady(); }, 60000)) return QStringLiteral("<timeout>");
    return f.hasValue() ? f.get() : QStringLiteral("<failed>");
  }
  void setOption(const QString& key, const QString& value) {
    auto f = bridge->mainSetOption(key, value);
    if (!QTest::qWaitFor([&] { return f.isReady(); }, 60000)) qWarning("main_set_option did not answer");
  }
  template <class T>
  bool waitDone(const Future<T>& f) {
    return QTest::qWaitFor([&] { return f.isReady(); }, 60000);
  }
  void shot(const QString& name) {
    QApplication::processEvents();
    QDir().mkpath(QString(KESTRUNE_BINARY_DIR) + "/dialog_shots");
    area.grab().save(QString(KESTRUNE_BINARY_DIR) + "/dialog_shots/" + name + ".png");
  }

  TranslateFn translate;
  bool customClient = false;
  QStringList fixedOptions;
  QStringList toasts;
  std::vector<nlohmann::json> journal;

 private:
  void pull() {
    char* text = standin_journal_take();
    for (auto& e : nlohmann::json::parse(text)) journal.push_back(e);
    standin_free(text);
  }
};

}  // namespace kestrune::test
