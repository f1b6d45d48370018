// Reading of Data from a frame's text. Every decoder is a template over the reader, so the
// same code reads straight from the text and from a tree captured when "c" came before "t".

#include <array>
#include <optional>
#include <type_traits>
#include <utility>
#include <string>

#include "ipc_wire/config_json.h"
#include "ipc_wire/data.h"
#include "ipc_wire/names.h"
#include "qzx_common/config/socks_json.h"
#include "qzx_common/json/reader.h"
#include "qzx_common/json/typed.h"

namespace ipc_wire {

namespace {

using qzx::json::ErrorKind;
using qzx::json::fail;
using qzx::json::Reader;
using qzx::json::TreeReader;
using qzx::json::Type;
using qzx::json::Value;
namespace j = qzx::json;

// Turns the text of one frame, or an already parsed value, into a Data value, and yields nullopt
// for input that does not fit. read_tagged walks the envelope, gets the variant's number from its
// name through lookup, and hands the content to a codec struct, which supplies the names and the
// rules for present and missing content. DataCodec is the outermost codec and routes by type to
// the read_payload overloads, some of which call read_tagged again with an inner codec, so
// envelopes nest. Failures travel as exceptions and are caught only in the two entry points at the
// end. Name tables, enumerators, switch cases and variant alternatives are linked by position
// alone, so their orders must agree.
enum class Presence { Unit, Optional, Required };

// Turns a name into its position in the table, which callers then use as an enumerator, a case
// number or a variant index. Reordering a table therefore changes what gets decoded without any
// compile error.
template <std::size_t N>
std::size_t lookup(const std::array<std::string_view, N>& names, std::string_view name) {
  int i = j::find_name(names, name);
  // A negative result means no match. Failing here, before the cast, keeps -1 from becoming a huge
  // std::size_t index.
  if (i < 0) fail(ErrorKind::UnknownVariant, name);
  return static_cast<std::size_t>(i);
}

// The value after a variant name that carries nothing: null, or {} from a tree.
template <class R>
void read_name_marker(R& r) {
  // The branch is resolved at compile time, so a text reader accepts only null here, while a tree
  // may also hold an object, which must have no members.
  if constexpr (R::kFromTree) {
    if (r.peek() == j::Type::Object) {
      r.begin_object();
      std::string_view k;
      if (r.next_key(k)) fail(ErrorKind::InvalidType, "expected unit");
      return;
    }
  }
  r.read_null();
}

// "t" of the object form: the name, or {"Name":null}.
template <class C, class R>
std::size_t read_object_tag(R& r) {
  j::Type t = r.peek();
  if (t == j::Type::String) return lookup(C::kNames, r.read_string_view());
  if (t != j::Type::Object) fail(ErrorKind::Malformed, "bad tag");
  r.begin_object();
  std::string_view k;
  if (!r.next_key(k)) fail(ErrorKind::Malformed, "empty tag object");
  // The number is taken from k before the reader moves on, because k is only a view and is reused
  // as the output of the next next_key call.
  std::size_t idx = lookup(C::kNames, k);
  read_name_marker(r);
  // Asking for another key is also what consumes the closing brace, so this call is needed even
  // for well-formed input.
  if (r.next_key(k)) fail(ErrorKind::Malformed, "second member in tag object");
  return idx;
}

// First element of the array form: the name, or from a tree also the variant's number.
template <class C, class R>
std::size_t read_array_tag(R& r) {
  if constexpr (R::kFromTree) {
    if (r.peek() == j::Type::Number) {
      uint64_t v = j::read_u64(r);
      // The number comes straight from the input and is later used to index tables, so it has to
      // be bounded here. With 5 names, 4 passes and 5 fails. Names need no such test, since lookup
      // returns only positions inside the table.
      if (v >= C::kNames.size()) fail(ErrorKind::InvalidValue, "variant number out of range");
      return static_cast<std::size_t>(v);
    }
  }
  return lookup(C::kNames, r.read_string_view());
}

// The shared envelope: {"t":name,"c":content} in either order, or [name, content].
template <class C, class R>
typename C::Type read_tagged(R& r) {
  j::Type t = r.peek();
  // The array form has exactly two elements in fixed order, and presence is not consulted. A
  // variant without payload thus still needs its second element: [name, null] is read, while
  // [name] alone fails with "1 element".
  if (t == j::Type::Array) {
    r.begin_array();
    if (!r.next_element()) fail(ErrorKind::InvalidLength, "0 elements");
    std::size_t idx = read_array_tag<C>(r);
    if (!r.next_element()) fail(ErrorKind::InvalidLength, "1 element");
    typename C::Type v = C::content(r, idx);
    // The value is held in v until this check has passed. The call also moves the reader past the
    // closing bracket, which an enclosing array or object relies on.
    if (r.next_element()) fail(ErrorKind::InvalidLength, "more than 2 elements");
    return v;
  }
  if (t != j::Type::Object) fail(ErrorKind::InvalidType, "expected an adjacently tagged enum");
  r.begin_object();
  // Until "t" is seen the type of "c" is unknown. Three states follow: tag set and "c" read
  // directly, "c" kept as early content and read once the tag arrives, or one of the two missing
  // when the object ends.
  std::optional<std::size_t> tag;
  // Content met before its tag: from text, its span is kept and read again once the tag
  // is known (memory stays within the text's size); from a tree, the sub-tree is kept.
  constexpr bool kFromText = !std::is_same_v<R, TreeReader>;
  std::string_view early_text;
  std::optional<Value> early_tree;
  bool have_early = false;
  // Nesting depth at which the early content begins. The second reader starts from it, so replayed
  // content counts against the same depth limit as content read in place. If "c" sat at depth 3,
  // the replay starts at 3 and not at 0.
  int early_depth = 0;
  std::optional<typename C::Type> result;
  bool have_c = false;
  std::string_view key;
  while (r.next_key(key)) {
    if (key == "t") {
      // A repeated tag is refused even when both names agree. Accepting it could leave a result
      // decoded under one variant beside a tag naming another.
      if (tag) fail(ErrorKind::DuplicateField, "t");
      tag = read_object_tag<C>(r);
      // Reached when "c" preceded "t", as in {"c":5,"t":name}. The main reader already stands
      // behind the content, so a separate reader decodes it and r simply goes on with the members
      // after "t".
      if (have_early) {
        if constexpr (kFromText) {
          j::BufferedReader br(early_text, r.depth_limit(), early_depth);
          result.emplace(C::content(br, *tag));
        } else {
          TreeReader tr(*early_tree);
          result.emplace(C::content(tr, *tag));
          early_tree.reset();
        }
        have_early = false;
      }
    } else if (key == "c") {
      // have_c is set for early content as well, so a second "c" is caught whether it comes before
      // or after the tag. It also outlives have_early, which is cleared once the kept content has
      // been decoded.
      if (have_c) fail(ErrorKind::DuplicateField, "c");
      have_c = true;
      if (tag) {
        result.emplace(C::content(r, *tag));
      } else if constexpr (kFromText) {
        // The depth is noted before the skip, while the reader still stands at the start of the
        // content.
        early_depth = r.depth();
        // Only a view into the text is kept, with no copy, so that text must stay alive until "t"
        // has been read.
        early_text = r.skip_span();
        have_early = true;
      } else {
        early_tree.emplace(r.capture());
        have_early = true;
      }
    } else {
      // Unknown members are passed over instead of failing, so a sender may add members to the
      // object form. The array form has no such tolerance.
      r.skip();
    }
  }
  if (!tag) fail(ErrorKind::MissingField, "t");
  if (!have_c) {
    // Only Required is told apart here; Unit and Optional both go on to absent. A codec's absent
    // must therefore give a value for every variant whose presence is not Required.
    if (C::presence(*tag) == Presence::Required) fail(ErrorKind::MissingField, "c");
    return C::absent(*tag);
  }
  // Both "t" and "c" were seen by this point, and whichever came second caused result to be
  // filled, so the dereference has a value in either order.
  return std::move(*result);
}

// ---- small payload shapes ----

template <class R>
std::pair<std::string, std::string> read_text_pair(R& r) {
  r.begin_array();
  j::expect_element(r);
  std::string a = j::read_text(r);
  j::expect_element(r);
  std::string b = j::read_text(r);
  j::expect_array_end(r);
  return {std::move(a), std::move(b)};
}

// Reads an array of exactly two numbers, such as [3,-4], giving {3,-4}. The expect calls enforce
// the length, so [3] and [3,-4,5] are both refused.
template <class R>
std::pair<int32_t, int32_t> read_i32_pair(R& r) {
  r.begin_array();
  j::expect_element(r);
  int32_t a = j::read_i32(r);
  j::expect_element(r);
  int32_t b = j::read_i32(r);
  j::expect_array_end(r);
  return {a, b};
}

// Reads an object with one member whose key selects the meaning: {"Ok":bytes} or {"Err":text}. The
// key is resolved before its value is read because the two values have different types. An empty
// object, an unknown key and a second member all fail.
template <class R>
ByteListResult read_byte_list_result(R& r) {
  static constexpr std::array<std::string_view, 2> kNames = {"Ok", "Err"};
  if (r.peek() != j::Type::Object) fail(ErrorKind::InvalidType, "expected a result object");
  r.begin_object();
  std::string_view k;
  if (!r.next_key(k)) fail(ErrorKind::InvalidValue, "empty result object");
  ByteListResult res;
  if (lookup(kNames, k) == 0)
    res = ByteListResult::success(j::read_byte_list(r));
  else
    res = ByteListResult::failure(j::read_text(r));
  if (r.next_key(k)) fail(ErrorKind::InvalidLength, "second member in result object");
  return res;
}

// ---- records of file-read results and connections ----

constexpr std::array<std::string_view, 18> kLoginNames = {
    "id", "is_file_transfer", "is_view_camera", "is_terminal", "peer_id", "name", "avatar",
    "authorized", "port_forward", "keyboard", "clipboard", "audio", "file",
    "file_transfer_enabled", "restart", "recording", "block_input", "from_switch"};

// The callback receives a member's position in kLoginNames, so the case numbers must follow that
// table: "peer_id" is its fifth entry and is handled as case 4. Inserting a name in the middle
// means renumbering the cases after it.
template <class R>
data::Login read_login(R& r) {
  data::Login v;
  j::read_required_record(r, kLoginNames, [&](R& rr, std::size_t i) {
    switch (i) {
      case 0: v.id = j::read_i32(rr); break;
      case 1: v.is_file_transfer = rr.read_bool(); break;
      case 2: v.is_view_camera = rr.read_bool(); break;
      case 3: v.is_terminal = rr.read_bool(); break;
      case 4: v.peer_id = rr.read_string(); break;
      case 5: v.name = rr.read_string(); break;
      case 6: v.avatar = rr.read_string(); break;
      case 7: v.authorized = rr.read_bool(); break;
      case 8: v.port_forward = rr.read_string(); break;
      case 9: v.keyboard = rr.read_bool(); break;
      case 10: v.clipboard = rr.read_bool(); break;
      case 11: v.audio = rr.read_bool(); break;
      case 12: v.file = rr.read_bool(); break;
      case 13: v.file_transfer_enabled = rr.read_bool(); break;
      case 14: v.restart = rr.read_bool(); break;
      case 15: v.recording = rr.read_bool(); break;
      case 16: v.block_input = rr.read_bool(); break;
      case 17: v.from_switch = rr.read_bool(); break;
    }
  });
  return v;
}

// A record with one name needs no switch, so the position argument is left unnamed. Adding a
// second name would require testing it, or both members would be written to text.
template <class R>
data::ChatMessage read_chat(R& r) {
  static constexpr std::array<std::string_view, 1> kNames = {"text"};
  data::ChatMessage v;
  j::read_required_record(r, kNames, [&](R& rr, std::size_t) { v.text = rr.read_string(); });
  return v;
}

// Position 0 is "name" and any other position is taken as "enabled", so the else branch is right
// only while the table has two entries.
template <class R>
data::SwitchPermission read_switch_permission(R& r) {
  static constexpr std::array<std::string_view, 2> kNames = {"name", "enabled"};
  data::SwitchPermission v;
  j::read_required_record(r, kNames, [&](R& rr, std::size_t i) {
    if (i == 0)
      v.name = rr.read_string();
    else
      v.enabled = rr.read_bool();
  });
  return v;
}

// The last member is itself a one-key result object, so a job can be reported as a list of bytes
// or as an error text within the same record.
template <class R>
data::ReadJobInitResult read_job_init(R& r) {
  static constexpr std::array<std::string_view, 5> kNames = {"id", "file_num", "include_hidden",
                                                             "conn_id", "result"};
  data::ReadJobInitResult v;
  j::read_required_record(r, kNames, [&](R& rr, std::size_t i) {
    switch (i) {
      case 0: v.id = j::read_i32(rr); break;
      case 1: v.file_num = j::read_i32(rr); break;
      case 2: v.include_hidden = rr.read_bool(); break;
      case 3: v.conn_id = j::read_i32(rr); break;
      case 4: v.result = read_byte_list_result(rr); break;
    }
  });
  return v;
}

// Fills only the four listed members of the struct, so the block's bytes have to reach the caller
// by some way other than this record.
template <class R>
data::FileBlockFromCM read_file_block(R& r) {
  // "data" never travels: a received one is skipped like any other member.
  static constexpr std::array<std::string_view, 4> kNames = {"id", "file_num", "compressed",
                                                             "conn_id"};
  data::FileBlockFromCM v;
  j::read_required_record(r, kNames, [&](R& rr, std::size_t i) {
    switch (i) {
      case 0: v.id = j::read_i32(rr); break;
      case 1: v.file_num = j::read_i32(rr); break;
      case 2: v.compressed = rr.read_bool(); break;
      case 3: v.conn_id = j::read_i32(rr); break;
    }
  });
  return v;
}

// The three members share one type, so the number is read once and the conditional picks where it
// goes: position 1 stores into file_num, position 2 into conn_id. A member of another type would
// not fit this shortcut.
template <class R>
data::FileReadDone read_file_read_done(R& r) {
  static constexpr std::array<std::string_view, 3> kNames = {"id", "file_num", "conn_id"};
  data::FileReadDone v;
  j::read_required_record(r, kNames, [&](R& rr, std::size_t i) {
    int32_t x = j::read_i32(rr);
    (i == 0 ? v.id : i == 1 ? v.file_num : v.conn_id) = x;
  });
  return v;
}

// The error text stands third, between the file number and the connection id, so the cases here do
// not line up with those of read_file_read_done, where position 2 is conn_id.
template <class R>
data::FileReadError read_file_read_error(R& r) {
  static constexpr std::array<std::string_view, 4> kNames = {"id", "file_num", "err", "conn_id"};
  data::FileReadError v;
  j::read_required_record(r, kNames, [&](R& rr, std::size_t i) {
    switch (i) {
      case 0: v.id = j::read_i32(rr); break;
      case 1: v.file_num = j::read_i32(rr); break;
      case 2: v.err = rr.read_string(); break;
      case 3: v.conn_id = j::read_i32(rr); break;
    }
  });
  return v;
}

// The time and the size are read as unsigned 64-bit numbers and the ids as signed 32-bit ones, so
// a file larger than 4 GiB is still represented.
template <class R>
data::FileDigestFromCM read_file_digest(R& r) {
  static constexpr std::array<std::string_view, 6> kNames = {
      "id", "file_num", "last_modified", "file_size", "is_resume", "conn_id"};
  data::FileDigestFromCM v;
  j::read_required_record(r, kNames, [&](R& rr, std::size_t i) {
    switch (i) {
      case 0: v.id = j::read_i32(rr); break;
      case 1: v.file_num = j::read_i32(rr); break;
      case 2: v.last_modified = j::read_u64(rr); break;
      case 3: v.file_size = j::read_u64(rr); break;
      case 4: v.is_resume = rr.read_bool(); break;
      case 5: v.conn_id = j::read_i32(rr); break;
    }
  });
  return v;
}

// Here conn_id comes second, unlike in the other file-read records, where it is last. The cases
// follow this function's own table.
template <class R>
data::AllFilesResult read_all_files_result(R& r) {
  static constexpr std::array<std::string_view, 4> kNames = {"id", "conn_id", "path", "result"};
  data::AllFilesResult v;
  j::read_required_record(r, kNames, [&](R& rr, std::size_t i) {
    switch (i) {
      case 0: v.id = j::read_i32(rr); break;
      case 1: v.conn_id = j::read_i32(rr); break;
      case 2: v.path = rr.read_string(); break;
      case 3: v.result = read_byte_list_result(rr); break;
    }
  });
  return v;
}

// ---- PrivacyModeState ----

struct PrivacyCodec {
  using Type = PrivacyModeState;
  static constexpr const auto& kNames = kPrivacyModeStateNames;
  // No state carries content, so "c" may be left out or be null; both routes end in the same cast
  // from number to enumerator.
  static Presence presence(std::size_t) { return Presence::Unit; }
  // The cast needs the enumerators to be numbered from 0 in the order of kPrivacyModeStateNames.
  static Type absent(std::size_t i) { return static_cast<Type>(i); }
  template <class R>
  static Type content(R& r, std::size_t i) {
    r.read_null();
    return static_cast<Type>(i);
  }
};

// ---- keys and buttons ----

// Exactly one Unicode scalar value (the text is valid UTF-8).
char32_t single_scalar(std::string_view s) {
  // Must come first, since the next line reads s[0].
  if (s.empty()) fail(ErrorKind::InvalidValue, "expected a character");
  auto c = static_cast<unsigned char>(s[0]);
  // The lead byte alone gives the sequence length, which is enough because valid UTF-8 cannot
  // start with a continuation byte (0x80 to 0xBF). The euro sign starts with 0xE2, which is below
  // 0xF0, so n is 3.
  std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  // Compares bytes, so "ab" (2 bytes, n = 1) fails, and so does a letter followed by a combining
  // accent, which is two scalar values though it shows as one character.
  if (s.size() != n) fail(ErrorKind::InvalidValue, "expected one character");
  // Strips the length bits from the lead byte; the loop then appends 6 bits per continuation byte.
  // For the bytes C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives 0xE9.
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

// Accepts a key as a bare name or as an object with one member. A bare name works only for keys
// that need no value; in the object, a layout key carries one character, a raw key a 16-bit
// number, and any other key a unit marker. Both forms of a plain key give the same InputKey.
template <class R>
InputKey read_input_key(R& r) {
  j::Type t = r.peek();
  if (t == j::Type::String) {
    std::size_t idx = lookup(kInputKeyNames, r.read_string_view());
    // Relies on the names without a value filling the positions below kNamedCount. Without this
    // test a layout or raw key could be built with no character or code in it.
    if (idx >= InputKey::kNamedCount) fail(ErrorKind::InvalidType, "key needs a value");
    return InputKey(static_cast<InputKey::Kind>(idx));
  }
  if (t != j::Type::Object) fail(ErrorKind::InvalidType, "expected a key");
  r.begin_object();
  std::string_view k;
  if (!r.next_key(k)) fail(ErrorKind::InvalidType, "empty key object");
  std::size_t idx = lookup(kInputKeyNames, k);
  InputKey key;
  if (idx == InputKey::Layout) {
    key = InputKey::layout(single_scalar(r.read_string_view()));
  } else if (idx == InputKey::Raw) {
    key = InputKey::raw(j::read_u16(r));
  } else {
    // Reading the marker is needed even though it holds no information: the reader must be past
    // the value before next_key is called below.
    read_name_marker(r);
    key = InputKey(static_cast<InputKey::Kind>(idx));
  }
  if (r.next_key(k)) fail(ErrorKind::InvalidType, "second member in key object");
  return key;
}

// Same two forms as a key, but no button carries a value, so the table position becomes the
// enumerator directly and the object form must hold a unit marker.
template <class R>
InputButton read_input_button(R& r) {
  j::Type t = r.peek();
  if (t == j::Type::String) return static_cast<InputButton>(lookup(kInputButtonNames, r.read_string_view()));
  if (t != j::Type::Object) fail(ErrorKind::InvalidType, "expected a button");
  r.begin_object();
  std::string_view k;
  if (!r.next_key(k)) fail(ErrorKind::InvalidType, "empty button object");
  auto b = static_cast<InputButton>(lookup(kInputButtonNames, k));
  read_name_marker(r);
  if (r.next_key(k)) fail(ErrorKind::InvalidType, "second member in button object");
  return b;
}

// Inner codec for keyboard requests. The position in kKeyboardNames selects the case, and default
// stands for the last name, so a name added to the table needs its own case or it would be decoded
// as GetKeyState.
struct KeyboardCodec {
  using Type = DataKeyboard;
  static constexpr const auto& kNames = kKeyboardNames;
  static Presence presence(std::size_t) { return Presence::Required; }
  // read_tagged rejects missing content for a Required variant before it asks for absent, so this
  // throws only if that order changes. It exists because the template needs the member in order to
  // compile.
  static Type absent(std::size_t) { fail(ErrorKind::MissingField, "c"); }
  template <class R>
  static Type content(R& r, std::size_t i) {
    switch (i) {
      case 0: return keyboard::Sequence{j::read_text(r)};
      case 1: return keyboard::KeyDown{read_input_key(r)};
      case 2: return keyboard::KeyUp{read_input_key(r)};
      case 3: return keyboard::KeyClick{read_input_key(r)};
      default: return keyboard::GetKeyState{read_input_key(r)};
    }
  }
};

// The number is ignored because a single alternative is built here. A second name in the table
// would need a switch, or it would decode to the same type.
struct KeyboardResponseCodec {
  using Type = DataKeyboardResponse;
  static constexpr const auto& kNames = kKeyboardResponseNames;
  static Presence presence(std::size_t) { return Presence::Required; }
  static Type absent(std::size_t) { fail(ErrorKind::MissingField, "c"); }
  template <class R>
  static Type content(R& r, std::size_t) {
    return keyboard_response::GetKeyState{r.read_bool()};
  }
};

// Inner codec for mouse requests. Variants 0 to 6 need content and 7 is the only one without,
// which is why absent can return Refresh without looking at its argument.
struct MouseCodec {
  using Type = DataMouse;
  static constexpr const auto& kNames = kMouseNames;
  static Presence presence(std::size_t i) { return i == 7 ? Presence::Unit : Presence::Required; }
  static Type absent(std::size_t) { return mouse::Refresh{}; }
  template <class R>
  static Type content(R& r, std::size_t i) {
    switch (i) {
      case 0: {
        // The pair is unpacked in wire order, x first and then y.
        auto [x, y] = read_i32_pair(r);
        return mouse::MoveTo{x, y};
      }
      case 1: {
        auto [x, y] = read_i32_pair(r);
        return mouse::MoveRelative{x, y};
      }
      case 2: return mouse::Down{read_input_button(r)};
      case 3: return mouse::Up{read_input_button(r)};
      case 4: return mouse::Click{read_input_button(r)};
      case 5: return mouse::ScrollX{j::read_i32(r)};
      case 6: return mouse::ScrollY{j::read_i32(r)};
      // An explicit null counts the same as a missing "c". Anything else makes read_null fail
      // instead of being ignored.
      default: r.read_null(); return mouse::Refresh{};
    }
  }
};

// Builds a Resolution whatever the number, so it fits a table with one name. The limits come as
// minimum and maximum of x, then of y, and are stored as received, with no check that a minimum
// lies below its maximum.
struct ControlCodec {
  using Type = DataControl;
  static constexpr const auto& kNames = kControlNames;
  static Presence presence(std::size_t) { return Presence::Required; }
  static Type absent(std::size_t) { fail(ErrorKind::MissingField, "c"); }
  template <class R>
  static Type content(R& r, std::size_t) {
    static constexpr std::array<std::string_view, 4> kFields = {"minx", "maxx", "miny", "maxy"};
    control::Resolution v;
    j::read_required_record(r, kFields, [&](R& rr, std::size_t i) {
      int32_t x = j::read_i32(rr);
      (i == 0 ? v.minx : i == 1 ? v.maxx : i == 2 ? v.miny : v.maxy) = x;
    });
    return v;
  }
};

// ---- portable service ----

struct PortableCodec {
  using Type = DataPortableService;
  static constexpr const auto& kNames = kPortableNames;
  // These groups must agree with absent and content: 0, 1, 6 and 7 have no payload, 2 may leave it
  // out, and the rest need it. A new variant lands in Required unless it is listed here.
  static Presence presence(std::size_t i) {
    switch (i) {
      case 0: case 1: case 6: case 7: return Presence::Unit;
      case 2: return Presence::Optional;
      default: return Presence::Required;
    }
  }
  static Type absent(std::size_t i) {
    switch (i) {
      case 0: return portable::Ping{};
      case 1: return portable::Pong{};
      case 2: return portable::ConnCount{};
      case 6: return portable::RequestStart{};
      case 7: return portable::WillClose{};
    }
    // Variants 3, 4, 5 and 8 end here, since there is no meaningful default for their payload.
    fail(ErrorKind::MissingField, "c");
  }
  template <class R>
  static Type content(R& r, std::size_t i) {
    switch (i) {
      case 2: return portable::ConnCount{j::read_optional(r, [](R& rr) { return j::read_u64(rr); })};
      case 3: {
        // The payload is an array of six elements identified only by place, so the order of the
        // reads is the wire format. Swapping two of them, such as the two booleans, would compile
        // and silently exchange their values.
        portable::Mouse m;
        r.begin_array();
        j::expect_element(r);
        m.data = j::read_byte_list(r);
        j::expect_element(r);
        m.a = j::read_i32(r);
        j::expect_element(r);
        m.text = j::read_text(r);
        j::expect_element(r);
        m.b = j::read_u32(r);
        j::expect_element(r);
        m.c = r.read_bool();
        j::expect_element(r);
        m.d = r.read_bool();
        j::expect_array_end(r);
        return m;
      }
      case 4: {
        portable::Pointer p;
        r.begin_array();
        j::expect_element(r);
        p.data = j::read_byte_list(r);
        j::expect_element(r);
        p.value = j::read_i32(r);
        j::expect_array_end(r);
        return p;
      }
      case 5: return portable::Key{j::read_byte_list(r)};
      case 8: return portable::CmShowElevation{r.read_bool()};
      // Meant for the variants without payload: the null is consumed and absent then builds the
      // value, so the types are listed in one place. A new payload variant left without a case
      // would come here and fail.
      default: r.read_null(); return absent(i);
    }
  }
};

// ---- whiteboard ----

template <class R>
whiteboard::Cursor read_cursor(R& r) {
  static constexpr std::array<std::string_view, 5> kFields = {"x", "y", "argb", "btns", "text"};
  whiteboard::Cursor c;
  // Shared by both accepted shapes. The position means the same in each, so the order of kFields
  // is also the element order of the array form.
  auto member = [&](R& rr, std::size_t i) {
    switch (i) {
      case 0: c.x = j::read_f32(rr); break;
      case 1: c.y = j::read_f32(rr); break;
      case 2: c.argb = j::read_u32(rr); break;
      case 3: c.btns = j::read_i32(rr); break;
      case 4: c.text = j::read_text(rr); break;
    }
  };
  // The array form must hold five elements in order, with none left out and none added. The object
  // form identifies its members by name instead.
  if (r.peek() == j::Type::Array) {
    r.begin_array();
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      j::expect_element(r);
      member(r, i);
    }
    j::expect_array_end(r);
    return c;
  }
  j::read_required_record(r, kFields, member);
  return c;
}

// Only variant 0, the cursor, has content. The numbers here must stay in step across presence,
// absent and content, since content relies on absent to build variants 1 and 2.
struct CustomEventCodec {
  using Type = CustomEvent;
  static constexpr const auto& kNames = kCustomEventNames;
  static Presence presence(std::size_t i) { return i == 0 ? Presence::Required : Presence::Unit; }
  static Type absent(std::size_t i) {
    if (i == 1) return whiteboard::Clear{};
    if (i == 2) return whiteboard::Exit{};
    fail(ErrorKind::MissingField, "c");
  }
  template <class R>
  static Type content(R& r, std::size_t i) {
    if (i == 0) return read_cursor(r);
    r.read_null();
    return absent(i);
  }
};

// ---- file-system requests ----

constexpr std::array<std::string_view, 2> kDirFields = {"dir", "include_hidden"};

// Reads a list of [name, size] pairs. An empty outer array gives an empty vector, and an inner
// array without exactly two elements fails the whole request, so no partly read list is returned.
template <class R>
std::vector<fs::FileEntry> read_file_entries(R& r) {
  std::vector<fs::FileEntry> out;
  r.begin_array();
  while (r.next_element()) {
    fs::FileEntry e;
    r.begin_array();
    j::expect_element(r);
    e.name = j::read_text(r);
    j::expect_element(r);
    e.size = j::read_u64(r);
    j::expect_array_end(r);
    out.push_back(std::move(e));
  }
  return out;
}

// Inner codec for file-system requests; every variant needs content. The case number is the
// position in kFsNames, and inside a case the member number is the position in that case's own
// table, so the same member can have different numbers: "id" is 1 for RemoveDir and 0 for Rename.
struct FsCodec {
  using Type = FS;
  static constexpr const auto& kNames = kFsNames;
  static Presence presence(std::size_t) { return Presence::Required; }
  static Type absent(std::size_t) { fail(ErrorKind::MissingField, "c"); }

