// A small PNG encoder for the simulated peer's screenshots: RGBA, 8 bits a channel,
// deflate "stored" blocks (no compression library needed; files are only larger).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace standin::peers {

// PNG bytes of a BGRA picture with rows packed (stride width*4).
std::vector<uint8_t> encode_png(const uint8_t* bgra, int width, int height);
// Writes the picture to path; "" on success, else what failed.
std::string write_png(const std::string& path, const uint8_t* bgra, int width, int height);

}  // namespace standin::peers
