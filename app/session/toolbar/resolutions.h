// The resolution submenu (the peer's sizes, the original size, the local main display's size,
// a typed size on virtual displays) and the virtual-display submenu of the display menu.
#pragma once
#include <QSize>

#include "models/peer_info.h"
#include "session/toolbar/display_menu.h"

class QLineEdit;

namespace kestrune::toolbar {

class ResolutionsMenuState : public std::enable_shared_from_this<ResolutionsMenuState> {
 public:
  static constexpr int kAdjustDelayMs = 3000;
  ResolutionsMenuState(std::shared_ptr<const DisplayMenuEnv> env, std::shared_ptr<ScreenAdjustor> adjustor)
      : env_(std::move(env)), adjustor_(std::move(adjustor)) {}

  // "custom", or width "x" height.
  QString groupValue;
  std::optional<Resolution> localResolution;
  // What the user typed; the first text is the current size.
  std::optional<QString> customWidth, customHeight;

  // Reads the local main display's size once (the first build).
  void readLocalResolution();
  void setGroupValue();
  // The shown display's size in the peer's logical pixels; none without a rectangle.
  std::optional<QSize> currentSize() const;
  std::optional<Resolution> bestFit() const;
  bool isRemoteResolutionFitLocal() const;
  void onChanged(const std::optional<QString>& value);
  Future<void> changeResolution(int width, int height);
  // The submenu's children; none when the submenu is hidden.
  std::optional<QList<TMenuEntry>> entries();

 private:
  std::shared_ptr<const DisplayMenuEnv> env_;
  std::shared_ptr<ScreenAdjustor> adjustor_;
  bool localRead_ = false;
};

// A Windows peer installed as a service with one of the two virtual-display drivers.
bool showVirtualDisplayMenu(const DisplayMenuEnv& env);
// Empty when the submenu does not apply. Each entry is disabled while privacy mode is on,
// and follows the state while the menu stays open.
QList<TMenuEntry> virtualDisplayMenuChildren(const DisplayMenuEnv& env);

// A single-line field for up to four digits.
QLineEdit* resolutionInput(QWidget* parent);

}  // namespace kestrune::toolbar