  template <class R>
  static Type content(R& r, std::size_t i) {
    switch (i) {
      case 0: {
        fs::ReadEmptyDirs v;
        // The member number is called m because i already holds the variant number in the
        // enclosing function.
        j::read_required_record(r, kDirFields, [&](R& rr, std::size_t m) {
          if (m == 0) v.dir = j::read_text(rr); else v.include_hidden = rr.read_bool();
        });
        return v;
      }
      case 1: {
        fs::ReadDir v;
        j::read_required_record(r, kDirFields, [&](R& rr, std::size_t m) {
          if (m == 0) v.dir = j::read_text(rr); else v.include_hidden = rr.read_bool();
        });
        return v;
      }
      case 2: {
        static constexpr std::array<std::string_view, 3> k = {"path", "id", "recursive"};
        fs::RemoveDir v;
        j::read_required_record(r, k, [&](R& rr, std::size_t m) {
          if (m == 0) v.path = j::read_text(rr);
          else if (m == 1) v.id = j::read_i32(rr);
          else v.recursive = rr.read_bool();
        });
        return v;
      }
      case 3: {
        static constexpr std::array<std::string_view, 3> k = {"path", "id", "file_num"};
        fs::RemoveFile v;
        j::read_required_record(r, k, [&](R& rr, std::size_t m) {
          if (m == 0) v.path = j::read_text(rr);
          else if (m == 1) v.id = j::read_i32(rr);
          else v.file_num = j::read_i32(rr);
        });
        return v;
      }
      case 4: {
        static constexpr std::array<std::string_view, 2> k = {"path", "id"};
        fs::CreateDir v;
        j::read_required_record(r, k, [&](R& rr, std::size_t m) {
          if (m == 0) v.path = j::read_text(rr); else v.id = j::read_i32(rr);
        });
        return v;
      }
      case 5: {
        static constexpr std::array<std::string_view, 7> k = {
            "path", "id", "file_num", "files", "overwrite_detection", "total_size", "conn_id"};
        fs::NewWrite v;
        j::read_required_record(r, k, [&](R& rr, std::size_t m) {
          switch (m) {
            case 0: v.path = j::read_text(rr); break;
            case 1: v.id = j::read_i32(rr); break;
            case 2: v.file_num = j::read_i32(rr); break;
            // The files member is a nested array, read by its own function; rr must stand just
            // behind it on return so that the record can go on with its next member.
            case 3: v.files = read_file_entries(rr); break;
            case 4: v.overwrite_detection = rr.read_bool(); break;
            case 5: v.total_size = j::read_u64(rr); break;
            case 6: v.conn_id = j::read_i32(rr); break;
          }
        });
        return v;
      }
      case 6: {
        static constexpr std::array<std::string_view, 1> k = {"id"};
        fs::CancelWrite v;
        j::read_required_record(r, k, [&](R& rr, std::size_t) { v.id = j::read_i32(rr); });
        return v;
      }
      case 7: {
        static constexpr std::array<std::string_view, 4> k = {"id", "file_num", "data",
                                                              "compressed"};
        fs::WriteBlock v;
        j::read_required_record(r, k, [&](R& rr, std::size_t m) {
          switch (m) {
            case 0: v.id = j::read_i32(rr); break;
            case 1: v.file_num = j::read_i32(rr); break;
            // This member is read by a function that also takes a string, unlike the plain byte
            // list used for SendConfirm below.
            case 2: v.data = j::read_byte_list_or_string(rr); break;
            case 3: v.compressed = rr.read_bool(); break;
          }
        });
        return v;
      }
      case 8: {
        static constexpr std::array<std::string_view, 2> k = {"id", "file_num"};
        fs::WriteDone v;
        j::read_required_record(r, k, [&](R& rr, std::size_t m) {
          // Both members are 32-bit numbers, so one read serves both and only the destination
          // differs: 0 goes to id, 1 to file_num.
          int32_t x = j::read_i32(rr);
          (m == 0 ? v.id : v.file_num) = x;
        });
        return v;
      }
      case 9: {
        static constexpr std::array<std::string_view, 3> k = {"id", "file_num", "err"};
        fs::WriteError v;
        j::read_required_record(r, k, [&](R& rr, std::size_t m) {
          if (m == 0) v.id = j::read_i32(rr);
          else if (m == 1) v.file_num = j::read_i32(rr);
          else v.err = j::read_text(rr);
        });
        return v;
      }
      case 10: {
        static constexpr std::array<std::string_view, 3> k = {"id", "file_num", "offset_blk"};
        fs::WriteOffset v;
        j::read_required_record(r, k, [&](R& rr, std::size_t m) {
          if (m == 0) v.id = j::read_i32(rr);
          else if (m == 1) v.file_num = j::read_i32(rr);
          else v.offset_blk = j::read_u32(rr);
        });
        return v;
      }
      case 11: {
        static constexpr std::array<std::string_view, 6> k = {
            "id", "file_num", "file_size", "last_modified", "is_upload", "is_resume"};
        fs::CheckDigest v;
        j::read_required_record(r, k, [&](R& rr, std::size_t m) {
          switch (m) {
            case 0: v.id = j::read_i32(rr); break;
            case 1: v.file_num = j::read_i32(rr); break;
            case 2: v.file_size = j::read_u64(rr); break;
            case 3: v.last_modified = j::read_u64(rr); break;
            case 4: v.is_upload = rr.read_bool(); break;
            case 5: v.is_resume = rr.read_bool(); break;
          }
        });
        return v;
      }
      case 12: return fs::SendConfirm{j::read_byte_list(r)};
      case 13: {
        static constexpr std::array<std::string_view, 3> k = {"id", "path", "new_name"};
        fs::Rename v;
        j::read_required_record(r, k, [&](R& rr, std::size_t m) {
          if (m == 0) v.id = j::read_i32(rr);
          else if (m == 1) v.path = j::read_text(rr);
          else v.new_name = j::read_text(rr);
        });
        return v;
      }
      case 14: {
        static constexpr std::array<std::string_view, 6> k = {
            "path", "id", "file_num", "include_hidden", "conn_id", "overwrite_detection"};
        fs::ReadFile v;
        j::read_required_record(r, k, [&](R& rr, std::size_t m) {
          switch (m) {
            case 0: v.path = j::read_text(rr); break;
            case 1: v.id = j::read_i32(rr); break;
            case 2: v.file_num = j::read_i32(rr); break;
            case 3: v.include_hidden = rr.read_bool(); break;
            case 4: v.conn_id = j::read_i32(rr); break;
            case 5: v.overwrite_detection = rr.read_bool(); break;
          }
        });
        return v;
      }
      case 15: {
        static constexpr std::array<std::string_view, 2> k = {"id", "conn_id"};
        fs::CancelRead v;
        j::read_required_record(r, k, [&](R& rr, std::size_t m) {
          int32_t x = j::read_i32(rr);
          (m == 0 ? v.id : v.conn_id) = x;
        });
        return v;
      }
      case 16: {
        static constexpr std::array<std::string_view, 5> k = {"id", "file_num", "skip",
                                                               "offset_blk", "conn_id"};
        fs::SendConfirmForRead v;
        j::read_required_record(r, k, [&](R& rr, std::size_t m) {
          switch (m) {
            case 0: v.id = j::read_i32(rr); break;
            case 1: v.file_num = j::read_i32(rr); break;
            case 2: v.skip = rr.read_bool(); break;
            case 3: v.offset_blk = j::read_u32(rr); break;
            case 4: v.conn_id = j::read_i32(rr); break;
          }
        });
        return v;
      }
      // Takes variant 17, the one after the last numbered case. A name appended to the table
      // without a new case would be read as ReadAllFiles.
      default: {
        static constexpr std::array<std::string_view, 4> k = {"path", "id", "include_hidden",
                                                              "conn_id"};
        fs::ReadAllFiles v;
        j::read_required_record(r, k, [&](R& rr, std::size_t m) {
          switch (m) {
            case 0: v.path = j::read_text(rr); break;
            case 1: v.id = j::read_i32(rr); break;
            case 2: v.include_hidden = rr.read_bool(); break;
            case 3: v.conn_id = j::read_i32(rr); break;
          }
        });
        return v;
      }
    }
  }
};

// ---- Data ----

// What a variant's content is follows from its type: nothing (an empty struct), exactly
// one optional value (the struct is that value), or anything else, which is required.
template <class T>
constexpr Presence presence_of() {
  // Tested first, so a struct without data members needs no entry in any list to be treated as
  // carrying nothing.
  if constexpr (std::is_empty_v<T>) {
    return Presence::Unit;
  } else if constexpr (requires(const T& t) { t.value.has_value(); }) {
    // Equal sizes mean that value is the only thing stored in the struct. data::Config also has an
    // optional value, but its name member makes the struct larger, so it is Required: a missing
    // "c" would lose the name.
    return sizeof(T) == sizeof(T::value) ? Presence::Optional : Presence::Required;
  } else {
    return Presence::Required;
  }
}

// Empty type that carries T as an argument, so that overload resolution can pick a read_payload by
// result type without needing a T object first.
template <class T>
struct Tag {};

// The content of each variant, one overload per type.
template <class R, class T>
  requires std::is_empty_v<T>
T read_payload(R& r, Tag<T>) {
  // The constraint lets this one overload serve the empty alternatives. A new alternative with
  // data members and no overload of its own does not match here, so it fails to compile instead of
  // being decoded as empty.
  r.read_null();
  return T{};
}

template <class R>
data::Login read_payload(R& r, Tag<data::Login>) { return read_login(r); }
template <class R>
data::ChatMessage read_payload(R& r, Tag<data::ChatMessage>) { return read_chat(r); }
template <class R>
data::SwitchPermission read_payload(R& r, Tag<data::SwitchPermission>) {
  return read_switch_permission(r);
}
template <class R>
data::SystemInfo read_payload(R& r, Tag<data::SystemInfo>) {
  return {j::read_optional(r, [](R& rr) { return j::read_text(rr); })};
}
template <class R>
data::ClickTime read_payload(R& r, Tag<data::ClickTime>) { return {j::read_i64(r)}; }
template <class R>
data::MouseMoveTime read_payload(R& r, Tag<data::MouseMoveTime>) { return {j::read_i64(r)}; }
template <class R>
data::UserSid read_payload(R& r, Tag<data::UserSid>) {
  return {j::read_optional(r, [](R& rr) { return j::read_u32(rr); })};
}
template <class R>
data::OnlineStatus read_payload(R& r, Tag<data::OnlineStatus>) {
  // Two levels of structure: the whole value may be absent, but once the array is there both
  // elements are required. [12,true] gives the pair 12 and true, while [12] fails.
  return {j::read_optional(r, [](R& rr) {
    rr.begin_array();
    j::expect_element(rr);
    int64_t a = j::read_i64(rr);
    j::expect_element(rr);
    bool b = rr.read_bool();
    j::expect_array_end(rr);
    return std::pair<int64_t, bool>(a, b);
  })};
}
template <class R>
data::Config read_payload(R& r, Tag<data::Config>) {
  data::Config c;
  r.begin_array();
  j::expect_element(r);
  c.name = j::read_text(r);
  j::expect_element(r);
  // Only the value may be null; the array still needs two elements. ["k",null] is a name without a
  // value, and ["k"] is an error.
  c.value = j::read_optional(r, [](R& rr) { return j::read_text(rr); });
  j::expect_array_end(r);
  return c;
}
template <class R>
data::Options read_payload(R& r, Tag<data::Options>) {
  return {j::read_optional(r, [](R& rr) { return j::read_text_map(rr); })};
}
template <class R>
data::NatType read_payload(R& r, Tag<data::NatType>) {
  return {j::read_optional(r, [](R& rr) { return j::read_i32(rr); })};
}
template <class R>
data::ConfirmedKey read_payload(R& r, Tag<data::ConfirmedKey>) {
  return {j::read_optional(r, [](R& rr) {
    rr.begin_array();
    j::expect_element(rr);
    Bytes a = j::read_byte_list(rr);
    j::expect_element(rr);
    Bytes b = j::read_byte_list(rr);
    j::expect_array_end(rr);
    return std::pair<Bytes, Bytes>(std::move(a), std::move(b));
  })};
}
template <class R>
data::RawMessage read_payload(R& r, Tag<data::RawMessage>) { return {j::read_byte_list(r)}; }
template <class R>
data::Socks read_payload(R& r, Tag<data::Socks>) { return {qzx::config::read_socks_json(r)}; }
// The content of this variant is a complete envelope again, so the inner "t" and "c" may also come
// in either order and the inner content may be kept as a span of the outer one.
template <class R>
data::FS read_payload(R& r, Tag<data::FS>) { return {read_tagged<FsCodec>(r)}; }
template <class R>
data::SyncConfig read_payload(R& r, Tag<data::SyncConfig>) {
  data::SyncConfig s;
  // A null is accepted and leaves s as default-constructed. It has to be consumed before
  // returning, or the enclosing envelope would meet it as leftover input.
  if (r.peek() == j::Type::Null) {
    r.read_null();
    return s;
  }
  r.begin_array();
  if (!r.next_element()) fail(ErrorKind::InvalidLength, "0 records");
  SyncConfigPair pair;
  // The two halves have different readers and are told apart only by place. They are gathered in a
  // local pair and moved into the box after the closing bracket is confirmed, so a failure in the
  // second half leaves no half-filled value behind.
  pair.config = read_config_json(r);
  if (!r.next_element()) fail(ErrorKind::InvalidLength, "1 record");
  pair.config2 = read_config2_json(r);
  j::expect_array_end(r);
  s.value = Box<SyncConfigPair>(std::move(pair));
  return s;
}
template <class R>
data::ClipboardFileEnabled read_payload(R& r, Tag<data::ClipboardFileEnabled>) {
  return {r.read_bool()};
}
template <class R>
data::PrivacyModeState read_payload(R& r, Tag<data::PrivacyModeState>) {
  data::PrivacyModeState p;
  r.begin_array();
  j::expect_element(r);
  p.conn_id = j::read_i32(r);
  j::expect_element(r);
  // The state sits as an envelope in the middle of the array. read_tagged consumes exactly that
  // element, which leaves r ready for the text after it.
  p.state = read_tagged<PrivacyCodec>(r);
  j::expect_element(r);
  p.text = j::read_text(r);
  j::expect_array_end(r);
  return p;
}
template <class R>
data::Keyboard read_payload(R& r, Tag<data::Keyboard>) {
  return {read_tagged<KeyboardCodec>(r)};
}
template <class R>
data::KeyboardResponse read_payload(R& r, Tag<data::KeyboardResponse>) {
  return {read_tagged<KeyboardResponseCodec>(r)};
}
template <class R>
data::Mouse read_payload(R& r, Tag<data::Mouse>) { return {read_tagged<MouseCodec>(r)}; }
template <class R>
data::Control read_payload(R& r, Tag<data::Control>) { return {read_tagged<ControlCodec>(r)}; }
template <class R>
data::Theme read_payload(R& r, Tag<data::Theme>) { return {j::read_text(r)}; }
template <class R>
data::Language read_payload(R& r, Tag<data::Language>) { return {j::read_text(r)}; }
template <class R>
data::DataPortableService read_payload(R& r, Tag<data::DataPortableService>) {
  return {read_tagged<PortableCodec>(r)};
}
template <class R>
data::SwitchSidesRequest read_payload(R& r, Tag<data::SwitchSidesRequest>) {
  return {j::read_text(r)};
}
template <class R>
data::UrlLink read_payload(R& r, Tag<data::UrlLink>) { return {j::read_text(r)}; }
template <class R>
data::VoiceCallResponse read_payload(R& r, Tag<data::VoiceCallResponse>) {
  return {r.read_bool()};
}
template <class R>
data::CloseVoiceCall read_payload(R& r, Tag<data::CloseVoiceCall>) { return {j::read_text(r)}; }
template <class R>
data::FileTransferLog read_payload(R& r, Tag<data::FileTransferLog>) {
  // The two texts are handed on in wire order; since both are strings, a swap would go unnoticed
  // by the compiler.
  auto [a, b] = read_text_pair(r);
  return {std::move(a), std::move(b)};
}
template <class R>
data::CmErr read_payload(R& r, Tag<data::CmErr>) { return {j::read_text(r)}; }
template <class R>
data::ReadJobInitResult read_payload(R& r, Tag<data::ReadJobInitResult>) {
  return read_job_init(r);
}
template <class R>
data::FileBlockFromCM read_payload(R& r, Tag<data::FileBlockFromCM>) {
  return read_file_block(r);
}
template <class R>
data::FileReadDone read_payload(R& r, Tag<data::FileReadDone>) {
  return read_file_read_done(r);
}
template <class R>
data::FileReadError read_payload(R& r, Tag<data::FileReadError>) {
  return read_file_read_error(r);
}
template <class R>
data::FileDigestFromCM read_payload(R& r, Tag<data::FileDigestFromCM>) {
  return read_file_digest(r);
}
template <class R>
data::AllFilesResult read_payload(R& r, Tag<data::AllFilesResult>) {
  return read_all_files_result(r);
}
template <class R>
data::VideoConnCount read_payload(R& r, Tag<data::VideoConnCount>) {
  return {j::read_optional(r, [](R& rr) { return j::read_u64(rr); })};
}
template <class R>
data::WaylandScreencastRestoreToken read_payload(R& r, Tag<data::WaylandScreencastRestoreToken>) {
  auto [a, b] = read_text_pair(r);
  return {std::move(a), std::move(b)};
}
template <class R>
data::HwCodecConfig read_payload(R& r, Tag<data::HwCodecConfig>) {
  return {j::read_optional(r, [](R& rr) { return j::read_text(rr); })};
}
template <class R>
data::RemoveTrustedDevices read_payload(R& r, Tag<data::RemoveTrustedDevices>) {
  data::RemoveTrustedDevices v;
  // The list may have any length, including none, so next_element drives the loop and an empty
  // array gives an empty ids.
  r.begin_array();
  while (r.next_element()) v.ids.push_back(j::read_byte_list_or_string(r));
  return v;
}
template <class R>
data::InstallOption read_payload(R& r, Tag<data::InstallOption>) {
  return {j::read_optional(r, [](R& rr) { return read_text_pair(rr); })};
}
template <class R>
data::ControllingSessionCount read_payload(R& r, Tag<data::ControllingSessionCount>) {
  return {j::read_u64(r)};
}
template <class R>
data::SocksWs read_payload(R& r, Tag<data::SocksWs>) {
  data::SocksWs s;
  // Null means no value, as for SyncConfig. Otherwise the array must hold the proxy settings first
  // and the websocket text second.
  if (r.peek() == j::Type::Null) {
    r.read_null();
    return s;
  }
  SocksWsPair pair;
  r.begin_array();
  j::expect_element(r);
  pair.socks = qzx::config::read_socks_json(r);
  j::expect_element(r);
  pair.allow_websocket = j::read_text(r);
  j::expect_array_end(r);
  s.value = Box<SocksWsPair>(std::move(pair));
  return s;
}
template <class R>
data::Whiteboard read_payload(R& r, Tag<data::Whiteboard>) {
  data::Whiteboard w;
  r.begin_array();
  j::expect_element(r);
  w.name = j::read_text(r);
  j::expect_element(r);
  // The name says which whiteboard entry the event belongs to in the same array; the event is an
  // envelope of its own, decoded through CustomEventCodec.
  w.event = read_tagged<CustomEventCodec>(r);
  j::expect_array_end(r);
  return w;
}
template <class R>
data::ControlPermissionsRemoteModify read_payload(R& r,
                                                  Tag<data::ControlPermissionsRemoteModify>) {
  return {j::read_optional(r, [](R& rr) { return rr.read_bool(); })};
}

// Tables indexed by the variant's number, built from the alternatives' types.
struct DataCodec {
  using Type = Data;
  static constexpr const auto& kNames = kDataNames;
  // Size of the function tables, taken from the variant type, whereas numbers from the input are
  // bounded by the name table. kDataNames must therefore match the alternatives of Data in both
  // order and count.
  static constexpr std::size_t kCount = std::variant_size_v<Data>;
  template <std::size_t I>
  using Alt = std::variant_alternative_t<I, Data>;

