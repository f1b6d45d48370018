#include "models/neighbour_models.h"

namespace kestrune {

void models::PeerTabModel::setShiftDown(bool down) {
  if (down == shiftDown_) return;
  shiftDown_ = down;
  if (multiSelectionMode) emit changed();
}

}  // namespace kestrune
