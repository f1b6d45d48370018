// A plugin's card in the Plugin tab, and the controls a plugin described for a location in
// the settings presentation.
#pragma once
#include <QSet>
#include <QString>
#include <QWidget>
#include <memory>

#include "models/plugin_models.h"

namespace kestrune {

class AppInstance;

namespace settings {

// The plugin's controls in order: a button sends an empty value; a checkbox shows the
// option's value (none: not drawn) and a click sends the other value, changing only when
// the core answers.
class PluginItem : public QWidget {
  Q_OBJECT
 public:
  PluginItem(AppInstance& app, plugin::PluginUi& plugins, QString id, QString peer, QString location,
             std::shared_ptr<plugin::PluginModel> model, QWidget* parent = nullptr);
  bool isEmpty() const { return model_->isEmpty(); }

 private:
  void redraw();
  AppInstance& app_;
  plugin::PluginUi& plugins_;
  QString id_, peer_, location_;
  std::shared_ptr<plugin::PluginModel> model_;
  // The option models this item follows (each once).
  QSet<const QObject*> watched_;
};

// Name and version, the install, update, uninstall and enable buttons, author and
// description, and while installed and enabled the plugin's "Options".
class PluginCard : public QWidget {
  Q_OBJECT
 public:
  PluginCard(AppInstance& app, plugin::PluginUi& plugins, std::shared_ptr<plugin::PluginInfo> info,
             QWidget* parent = nullptr);
  const plugin::PluginInfo& info() const { return *info_; }
  QSize sizeHint() const override { return {540, QWidget::sizeHint().height()}; }

 private:
  void redraw();
  AppInstance& app_;
  plugin::PluginUi& plugins_;
  std::shared_ptr<plugin::PluginInfo> info_;
  bool expanded_ = false;
};

}  // namespace settings
}  // namespace kestrune