  // Expands to one entry per alternative, in declaration order, so position i describes the type
  // that index i selects. Adding an alternative extends the table by itself.
  template <std::size_t... I>
  static constexpr std::array<Presence, kCount> presence_table(std::index_sequence<I...>) {
    return {presence_of<Alt<I>>()...};
  }
  static Presence presence(std::size_t i) {
    static constexpr auto kTable = presence_table(std::make_index_sequence<kCount>{});
    return kTable[i];
  }

  // The value of a variant without payload, or of an optional one with none.
  template <class T>
  static Data absent_of() {
    // The branch is chosen at compile time because the table takes this function's address for
    // every alternative, including the ones that may not be left out. For those the body only
    // throws and no empty value is built.
    if constexpr (presence_of<T>() == Presence::Required) fail(ErrorKind::MissingField, "c");
    else return Data(std::in_place_type<T>);
  }
  template <std::size_t... I>
  static constexpr std::array<Data (*)(), kCount> absent_table(std::index_sequence<I...>) {
    return {&absent_of<Alt<I>>...};
  }
  // Turns a run-time number into a compile-time type: the table entry at i is the absent_of
  // instance for alternative i. The index is not checked here, so callers must have bounded it.
  static Data absent(std::size_t i) {
    static constexpr auto kTable = absent_table(std::make_index_sequence<kCount>{});
    return kTable[i]();
  }

