// Reading and writing the TOML files that hold the store's records.
#pragma once

#include <sys/types.h>
#include <toml++/toml.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qzx::config {

// Why a record file could not be read or written. `detail` carries the system's or the
// TOML reader's error; log lines show only text().
struct ConfigFileError {
  enum class Kind {
    BadTomlData,
    DirectoryCreationFailed,
    GeneralLoadError,
    BadConfigDirectory,
    SerializeTomlError,
    WriteConfigurationFileError,
    ReadConfigurationFileError,
    OpenConfigurationFileError,
    SetPermissionsFileError,
  };
  Kind kind;
  std::string detail;  // for BadConfigDirectory: its message, shown in text()
  std::string text() const;
};

// Outcome of reading a record file: no file (nothing to log), a failure, or its table.
struct RecordFileMissing {};
using RecordFileContent = std::variant<RecordFileMissing, ConfigFileError, toml::table>;

// Opens, reads, checks UTF-8, skips a leading byte-order mark and parses `path`.
RecordFileContent read_record_table(const std::filesystem::path& path);

// Reads the record of `suffix`: `parse` fills the record from the document's top-level
// table and returns false when the document must be rejected as a whole. Every failure
// is logged as "Failed to load config '{path}': {text}" and gives the defaults.
template <class Record>
Record read_record_file(const std::string& suffix,
                        const std::function<bool(const toml::table&, Record&)>& parse);

// Non-template core of read_record_file; `parse` returns false to reject the document.
void read_record_file_with(const std::string& suffix,
                           const std::function<bool(const toml::table&)>& parse);

// Writes `toml_text` atomically as the file of `suffix`: missing folders are made, a
// temporary file beside it (created mode 0600, never through a symbolic link) is
// written, synced and renamed over it. Stores of one process run one at a time. A failure is logged as "Failed to store {suffix} config:
// {text}" and leaves the old file untouched. Returns true when the file was replaced.
bool write_record_file(const std::string& suffix, const std::string& toml_text);
// The same with an explicit path; `suffix` only names the record in the log line.
bool write_record_file(const std::filesystem::path& path, const std::string& suffix,
                       const std::string& toml_text);
// The same, returning the failure instead of logging it.
std::optional<ConfigFileError> write_file_atomically(const std::filesystem::path& path,
                                                     const std::string& text);

// The temporary name used while `path` is being replaced, for the given time value.
std::filesystem::path temporary_record_path(const std::filesystem::path& path, int64_t stamp);
// The process id inside a temporary name of that form; none for any other name. The
// first store of a process into a folder removes those whose process is gone.
std::optional<pid_t> temporary_record_owner(std::string_view file_name);

template <class Record>
Record read_record_file(const std::string& suffix,
                        const std::function<bool(const toml::table&, Record&)>& parse) {
  Record result{};
  read_record_file_with(suffix, [&](const toml::table& table) {
    Record r{};
    if (!parse(table, r)) return false;
    result = std::move(r);
    return true;
  });
  return result;
}

}  // namespace qzx::config
