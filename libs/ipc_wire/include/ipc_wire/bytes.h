// Byte containers of IPC payloads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ipc_wire {

using Bytes = std::vector<uint8_t>;

// An immutable byte buffer whose copies share one storage (file blocks are passed along
// without copying). Compares by content.
class SharedBytes {
 public:
  SharedBytes() = default;
  SharedBytes(Bytes bytes)  // NOLINT: implicit on purpose, a buffer is its bytes
      : p_(bytes.empty() ? nullptr : std::make_shared<const Bytes>(std::move(bytes))) {}

  std::span<const uint8_t> span() const {
    return p_ ? std::span<const uint8_t>(*p_) : std::span<const uint8_t>();
  }
  std::size_t size() const { return p_ ? p_->size() : 0; }
  bool empty() const { return size() == 0; }
  Bytes to_vector() const { return p_ ? *p_ : Bytes(); }

  bool operator==(const SharedBytes& o) const {
    auto a = span(), b = o.span();
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  std::shared_ptr<const Bytes> p_;
};

}  // namespace ipc_wire
