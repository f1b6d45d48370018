// Writing of Data: {"t":"<name>"} plus ,"c":<content> for variants with content; compact,
// members in declaration order.

#include <string>

#include "ipc_wire/config_json.h"
#include "ipc_wire/data.h"
#include "ipc_wire/names.h"
#include "qzx_common/config/socks_json.h"
#include "qzx_common/json/writer.h"
#include "qzx_common/utf8.h"

namespace ipc_wire {

namespace {

namespace j = qzx::json;

// Starts a tagged value and leaves the brace open, so each call must be paired with close_tag on
// the same buffer. In between, content_key may be called once to add content. Without it the
// result is {"t":"<name>"}; with it and a number 5 it is {"t":"<name>","c":5}.
void open_tag(std::string& out, std::string_view name) {
  // Variant names need no escaping.
  out += "{\"t\":\"";
  // The name goes in unescaped, so this may only be given names from the fixed tables and not text
  // that comes from a message.
  out += name;
  out += '"';
}
// Appends the key right away and returns the same buffer for the value to follow. Calling it is
// therefore a promise to write exactly one JSON value next; calling it without a value, or twice,
// breaks the output.
std::string& content_key(std::string& out) {
  out += ",\"c\":";
  return out;
}
void close_tag(std::string& out) { out += '}'; }

// Writes a two-element array such as ["a","b"]. Both strings go through write_string because they
// are free text that may hold quotes or backslashes.
void write_text_pair(std::string& out, const std::string& a, const std::string& b) {
  out += '[';
  j::write_string(out, a);
  out += ',';
  j::write_string(out, b);
  out += ']';
}

// The outcome is an object with one key, "Ok" or "Err", and not the "t"/"c" form used for the
// other variants here. Only the side chosen by ok is written; the other member is ignored even if
// it is filled.
void write_result(std::string& out, const ByteListResult& r) {
  j::ObjectWriter w(out);
  if (r.ok)
    j::write_bytes(w.key("Ok"), r.bytes);
  else
    j::write_string(w.key("Err"), r.err);
  // The object has to be ended before the caller adds anything, since callers put this value
  // inside an object of their own.
  w.end();
}

// Has three shapes: {"Layout":"a"} for the character a, {"Raw":30} for the code 30, and a bare
// string holding the name for every other kind. These shapes carry no "t" or "c".
void write_input_key(std::string& out, const InputKey& k) {
  if (k.kind() == InputKey::Layout) {
    out += "{\"Layout\":";
    // The character is turned into UTF-8 in a temporary string first, so that write_string can
    // escape it. Appending it directly would break the JSON for a key such as the double quote.
    std::string text;
    qzx::append_utf8(text, k.character());
    j::write_string(out, text);
    out += '}';
  } else if (k.kind() == InputKey::Raw) {
    out += "{\"Raw\":";
    j::write_u64(out, k.code());
    out += '}';
  } else {
    j::write_string(out, k.name());
  }
}

// A button is written as its name in a JSON string, so its numeric enum value does not appear in
// the output.
void write_button(std::string& out, InputButton b) { j::write_string(out, name_of(b)); }

// The tag comes from the variant index, so kFsNames must list its names in the same order as the
// alternatives of FS. Unlike write_mouse, the content key is written before the visit, so every
// alternative gets a "c".
void write_fs(std::string& out, const FS& f) {
  open_tag(out, kFsNames[f.index()]);
  // c is the same string as out, not a separate buffer. Text appended through either name lands at
  // the end of the one message.
  std::string& c = content_key(out);
  std::visit(
      [&c](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // This alternative has the bytes themselves as content, with no object around them. The
        // return leaves only the lambda, so close_tag below still runs.
        if constexpr (std::is_same_v<T, fs::SendConfirm>) {
          j::write_bytes(c, v.data);
          return;
        } else {
          j::ObjectWriter w(c);
          // The types are told apart at compile time and the chain has no final else. A new
          // alternative without a branch would still compile and write an object with no fields.
          if constexpr (std::is_same_v<T, fs::ReadEmptyDirs> || std::is_same_v<T, fs::ReadDir>) {
            w.field_string("dir", v.dir);
            w.field_bool("include_hidden", v.include_hidden);
          } else if constexpr (std::is_same_v<T, fs::RemoveDir>) {
            w.field_string("path", v.path);
            w.field_i32("id", v.id);
            w.field_bool("recursive", v.recursive);
          } else if constexpr (std::is_same_v<T, fs::RemoveFile>) {
            w.field_string("path", v.path);
            w.field_i32("id", v.id);
            w.field_i32("file_num", v.file_num);
          } else if constexpr (std::is_same_v<T, fs::CreateDir>) {
            w.field_string("path", v.path);
            w.field_i32("id", v.id);
          } else if constexpr (std::is_same_v<T, fs::NewWrite>) {
            w.field_string("path", v.path);
            w.field_i32("id", v.id);
            w.field_i32("file_num", v.file_num);
            // files becomes an array of [name,size] pairs, for example [["a.txt",10],["b.txt",0]],
            // and an empty list gives []. The array is built by hand in the buffer returned by
            // key, so it must be closed before the next field call on w.
            std::string& fl = w.key("files");
            fl += '[';
            // The comma goes before each element except the first, which avoids a trailing comma
            // that JSON does not allow.
            bool first = true;
            for (const auto& e : v.files) {
              if (!first) fl += ',';
              first = false;
              fl += '[';
              j::write_string(fl, e.name);
              fl += ',';
              j::write_u64(fl, e.size);
              fl += ']';
            }
            fl += ']';
            w.field_bool("overwrite_detection", v.overwrite_detection);
            w.field_u64("total_size", v.total_size);
            w.field_i32("conn_id", v.conn_id);
          } else if constexpr (std::is_same_v<T, fs::CancelWrite>) {
            w.field_i32("id", v.id);
          } else if constexpr (std::is_same_v<T, fs::WriteBlock>) {
            w.field_i32("id", v.id);
            w.field_i32("file_num", v.file_num);
            j::write_bytes(w.key("data"), v.data.span());
            w.field_bool("compressed", v.compressed);
          } else if constexpr (std::is_same_v<T, fs::WriteDone>) {
            w.field_i32("id", v.id);
            w.field_i32("file_num", v.file_num);
          } else if constexpr (std::is_same_v<T, fs::WriteError>) {
            w.field_i32("id", v.id);
            w.field_i32("file_num", v.file_num);
            w.field_string("err", v.err);
          } else if constexpr (std::is_same_v<T, fs::WriteOffset>) {
            w.field_i32("id", v.id);
            w.field_i32("file_num", v.file_num);
            w.field_u64("offset_blk", v.offset_blk);
          } else if constexpr (std::is_same_v<T, fs::CheckDigest>) {
            w.field_i32("id", v.id);
            w.field_i32("file_num", v.file_num);
            w.field_u64("file_size", v.file_size);
            w.field_u64("last_modified", v.last_modified);
            w.field_bool("is_upload", v.is_upload);
            w.field_bool("is_resume", v.is_resume);
          } else if constexpr (std::is_same_v<T, fs::Rename>) {
            w.field_i32("id", v.id);
            w.field_string("path", v.path);
            w.field_string("new_name", v.new_name);
          } else if constexpr (std::is_same_v<T, fs::ReadFile>) {
            w.field_string("path", v.path);
            w.field_i32("id", v.id);
            w.field_i32("file_num", v.file_num);
            w.field_bool("include_hidden", v.include_hidden);
            w.field_i32("conn_id", v.conn_id);
            w.field_bool("overwrite_detection", v.overwrite_detection);
          } else if constexpr (std::is_same_v<T, fs::CancelRead>) {
            w.field_i32("id", v.id);
            w.field_i32("conn_id", v.conn_id);
          } else if constexpr (std::is_same_v<T, fs::SendConfirmForRead>) {
            w.field_i32("id", v.id);
            w.field_i32("file_num", v.file_num);
            w.field_bool("skip", v.skip);
            w.field_u64("offset_blk", v.offset_blk);
            w.field_i32("conn_id", v.conn_id);
          } else if constexpr (std::is_same_v<T, fs::ReadAllFiles>) {
            w.field_string("path", v.path);
            w.field_i32("id", v.id);
            w.field_bool("include_hidden", v.include_hidden);
            w.field_i32("conn_id", v.conn_id);
          }
          // Ends the content object; close_tag then ends the tagged object around it. Swapping the
          // two would nest the braces wrongly.
          w.end();
        }
      },
      f);
  close_tag(out);
}

// Sequence is text and is handled first; the other alternatives all hold a key and share
// write_input_key. A key press with the character a gives {"t":"<name>","c":{"Layout":"a"}}.
void write_keyboard(std::string& out, const DataKeyboard& k) {
  open_tag(out, kKeyboardNames[k.index()]);
  std::string& c = content_key(out);
  if (const auto* s = std::get_if<keyboard::Sequence>(&k)) {
    j::write_string(c, s->text);
  } else {
    // The lambda is compiled for every alternative, Sequence included, although Sequence cannot
    // reach it at run time. The compile-time check keeps v.key from being looked up on that type.
    std::visit(
        [&c](const auto& v) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, keyboard::Sequence>)
            write_input_key(c, v.key);
        },
        k);
  }
  close_tag(out);
}

