/*
 * Encodes a BGRA picture as PNG bytes and can write them to a file. The pixel rows are first laid
 * out in PNG order, then wrapped in a zlib stream, and last framed as chunks behind the signature.
 * The checksum table is built once and shared by later calls. The encoder does not check its size
 * arguments, while the file writer does so first; a direct caller must pass positive sizes and
 * width * height * 4 readable bytes.
 */
#include "png_writer.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace standin::peers {
namespace {

const std::array<uint32_t, 256>& crc_table() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      // Eight shift steps handle one byte bit by bit, lowest first, with the reflected CRC-32
      // polynomial; the table saves doing this per data byte.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

// Returns the running value without the final inversion, which chunk() applies.
uint32_t crc(const uint8_t* data, size_t n, uint32_t c = 0xffffffffu) {
  const auto& t = crc_table();
  for (size_t i = 0; i < n; ++i) c = t[(c ^ data[i]) & 0xff] ^ (c >> 8);
  return c;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  // The length counts the data alone, while the checksum covers type and data but not the length.
  // An empty chunk thus takes 12 bytes.
  put32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, crc(out.data() + start, out.size() - start) ^ 0xffffffffu);
}

}  // namespace

std::vector<uint8_t> encode_png(const uint8_t* bgra, int width, int height) {
  // Filter byte 0 and RGBA per row.
  std::vector<uint8_t> raw;
  raw.reserve(static_cast<size_t>(height) * (static_cast<size_t>(width) * 4 + 1));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    const uint8_t* row = bgra + static_cast<size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = row + x * 4;
      raw.push_back(p[2]);
      raw.push_back(p[1]);
      raw.push_back(p[0]);
      raw.push_back(p[3]);
    }
  }
  // zlib stream of stored blocks (at most 65535 bytes each) and the Adler-32 sum.
  std::vector<uint8_t> z{0x78, 0x01};
  size_t pos = 0;
  // A do loop, so even empty input would get the final block a deflate stream needs. A 1280x720
  // picture has 720 * 5121 = 3687120 raw bytes: 56 full blocks and a last one of 17160.
  do {
    const size_t n = std::min<size_t>(65535, raw.size() - pos);
    const bool last = pos + n == raw.size();
    z.push_back(last ? 1 : 0);
    // Length and its complement go low byte first, unlike PNG's own numbers: 5 is written 05 00 fa
    // ff.
    z.push_back(static_cast<uint8_t>(n));
    z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(~n));
    z.push_back(static_cast<uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
    pos += n;
  } while (pos < raw.size());
  uint32_t a = 1, b = 0;
  for (uint8_t v : raw) {
    // Reducing at each byte keeps both sums below 65521, so they fit the two 16-bit halves joined
    // below.
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, (b << 16) | a);

  std::vector<uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> ihdr;
  put32(ihdr, static_cast<uint32_t>(width));
  put32(ihdr, static_cast<uint32_t>(height));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filters, no interlace
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

std::string write_png(const std::string& path, const uint8_t* bgra, int width, int height) {
  if (width <= 0 || height <= 0) return "Empty picture";
  const std::vector<uint8_t> png = encode_png(bgra, width, height);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "Failed to open " + path + ": " + std::strerror(errno);
  const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  // Closing is checked as well, since buffered bytes may fail to reach the disk only then. It runs
  // even after a short write, so the handle is released.
  const bool closed = std::fclose(f) == 0;
  if (!ok || !closed) return "Failed to write " + path;
  return "";
}

}  // namespace standin::peers
