// File-system requests carried by the IPC message variant FS.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ipc_wire/bytes.h"

namespace ipc_wire {

namespace fs {

// Element of NewWrite::files. The size is 64 bits wide, so values of 4 GiB and more fit.
struct FileEntry {
  std::string name;
  uint64_t size = 0;
  bool operator==(const FileEntry&) const = default;
};

// Has the same members as ReadDir, so only the alternative held tells the two requests apart.
// Neither carries an id.
struct ReadEmptyDirs {
  std::string dir;
  bool include_hidden = false;
  bool operator==(const ReadEmptyDirs&) const = default;
};
struct ReadDir {
  std::string dir;
  bool include_hidden = false;
  bool operator==(const ReadDir&) const = default;
};
// recursive is false unless set, so removing a whole tree has to be asked for.
struct RemoveDir {
  std::string path;
  int32_t id = 0;
  bool recursive = false;
  bool operator==(const RemoveDir&) const = default;
};
struct RemoveFile {
  std::string path;
  int32_t id = 0;
  int32_t file_num = 0;
  bool operator==(const RemoveFile&) const = default;
};
struct CreateDir {
  std::string path;
  int32_t id = 0;
  bool operator==(const CreateDir&) const = default;
};
// total_size is a field of its own; nothing here derives it from files, so whoever builds the
// message sets both. Equality compares files in order: the same entries listed differently are
// unequal.
struct NewWrite {
  std::string path;
  int32_t id = 0;
  int32_t file_num = 0;
  std::vector<FileEntry> files;
  bool overwrite_detection = false;
  uint64_t total_size = 0;
  int32_t conn_id = 0;
  bool operator==(const NewWrite&) const = default;
};
// Identified by id alone, while CancelRead also needs conn_id.
struct CancelWrite {
  int32_t id = 0;
  bool operator==(const CancelWrite&) const = default;
};
// compressed describes the form of data, so the two must be set together.
struct WriteBlock {
  int32_t id = 0;
  int32_t file_num = 0;
  SharedBytes data;
  bool compressed = false;
  bool operator==(const WriteBlock&) const = default;
};
struct WriteDone {
  int32_t id = 0;
  int32_t file_num = 0;
  bool operator==(const WriteDone&) const = default;
};
struct WriteError {
  int32_t id = 0;
  int32_t file_num = 0;
  std::string err;
  bool operator==(const WriteError&) const = default;
};
// offset_blk has 32 bits although file sizes have 64; a wider value would be cut off on
// assignment.
struct WriteOffset {
  int32_t id = 0;
  int32_t file_num = 0;
  uint32_t offset_blk = 0;
  bool operator==(const WriteOffset&) const = default;
};
// Two uint64_t and two bool neighbours can be swapped by position without a compile error; set
// them by name.
struct CheckDigest {
  int32_t id = 0;
  int32_t file_num = 0;
  uint64_t file_size = 0;
  uint64_t last_modified = 0;
  bool is_upload = false;
  bool is_resume = false;
  bool operator==(const CheckDigest&) const = default;
};
// Carries its confirmation as one byte string, whereas SendConfirmForRead spells it out in fields.
struct SendConfirm {
  Bytes data;
  bool operator==(const SendConfirm&) const = default;
};
// id comes first here, but after path in CreateDir and RemoveFile.
struct Rename {
  int32_t id = 0;
  std::string path;
  std::string new_name;
  bool operator==(const Rename&) const = default;
};
// The three int32_t fields are not adjacent: include_hidden stands between file_num and conn_id,
// so a positional list must keep that order.
struct ReadFile {
  std::string path;
  int32_t id = 0;
  int32_t file_num = 0;
  bool include_hidden = false;
  int32_t conn_id = 0;
  bool overwrite_detection = false;
  bool operator==(const ReadFile&) const = default;
};
struct CancelRead {
  int32_t id = 0;
  int32_t conn_id = 0;
  bool operator==(const CancelRead&) const = default;
};
// skip and offset_blk are both always present, not alternatives: a message with skip set still has
// an offset, 0 by default.
struct SendConfirmForRead {
  int32_t id = 0;
  int32_t file_num = 0;
  bool skip = false;
  uint32_t offset_blk = 0;
  int32_t conn_id = 0;
  bool operator==(const SendConfirmForRead&) const = default;
};
// Unlike ReadFile it has no file_num, as the request names just a path.
struct ReadAllFiles {
  std::string path;
  int32_t id = 0;
  bool include_hidden = false;
  int32_t conn_id = 0;
  bool operator==(const ReadAllFiles&) const = default;
};

}  // namespace fs

// Alternatives in declaration order; index() is the variant's number.
using FS = std::variant<fs::ReadEmptyDirs, fs::ReadDir, fs::RemoveDir, fs::RemoveFile,
                        fs::CreateDir, fs::NewWrite, fs::CancelWrite, fs::WriteBlock,
                        fs::WriteDone, fs::WriteError, fs::WriteOffset, fs::CheckDigest,
                        fs::SendConfirm, fs::Rename, fs::ReadFile, fs::CancelRead,
                        fs::SendConfirmForRead, fs::ReadAllFiles>;

}  // namespace ipc_wire