// Here each branch calls content_key itself, so an alternative that matches none of them ends up
// with the tag alone and no "c".
void write_mouse(std::string& out, const DataMouse& m) {
  open_tag(out, kMouseNames[m.index()]);
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // A move is a positional pair: x = 10 and y = -5 give "c":[10,-5]. Absolute and relative
        // moves differ only in the tag.
        if constexpr (std::is_same_v<T, mouse::MoveTo> || std::is_same_v<T, mouse::MoveRelative>) {
          std::string& c = content_key(out);
          c += '[';
          j::write_i64(c, v.x);
          c += ',';
          j::write_i64(c, v.y);
          c += ']';
        } else if constexpr (std::is_same_v<T, mouse::Down> || std::is_same_v<T, mouse::Up> ||
                             std::is_same_v<T, mouse::Click>) {
          write_button(content_key(out), v.button);
        } else if constexpr (std::is_same_v<T, mouse::ScrollX> ||
                             std::is_same_v<T, mouse::ScrollY>) {
          j::write_i64(content_key(out), v.amount);
        }
      },
      m);
  close_tag(out);
}

// Follows the same pattern as write_mouse: the branch decides whether there is content, and
// kPortableNames must follow the order of the alternatives.
void write_portable(std::string& out, const DataPortableService& p) {
  open_tag(out, kPortableNames[p.index()]);
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // An absent count still writes the key, as "c":null. That is different from an alternative
        // without content, which has no "c" at all, and a count of 0 is written as 0.
        if constexpr (std::is_same_v<T, portable::ConnCount>) {
          std::string& c = content_key(out);
          if (v.count)
            j::write_u64(c, *v.count);
          else
            j::write_null(c);
        } else if constexpr (std::is_same_v<T, portable::Mouse>) {
          // The six values have no names in the output, so their position is the only thing that
          // identifies them. Reordering these lines would change the format without a compile
          // error.
          std::string& c = content_key(out);
          c += '[';
          j::write_bytes(c, v.data);
          c += ',';
          j::write_i64(c, v.a);
          c += ',';
          j::write_string(c, v.text);
          c += ',';
          j::write_u64(c, v.b);
          c += ',';
          j::write_bool(c, v.c);
          c += ',';
          j::write_bool(c, v.d);
          c += ']';
        } else if constexpr (std::is_same_v<T, portable::Pointer>) {
          std::string& c = content_key(out);
          c += '[';
          j::write_bytes(c, v.data);
          c += ',';
          j::write_i64(c, v.value);
          c += ']';
        } else if constexpr (std::is_same_v<T, portable::Key>) {
          j::write_bytes(content_key(out), v.data);
        } else if constexpr (std::is_same_v<T, portable::CmShowElevation>) {
          j::write_bool(content_key(out), v.show);
        }
      },
      p);
  close_tag(out);
}

