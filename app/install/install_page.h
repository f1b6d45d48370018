// The installer window's page ("--install"): the installation folder, three install options,
// the license link, and the buttons that hand the installation to the core or run the
// program without installing it.
#pragma once
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

#include "common/env.h"
#include "runtime/future.h"
#include "runtime/observable.h"

class QProgressBar;

namespace kestrune {

class AppInstance;
class KestruneImpl;

struct InstallEnv {
  KestruneImpl* core = nullptr;
  TranslateFn translate;
  // The system's folder chooser, starting at a folder; none when the user cancelled.
  std::function<Future<std::optional<QString>>(const QString& start)> chooseFolder;
  std::function<void(const QUrl&)> openUrl;
  // Asks the window to close (it reports the close back to the page).
  std::function<void()> requestClose;
  // Closes the process's session object, lets the window close, and closes it.
  std::function<void()> closeWindow;
  // The core reported the installation done.
  std::function<void()> finished;
  QUrl agreementUrl;
};

InstallEnv installEnvFor(AppInstance& app);

// The options the core proposes: on unless the value under the key is "0".
struct InstallOptions {
  bool startMenu = true, desktopIcon = true, printer = true;
  static InstallOptions fromJson(const QString& text);
  // " startmenu", " desktopicon", " printer" for those on, in this order.
  QString words() const;
};

class InstallPageBody : public QWidget {
  Q_OBJECT
 public:
  explicit InstallPageBody(InstallEnv env, QWidget* parent = nullptr);

  QLineEdit* pathField() const { return path_; }
  bool buttonsEnabled() const { return buttonsEnabled_.get(); }
  bool installing() const { return progress_.get(); }
  const InstallOptions& options() const { return options_; }

  void install();
  void selectInstallPath();
  void runWithoutInstall();
  void cancel();
  // The window reported a close.
  void onWindowClose();
  // Presses an option row (0 start menu, 1 desktop icon, 2 printer).
  void toggleOption(int index);

 private:
  void refresh();
  InstallEnv env_;
  InstallOptions options_;
  QString appName_;
  Obs<bool> progress_{false};
  Obs<bool> buttonsEnabled_{true};
  QLineEdit* path_;
  QList<QCheckBox*> boxes_;
  QList<QWidget*> rows_;
  QPushButton* changePath_;
  QPushButton* cancel_;
  QPushButton* install_;
  QPushButton* runWithout_ = nullptr;
  QProgressBar* bar_;
  QLabel* error_;
};

// The window's root: the page in the installer's single tab.
QWidget* InstallPage(AppInstance& app, QWidget* parent);

}  // namespace kestrune
