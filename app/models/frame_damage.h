// Bringing a stored picture up to date with a new frame of the same size: only the pixels
// that differ are written, and the area they cover is what needs painting again.
#pragma once
#include <QRegion>
#include <cstddef>
#include <cstdint>

namespace kestrune {

// Side of the square tiles the changed area is made of, in pixels.
inline constexpr int kDamageTile = 64;

// Copies src over dst (both width x height, 4 bytes a pixel, rows `srcStride` and
// `dstStride` bytes apart) where they differ; gives the changed tiles, clipped to the picture.
QRegion copyChangedPixels(uint8_t* dst, size_t dstStride, const uint8_t* src, size_t srcStride, int width,
                          int height);

}  // namespace kestrune