// Only Cursor has content. Any other event is written as its tag alone.
void write_custom_event(std::string& out, const CustomEvent& e) {
  open_tag(out, kCustomEventNames[e.index()]);
  if (const auto* c = std::get_if<whiteboard::Cursor>(&e)) {
    std::string& o = content_key(out);
    // The record carries its own "t"; readers skip it.
    o += "{\"t\":\"Cursor\",\"x\":";
    // The keys of this record are spliced in by hand together with their commas, so a new field
    // needs its own leading comma and must come before the closing brace.
    j::write_f32(o, c->x);
    o += ",\"y\":";
    j::write_f32(o, c->y);
    o += ",\"argb\":";
    j::write_u64(o, c->argb);
    o += ",\"btns\":";
    j::write_i64(o, c->btns);
    o += ",\"text\":";
    j::write_string(o, c->text);
    o += '}';
  }
  close_tag(out);
}

// Tests whether a value is present and not what it is, so an optional holding false or 0 is
// written as false or 0, and only an empty one becomes null. f must write exactly one JSON value
// to the buffer it is given.
template <class T, class F>
void write_optional(std::string& out, const std::optional<T>& v, F&& f) {
  if (v)
    f(out, *v);
  else
    j::write_null(out);
}

// Visitor that writes the part between the opening and closing of the outer tag. std::visit needs
// an overload for each alternative of Data, so adding an alternative without one here fails to
// compile. It holds a reference to the caller's buffer, which must outlive it.
struct ContentWriter {
  std::string& out;

