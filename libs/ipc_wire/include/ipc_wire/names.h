// Wire names of every tagged type of the IPC message, in declaration order.
#pragma once

#include <array>
#include <string_view>

#include "ipc_wire/data.h"

namespace ipc_wire {

// Position is the only link between a name and its type: entry 10 belongs to data::Config, the
// variant with index 10. Each length here must equal the number of alternatives or enumerators.
extern const std::array<std::string_view, 57> kDataNames;
extern const std::array<std::string_view, 18> kFsNames;
// 82 is the 80 named keys plus Layout and Raw.
extern const std::array<std::string_view, 82> kInputKeyNames;
extern const std::array<std::string_view, 9> kInputButtonNames;
extern const std::array<std::string_view, 5> kKeyboardNames;
extern const std::array<std::string_view, 1> kKeyboardResponseNames;
extern const std::array<std::string_view, 8> kMouseNames;
extern const std::array<std::string_view, 1> kControlNames;
extern const std::array<std::string_view, 9> kPortableNames;
extern const std::array<std::string_view, 3> kCustomEventNames;
extern const std::array<std::string_view, 3> kPrivacyModeStateNames;

}  // namespace ipc_wire