  template <class R, class T>
  static Data content_of(R& r) {
    // std::in_place_type builds the alternative by type, which works only while each type occurs
    // once in Data.
    return Data(std::in_place_type<T>, read_payload(r, Tag<T>{}));
  }
  // R is part of the function type, so each kind of reader gets a table of its own.
  template <class R, std::size_t... I>
  static constexpr std::array<Data (*)(R&), kCount> content_table(std::index_sequence<I...>) {
    return {&content_of<R, Alt<I>>...};
  }
  template <class R>
  static Data content(R& r, std::size_t i) {
    static constexpr auto kTable = content_table<R>(std::make_index_sequence<kCount>{});
    return kTable[i](r);
  }
};

}  // namespace

std::optional<Data> decode_data_content(std::size_t variant, Value content) {
  // The number comes from the caller and not from lookup, and content indexes its table without a
  // check, so the range is tested here first.
  if (variant >= kDataNames.size()) return std::nullopt;
  try {
    // The envelope is skipped, because the caller already knows the variant. The content is a
    // by-value parameter, so it lives until the function returns, longer than the reader working
    // on it.
    TreeReader r(content);
    return DataCodec::content(r, variant);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Data> decode_data(std::string_view frame_text) {
  try {
    Reader r(frame_text);
    j::Type t = r.peek();
    // A frame holding a bare string or number ends here without throwing. read_tagged would refuse
    // it as well, with an exception that leads to the same nullopt.
    if (t != j::Type::Object && t != j::Type::Array) return std::nullopt;
    Data d = read_tagged<DataCodec>(r);
    // Runs after the value is complete but before it is returned, so an error found at the end of
    // the text still discards the whole message.
    r.finish();
    return d;
  } catch (const j::Error&) {
    return std::nullopt;
  } catch (const std::exception&) {
    // Allocation failure or a misuse inside the decoder: still just "no message".
    return std::nullopt;
  }
}

}  // namespace ipc_wire