  // Not a plain accessor: each call appends the content key. An overload that needs the buffer
  // more than once therefore keeps the returned reference in a local and does not call c() again.
  std::string& c() { return content_key(out); }

  void operator()(const data::Login& v) {
    // Content with named members is written as an object. Here c() runs first, so the key is in
    // the buffer before the writer adds anything.
    j::ObjectWriter w(c());
    w.field_i32("id", v.id);
    w.field_bool("is_file_transfer", v.is_file_transfer);
    w.field_bool("is_view_camera", v.is_view_camera);
    w.field_bool("is_terminal", v.is_terminal);
    w.field_string("peer_id", v.peer_id);
    w.field_string("name", v.name);
    w.field_string("avatar", v.avatar);
    w.field_bool("authorized", v.authorized);
    w.field_string("port_forward", v.port_forward);
    w.field_bool("keyboard", v.keyboard);
    w.field_bool("clipboard", v.clipboard);
    w.field_bool("audio", v.audio);
    w.field_bool("file", v.file);
    w.field_bool("file_transfer_enabled", v.file_transfer_enabled);
    w.field_bool("restart", v.restart);
    w.field_bool("recording", v.recording);
    w.field_bool("block_input", v.block_input);
    w.field_bool("from_switch", v.from_switch);
    w.end();
  }
  void operator()(const data::ChatMessage& v) {
    j::ObjectWriter w(c());
    w.field_string("text", v.text);
    w.end();
  }
  void operator()(const data::SwitchPermission& v) {
    j::ObjectWriter w(c());
    w.field_string("name", v.name);
    w.field_bool("enabled", v.enabled);
    w.end();
  }
  void operator()(const data::SystemInfo& v) { text_opt(v.value); }
  void operator()(const data::ClickTime& v) { j::write_i64(c(), v.value); }
  void operator()(const data::MouseMoveTime& v) { j::write_i64(c(), v.value); }
  // The 32-bit value is widened for write_u64, so it is written as an unsigned number, or null if
  // absent.
  void operator()(const data::UserSid& v) {
    write_optional(c(), v.value, [](std::string& o, uint32_t x) { j::write_u64(o, x); });
  }
  // A present value becomes a two-element array, so the pair (5, true) gives "c":[5,true]; an
  // absent one gives "c":null.
  void operator()(const data::OnlineStatus& v) {
    write_optional(c(), v.value, [](std::string& o, const std::pair<int64_t, bool>& p) {
      o += '[';
      j::write_i64(o, p.first);
      o += ',';
      j::write_bool(o, p.second);
      o += ']';
    });
  }
  void operator()(const data::Config& v) {
    std::string& o = c();
    o += '[';
    j::write_string(o, v.name);
    o += ',';
    // A missing value is written as null inside the array, as in ["<name>",null], so the array has
    // two elements either way.
    write_optional(o, v.value, [](std::string& oo, const std::string& s) { j::write_string(oo, s); });
    o += ']';
  }
  // No map and an empty map stay distinct: the first gives null, the second an object without
  // entries. Entries come out in the iteration order of the map.
  void operator()(const data::Options& v) {
    write_optional(c(), v.value, [](std::string& o, const TextMap& m) {
      j::ObjectWriter w(o);
      for (const auto& [k, val] : m) w.field_string(k, val);
      w.end();
    });
  }
  void operator()(const data::NatType& v) {
    write_optional(c(), v.value, [](std::string& o, int32_t x) { j::write_i64(o, x); });
  }
  void operator()(const data::ConfirmedKey& v) {
    write_optional(c(), v.value, [](std::string& o, const std::pair<Bytes, Bytes>& p) {
      o += '[';
      j::write_bytes(o, p.first);
      o += ',';
      j::write_bytes(o, p.second);
      o += ']';
    });
  }
  void operator()(const data::RawMessage& v) { j::write_bytes(c(), v.value); }
  void operator()(const data::Socks& v) { qzx::config::write_socks_json(c(), v.value); }
  void operator()(const data::FS& v) { write_fs(c(), v.value); }
  void operator()(const data::SyncConfig& v) {
    std::string& o = c();
    // Both configurations travel together or not at all. The check comes before the dereferences
    // below, and the early return keeps the null from being followed by an array.
    if (!v.value) {
      j::write_null(o);
      return;
    }
    o += '[';
    write_config_json(o, v.value->config);
    o += ',';
    write_config2_json(o, v.value->config2);
    o += ']';
  }
  void operator()(const data::ClipboardFileEnabled& v) { j::write_bool(c(), v.value); }
  void operator()(const data::PrivacyModeState& v) {
    std::string& o = c();
    o += '[';
    j::write_i64(o, v.conn_id);
    o += ',';
    // The state is itself a tagged value without content, so the whole reads like
    // [7,{"t":"<state>"},"<text>"]. The enum value is used directly as an index, so the
    // enumerators must start at zero and match the order of kPrivacyModeStateNames.
    open_tag(o, kPrivacyModeStateNames[static_cast<std::size_t>(v.state)]);
    close_tag(o);
    o += ',';
    j::write_string(o, v.text);
    o += ']';
  }
  void operator()(const data::Keyboard& v) { write_keyboard(c(), v.value); }
  void operator()(const data::KeyboardResponse& v) {
    std::string& o = c();
    // Adds a second tagged object inside the content, giving "c":{"t":"<name>","c":true} for a
    // pressed state of true. Index 0 belongs to GetKeyState; another alternative would need its
    // own name, and std::get throws if GetKeyState is not the one held.
    open_tag(o, kKeyboardResponseNames[0]);
    j::write_bool(content_key(o), std::get<keyboard_response::GetKeyState>(v.value).state);
    close_tag(o);
  }
  void operator()(const data::Mouse& v) { write_mouse(c(), v.value); }
  void operator()(const data::Control& v) {
    std::string& o = c();
    open_tag(o, kControlNames[0]);
    // Works on the same assumption as KeyboardResponse: name 0 and this std::get both stand for
    // Resolution, and the get throws for any other alternative.
    const auto& r = std::get<control::Resolution>(v.value);
    j::ObjectWriter w(content_key(o));
    w.field_i32("minx", r.minx);
    w.field_i32("maxx", r.maxx);
    w.field_i32("miny", r.miny);
    w.field_i32("maxy", r.maxy);
    // Three braces close in turn: the resolution object here, the inner tag on the next line, and
    // the outer tag in encode_data.
    w.end();
    close_tag(o);
  }
  void operator()(const data::Theme& v) { j::write_string(c(), v.value); }
  void operator()(const data::Language& v) { j::write_string(c(), v.value); }
  void operator()(const data::DataPortableService& v) { write_portable(c(), v.value); }
  void operator()(const data::SwitchSidesRequest& v) { j::write_string(c(), v.value); }
  void operator()(const data::UrlLink& v) { j::write_string(c(), v.value); }
  void operator()(const data::VoiceCallResponse& v) { j::write_bool(c(), v.value); }
  void operator()(const data::CloseVoiceCall& v) { j::write_string(c(), v.value); }
  void operator()(const data::FileTransferLog& v) { write_text_pair(c(), v.first, v.second); }
  void operator()(const data::CmErr& v) { j::write_string(c(), v.value); }
  void operator()(const data::ReadJobInitResult& v) {
    j::ObjectWriter w(c());
    w.field_i32("id", v.id);
    w.field_i32("file_num", v.file_num);
    w.field_bool("include_hidden", v.include_hidden);
    w.field_i32("conn_id", v.conn_id);
    // The result is nested under its own key as {"Ok":...} or {"Err":"..."}, so a failed job still
    // carries all the identifying fields before it.
    write_result(w.key("result"), v.result);
    w.end();
  }
  // Only the description of the block is written. Its bytes are not part of this JSON, in contrast
  // to WriteBlock in write_fs, which writes them under "data".
  void operator()(const data::FileBlockFromCM& v) {
    j::ObjectWriter w(c());
    w.field_i32("id", v.id);
    w.field_i32("file_num", v.file_num);
    w.field_bool("compressed", v.compressed);
    w.field_i32("conn_id", v.conn_id);
    w.end();
  }
  void operator()(const data::FileReadDone& v) {
    j::ObjectWriter w(c());
    w.field_i32("id", v.id);
    w.field_i32("file_num", v.file_num);
    w.field_i32("conn_id", v.conn_id);
    w.end();
  }
  void operator()(const data::FileReadError& v) {
    j::ObjectWriter w(c());
    w.field_i32("id", v.id);
    w.field_i32("file_num", v.file_num);
    w.field_string("err", v.err);
    w.field_i32("conn_id", v.conn_id);
    w.end();
  }
  void operator()(const data::FileDigestFromCM& v) {
    j::ObjectWriter w(c());
    w.field_i32("id", v.id);
    w.field_i32("file_num", v.file_num);
    // last_modified comes before file_size here, the reverse of CheckDigest in write_fs. Keep the
    // two orders as they are, since each follows its own type.
    w.field_u64("last_modified", v.last_modified);
    w.field_u64("file_size", v.file_size);
    w.field_bool("is_resume", v.is_resume);
    w.field_i32("conn_id", v.conn_id);
    w.end();
  }
  void operator()(const data::AllFilesResult& v) {
    j::ObjectWriter w(c());
    w.field_i32("id", v.id);
    w.field_i32("conn_id", v.conn_id);
    w.field_string("path", v.path);
    write_result(w.key("result"), v.result);
    w.end();
  }
  void operator()(const data::VideoConnCount& v) {
    write_optional(c(), v.value, [](std::string& o, uint64_t x) { j::write_u64(o, x); });
  }
  void operator()(const data::WaylandScreencastRestoreToken& v) {
    write_text_pair(c(), v.first, v.second);
  }
  void operator()(const data::HwCodecConfig& v) { text_opt(v.value); }
  // Writes an array with one entry per id, each in the form write_bytes gives it. With no ids the
  // content is [] and not null.
  void operator()(const data::RemoveTrustedDevices& v) {
    std::string& o = c();
    o += '[';
    bool first = true;
    for (const auto& id : v.ids) {
      if (!first) o += ',';
      first = false;
      j::write_bytes(o, id);
    }
    o += ']';
  }
  void operator()(const data::InstallOption& v) {
    // The pair is wrapped in an optional, so this gives ["a","b"] or null, while FileTransferLog
    // has no null form.
    write_optional(c(), v.value, [](std::string& o, const std::pair<std::string, std::string>& p) {
      write_text_pair(o, p.first, p.second);
    });
  }
  void operator()(const data::ControllingSessionCount& v) { j::write_u64(c(), v.value); }
  void operator()(const data::SocksWs& v) {
    std::string& o = c();
    if (!v.value) {
      j::write_null(o);
      return;
    }
    o += '[';
    qzx::config::write_socks_json(o, v.value->socks);
    o += ',';
    // allow_websocket is text and is written as a JSON string, not as true or false.
    j::write_string(o, v.value->allow_websocket);
    o += ']';
  }
  void operator()(const data::Whiteboard& v) {
    std::string& o = c();
    o += '[';
    j::write_string(o, v.name);
    o += ',';
    // The event brings its own complete tagged object, so the content looks like
    // ["<name>",{"t":"<event>"}] for an event without a record.
    write_custom_event(o, v.event);
    o += ']';
  }
  void operator()(const data::ControlPermissionsRemoteModify& v) {
    // Has three possible outputs: true, false and null, where null means that no value was set.
    write_optional(c(), v.value, [](std::string& o, bool b) { j::write_bool(o, b); });
  }

