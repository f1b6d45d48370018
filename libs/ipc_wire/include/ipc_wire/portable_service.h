// Sub-message of the portable service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "ipc_wire/bytes.h"

namespace ipc_wire {

namespace portable {
// Carries nothing; the alternative held is the whole message. As the first one it is also what a
// default DataPortableService contains.
struct Ping {
  bool operator==(const Ping&) const = default;
};
struct Pong {
  bool operator==(const Pong&) const = default;
};
// None and a count of 0 are different values.
struct ConnCount {
  std::optional<uint64_t> count;
  bool operator==(const ConnCount&) const = default;
};
// A separate type from data::Mouse and its DataMouse variant: the event is a byte string here. c
// and d are neighbouring bools, so swapping them by position goes unnoticed.
struct Mouse {
  Bytes data;
  int32_t a = 0;
  std::string text;
  uint32_t b = 0;
  bool c = false;
  bool d = false;
  bool operator==(const Mouse&) const = default;
};
struct Pointer {
  Bytes data;
  int32_t value = 0;
  bool operator==(const Pointer&) const = default;
};
struct Key {
  Bytes data;
  bool operator==(const Key&) const = default;
};
struct RequestStart {
  bool operator==(const RequestStart&) const = default;
};
struct WillClose {
  bool operator==(const WillClose&) const = default;
};
// show is false by default, so a default message does not ask for showing.
struct CmShowElevation {
  bool show = false;
  bool operator==(const CmShowElevation&) const = default;
};
}  // namespace portable
using DataPortableService =
    std::variant<portable::Ping, portable::Pong, portable::ConnCount, portable::Mouse,
                 portable::Pointer, portable::Key, portable::RequestStart, portable::WillClose,
                 portable::CmShowElevation>;

}  // namespace ipc_wire
