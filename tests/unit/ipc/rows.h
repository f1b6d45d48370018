// Table helper: each row is a frame and its canonical re-encoding, or "" when the frame
// must be dropped. Rows whose content comes after the tag are also checked with the
// content moved first, where the expected outcome is the same.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipc_wire/data.h"

namespace ipc_rows {

struct Row {
  std::string in;
  std::string out;  // empty: dropped
};

inline void check_rows(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    auto d = ipc_wire::decode_data(row.in);
    if (row.out.empty()) {
      EXPECT_FALSE(d.has_value()) << "accepted: " << row.in << " -> " << ipc_wire::encode_data(*d);
    } else {
      ASSERT_TRUE(d.has_value()) << "dropped: " << row.in;
      EXPECT_EQ(ipc_wire::encode_data(*d), row.out) << "for " << row.in;
    }
  }
}

// {"t":"FS","c":X} -> {"c":X,"t":"FS"}
inline std::string content_first(const std::string& variant, const std::string& content) {
  return "{\"c\":" + content + ",\"t\":\"" + variant + "\"}";
}
inline std::string tag_first(const std::string& variant, const std::string& content) {
  return "{\"t\":\"" + variant + "\",\"c\":" + content + "}";
}

// Same content checked in both member orders of the outer message; `out` is the expected
// content as written (empty: dropped).
struct ContentRow {
  std::string content;
  std::string out;
};
inline void check_content_rows(const std::string& variant, const std::vector<ContentRow>& rows) {
  std::vector<Row> all;
  for (const auto& r : rows) {
    std::string expected = r.out.empty() ? "" : tag_first(variant, r.out);
    all.push_back({tag_first(variant, r.content), expected});
    all.push_back({content_first(variant, r.content), expected});
  }
  check_rows(all);
}

}  // namespace ipc_rows
