// Text input sources and key translation.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// A layout's key-layout data: what each key code types with no modifier.
struct KeyLayoutData {
  std::map<std::uint16_t, std::u16string> keys;
};

struct InputSource {
  std::optional<std::string> id;  // none when the identifier cannot be read
  std::shared_ptr<const KeyLayoutData> layout;  // none when the source has no layout data
};

class TextInputSources {
 public:
  virtual ~TextInputSources() = default;
  virtual std::optional<InputSource> current_keyboard_input_source() = 0;
  virtual std::optional<InputSource> current_keyboard_layout_input_source() = 0;
  virtual std::optional<InputSource> current_ascii_capable_keyboard_layout_input_source() = 0;
  virtual std::uint32_t keyboard_type() = 0;
  // Translates one key code; gives a status (0 = no error) and the text in `out`, at most
  // `max_length` UTF-16 units.
  virtual std::int32_t key_translate(const KeyLayoutData& layout, std::uint16_t code,
                                     std::uint16_t action, std::uint32_t modifier_state,
                                     std::uint32_t keyboard_type, std::uint32_t options,
                                     std::uint32_t* dead_key_state, std::size_t max_length,
                                     std::u16string& out) = 0;
};

TextInputSources& text_input_sources();

}  // namespace platform
