// The core exports exactly the table's wire_ calls, the six bridge symbols and its test
// control API: nothing else leaks into the dynamic symbol table.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// Only the second tab-separated column counts: a row naming main_get_option there yields
// wire_main_get_option. An unreadable table gives an empty set, which the count check in the test
// rejects.
std::set<std::string> table_symbols() {
  std::set<std::string> out;
  std::ifstream in(KESTRUNE_SOURCE_DIR "/include/kestrune/calls.tsv");
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines, # comments and the column header name no call.
    if (line.empty() || line[0] == '#' || line.rfind("group\t", 0) == 0) continue;
    std::istringstream cols(line);
    std::string group, call;
    std::getline(cols, group, '\t');
    std::getline(cols, call, '\t');
    out.insert("wire_" + call);
  }
  return out;
}

std::set<std::string> dynamic_symbols(const std::string& lib) {
  std::set<std::string> out;
  // --defined-only leaves out symbols the library merely imports, which would otherwise count as
  // unexpected exports.
  FILE* p = ::popen(("nm -D --defined-only '" + lib + "'").c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) {
    std::istringstream s(buf);
    std::string addr, type, name;
    s >> addr >> type >> name;
    // A line with fewer than three fields leaves name empty and is dropped.
    if (!name.empty()) out.insert(name);
  }
  ::pclose(p);
  return out;
}

TEST(StandinExports, ExactlyTheTableTheBridgeSymbolsAndTheControlApi) {
  const auto calls = table_symbols();
  // The set merges duplicate rows, so this counts distinct calls; adding or removing one means
  // changing the number.
  ASSERT_EQ(calls.size(), 299u);
  std::set<std::string> want = calls;
  for (const char* s : {"new_uint_8_list_0", "new_int_32_list_0", "new_StringList_0", "free_WireSyncReturn",
                        "store_post_message_fn", "session_get_rgba"})
    want.insert(s);
  const auto got = dynamic_symbols(KESTRUNE_CORE_LIB);
  // Stops here when nm could not run or read the library, instead of reporting each symbol as
  // missing.
  ASSERT_FALSE(got.empty()) << "nm found nothing in " << KESTRUNE_CORE_LIB;
  for (const auto& s : want) EXPECT_TRUE(got.count(s)) << "missing " << s;
  for (const auto& s : got) {
    if (!want.count(s)) {
      EXPECT_EQ(s.rfind("standin_", 0), 0u) << "unexpected export " << s;
    }
  }
  // The loop above accepts any standin_ name but requires none, so these are checked by name.
  for (const char* s : {"standin_reset", "standin_journal_take", "standin_set_answer", "standin_queue_answer",
                        "standin_emit_global", "standin_emit_session", "standin_end_stream"})
    EXPECT_TRUE(got.count(s)) << "missing " << s;
}

}  // namespace