  // Variants without payload write no "c".
  void operator()(const data::Authorize&) {}
  // The empty bodies are needed because std::visit must be able to call the visitor for these
  // types too. As c() is not called, the message stays {"t":"<name>"}.
  void operator()(const data::Close&) {}
  void operator()(const data::Test&) {}
  void operator()(const data::TestRendezvousServer&) {}
  void operator()(const data::Empty&) {}
  void operator()(const data::Disconnected&) {}
  void operator()(const data::SwitchSidesBack&) {}
  void operator()(const data::VoiceCallIncoming&) {}
  void operator()(const data::StartVoiceCall&) {}
  void operator()(const data::CheckHwcodec&) {}
  void operator()(const data::ClearTrustedDevices&) {}

  // Shared by the overloads whose content is an optional string. It calls c() itself, so a caller
  // must not have written the content key already.
  void text_opt(const std::optional<std::string>& v) {
    write_optional(c(), v, [](std::string& o, const std::string& s) { j::write_string(o, s); });
  }
};

}  // namespace

// Appends one complete message to out without clearing it, so earlier text in the buffer stays in
// front. kDataNames is indexed by the variant index and must keep the order of the alternatives in
// Data; a mismatch would compile and send content under the wrong name.
void encode_data(const Data& d, std::string& out) {
  open_tag(out, kDataNames[d.index()]);
  std::visit(ContentWriter{out}, d);
  close_tag(out);
}

std::string encode_data(const Data& d) {
  std::string out;
  // Reserves room so that short messages need no regrowth while the many small pieces are
  // appended. It is not a limit: longer messages make the string grow as usual.
  out.reserve(128);
  encode_data(d, out);
  return out;
}

}  // namespace ipc_wire
