// Display services: the online list, UUIDs, gamma transfer tables, the ColorSync restore
// and reconfiguration callbacks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

namespace cg {
constexpr std::int32_t kErrorSuccess = 0;
constexpr std::int32_t kErrorFailure = 1000;
constexpr std::int32_t kErrorIllegalArgument = 1001;
// Reconfiguration flags.
constexpr std::uint32_t kBeginConfigurationFlag = 0x1;
constexpr std::uint32_t kSetModeFlag = 0x8;
constexpr std::uint32_t kAddFlag = 0x10;
constexpr std::uint32_t kRemoveFlag = 0x20;
}  // namespace cg

using DisplayReconfigurationFn = void (*)(std::uint32_t display, std::uint32_t flags,
                                          void* user_info);

class Displays {
 public:
  virtual ~Displays() = default;
  // With `ids` null only the count is given.
  virtual std::int32_t online_display_list(std::uint32_t max, std::uint32_t* ids,
                                           std::uint32_t* count) = 0;
  // The display's UUID as its canonical string; none when it has none.
  virtual std::optional<std::string> display_uuid_string(std::uint32_t display) = 0;
  virtual std::uint32_t gamma_table_capacity(std::uint32_t display) = 0;
  virtual std::int32_t get_transfer_by_table(std::uint32_t display, std::uint32_t capacity,
                                             float* red, float* green, float* blue,
                                             std::uint32_t* sample_count) = 0;
  virtual std::int32_t set_transfer_by_table(std::uint32_t display, std::uint32_t size,
                                             const float* red, const float* green,
                                             const float* blue) = 0;
  virtual void restore_color_sync_settings() = 0;
  virtual std::int32_t register_reconfiguration_callback(DisplayReconfigurationFn fn,
                                                         void* user_info) = 0;
  virtual std::int32_t remove_reconfiguration_callback(DisplayReconfigurationFn fn,
                                                       void* user_info) = 0;
};

Displays& displays();

}  // namespace platform
