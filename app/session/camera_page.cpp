/*
 * Builds a remote page of the camera kind, with the camera option switched on whatever the caller
 * passed.
 */
#include "session/camera_page.h"

#include <QKeyEvent>

namespace kestrune {

namespace {
StartOptions cameraOptions(StartOptions o) {
  o.isViewCamera = true;
  return o;
}
}  // namespace

ViewCameraPage::ViewCameraPage(SessionServices services, const QString& peerId, StartOptions options,
                               std::optional<QUuid> sessionId, QWidget* parent, PageEnv env)
    : RemotePage(Kind::camera, std::move(services), peerId, cameraOptions(std::move(options)), sessionId, parent,
                 std::move(env)) {}

// Accepting without calling the base handler ends the event here, so it does not propagate to the
// parent widget.
void ViewCameraPage::keyPressEvent(QKeyEvent* e) { e->accept(); }
void ViewCameraPage::keyReleaseEvent(QKeyEvent* e) { e->accept(); }

}  // namespace kestrune
