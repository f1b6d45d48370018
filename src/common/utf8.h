// UTF-8 validity check shared by the readers of outside text (IPC frames, settings files).
#pragma once

#include <string_view>

namespace service {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace service
