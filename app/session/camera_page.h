// The content of a camera tab: the peer's camera shown like a remote image, without any
// input to the peer, without a painted cursor or pointer shape.
#pragma once
#include "session/remote_page.h"

namespace kestrune {

class ViewCameraPage : public RemotePage {
  Q_OBJECT
 public:
  // `options` get isViewCamera; the connection token comes with them.
  ViewCameraPage(SessionServices services, const QString& peerId, StartOptions options,
                 std::optional<QUuid> sessionId = std::nullopt, QWidget* parent = nullptr, PageEnv env = {});

 protected:
  // Keys reach no input handler here.
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
};

}  // namespace kestrune
