// The stand-in core through its C interface: ownership of lists and sync returns, the journal's
// decoding of every argument type, answers from the worker thread, scripting, stores,
// translation and the global event streams.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "standin_support.h"

using namespace standin_test;

namespace {

TEST_F(CoreTest, ArgumentListsAreFreedByTheCoreAndSyncReturnsOnce) {
  const auto before = stats();
  std::vector<WireSyncReturn> held;
  held.push_back(wire_main_set_env(u8("KR_TEST_A"), u8("1")));
  held.push_back(wire_main_get_env(u8("KR_TEST_A")));
  held.push_back(wire_session_add_existed_sync(u8("123"), uuid("00112233-4455-6677-8899-aabbccddeeff"),
                                               i32s({0, 1}), true));
  wire_query_onlines(next_port(), strings({"1", "22", ""}));
  wire_main_set_home_dir(next_port(), u8(""));
  wire_session_send_note(next_port(), uuid("00112233-4455-6677-8899-aabbccddeeff"), u8("note"));
  // Every list, string-list elements included, is gone once the calls returned.
  EXPECT_EQ(stats()["lists_live"], before["lists_live"]);
  // Each sync return stays valid until handed back, and is freed by that once.
  const int64_t out = before["sync_returns_live"].get<int64_t>();
  EXPECT_EQ(stats()["sync_returns_live"].get<int64_t>(), out + 3);
  EXPECT_EQ(sync(held[1]), Json::array({"1", true}));
  EXPECT_EQ(stats()["sync_returns_live"].get<int64_t>(), out + 2);
  sync(held[0]);
  sync(held[2]);
  EXPECT_EQ(stats()["sync_returns_live"].get<int64_t>(), out);
}

TEST_F(CoreTest, AllocatorsGiveWritableListsOfTheRequestedLength) {
  struct Case {
    int32_t len;
  } cases[] = {{0}, {1}, {16}, {4096}};
  for (const auto& c : cases) {
    wire_uint_8_list* a = new_uint_8_list_0(c.len);
    wire_int_32_list* b = new_int_32_list_0(c.len);
    wire_StringList* s = new_StringList_0(c.len);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->ptr, nullptr);  // a 0-byte list is still a list, never a null pointer
    EXPECT_EQ(a->len, c.len);
    EXPECT_EQ(b->len, c.len);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b->ptr) % 4, 0u);
    EXPECT_EQ(s->len, c.len);
    for (int32_t i = 0; i < c.len; ++i) {
      a->ptr[i] = 0xff;
      b->ptr[i] = -1;
      s->ptr[i] = u8("x");
    }
    // Hand them to calls so the core frees them.
    sync(wire_main_get_peer_option_sync(a, u8("k")));
    wire_session_switch_display(next_port(), true, uuid("00000000-0000-4000-8000-000000000000"), b);
    wire_query_onlines(next_port(), s);
  }
  EXPECT_EQ(new_uint_8_list_0(-1), nullptr);
  EXPECT_EQ(stats()["lists_live"], 0);
}

// One row per argument type word: the journal shows it decoded at its native position.
TEST_F(CoreTest, JournalDecodesEveryArgumentType) {
  const std::string id = "0f1e2d3c-4b5a-4697-8877-665544332211";
  sync(wire_main_get_option_sync(u8("key \xc3\xa4")));                              // string
  sync(wire_main_get_option_sync(u8("")));                                           // empty string
  sync(wire_session_add_sync(uuid(id), u8("123456789"), false, true, false, false, false, u8(""), true,
                        u8("pw"), false, nullptr));                                 // absent optional
  sync(wire_session_add_sync(uuid(id), u8("1"), false, false, false, false, false, u8(""), false,
                             u8(""), false, u8("tok")));                            // optional string
  wire_plugin_event(next_port(), u8("p"), u8("peer"), bytes({0, 1, 255}));          // byte list
  wire_session_switch_display(next_port(), true, uuid(id), i32s({-1, 0, 7}));       // i32 list
  wire_query_onlines(next_port(), strings({"a", "", "c"}));                         // string list
  wire_session_send_chat(next_port(), uuid(id), u8("hi"));                          // session id
  sync(wire_main_set_cursor_position(-5, 7));                                       // i32
  wire_session_change_prefer_codec(next_port(), uuid(id));                          // only an id
  wire_main_test_wallpaper(next_port(), 5);                                         // u64
  sync(wire_session_get_rgba_size(uuid(id), static_cast<uintptr_t>(-1)));           // usize
  sync(wire_session_register_pixelbuffer_texture(uuid(id), 1, 0x7fff0000));         // usize
  wire_main_get_options(next_port());                                               // none

  const Json j = take_journal();
  const std::vector<std::pair<const char*, Json>> want = {
      {"main_get_option_sync", Json::array({"key \xc3\xa4"})},
      {"main_get_option_sync", Json::array({""})},
      {"session_add_sync", Json::array({id, "123456789", false, true, false, false, false, "", true, "pw",
                                         false, nullptr})},
      {"session_add_sync", Json::array({id, "1", false, false, false, false, false, "", false, "", false,
                                         "tok"})},
      {"plugin_event", Json::array({"p", "peer", Json::array({0, 1, 255})})},
      {"session_switch_display", Json::array({true, id, Json::array({-1, 0, 7})})},
      {"query_onlines", Json::array({Json::array({"a", "", "c"})})},
      {"session_send_chat", Json::array({id, "hi"})},
      {"main_set_cursor_position", Json::array({-5, 7})},
      {"session_change_prefer_codec", Json::array({id})},
      {"main_test_wallpaper", Json::array({5})},
      {"session_get_rgba_size", Json::array({id, 18446744073709551615ull})},
      {"session_register_pixelbuffer_texture", Json::array({id, 1, 0x7fff0000})},
      {"main_get_options", Json::array()},
  };
  ASSERT_EQ(j.size(), want.size()) << j.dump();
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(j[i]["call"], want[i].first) << i;
    EXPECT_EQ(j[i]["args"], want[i].second) << want[i].first;
  }
  EXPECT_EQ(take_journal(), Json::array());  // taking empties it
}

TEST_F(CoreTest, AsyncAnswersComeFromAWorkerThreadAfterTheCallReturned) {
  const kr_port_t p = next_port();
  {
    // Hold the box while calling: an answer posted inside the call would deadlock the post,
    // so the call returning proves the post happens elsewhere.
    std::unique_lock lock(box().mu);
    wire_main_get_option(p, u8("nothing-here"));
    EXPECT_TRUE(box().by_port[p].empty());
  }
  auto msgs = box().wait(p);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], Json::array({0, ""}));
  std::lock_guard lock(box().mu);
  EXPECT_NE(box().poster[p], std::this_thread::get_id());
}

// Typed default answers, one row per result type.
TEST_F(CoreTest, DefaultAnswersAreTyped) {
  const std::string id = "00000000-0000-4000-8000-000000000001";
  struct Row {
    const char* what;
    std::function<void(kr_port_t)> call;
    Json payload;
  };
  const std::vector<Row> rows = {
      {"nothing", [&](kr_port_t p) { wire_session_lock_screen(p, uuid(id)); }, nullptr},
      {"string", [&](kr_port_t p) { wire_main_get_api_server(p); }, ""},
      {"bool", [&](kr_port_t p) { wire_main_get_proxy_status(p); }, false},
      {"string list", [&](kr_port_t p) { wire_main_get_fav(p); }, Json::array()},
      {"optional i32 list", [&](kr_port_t p) { wire_session_get_custom_image_quality(p, uuid(id)); }, nullptr},
  };
  for (const auto& r : rows) EXPECT_EQ(async_value(r.call), r.payload) << r.what;
  // A usize answer: the longest secret the core stores, 128 unless KR_STANDIN_MAX_ENCRYPT_LEN says otherwise.
  EXPECT_EQ(sync(wire_main_max_encrypt_len()), Json::array({128, true}));
  EXPECT_EQ(sync(wire_main_get_main_display()), Json::array({"", true}));
}

TEST_F(CoreTest, ScriptedAnswersAndFailures) {
  ASSERT_EQ(standin_set_answer("main_get_api_server", R"("https://api.example")"), 0);
  ASSERT_EQ(standin_queue_answer("main_get_api_server", R"("first")"), 0);
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_get_api_server(p); }), "first");
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_get_api_server(p); }), "https://api.example");

  // A failure: action 1 with code, message, details for async calls...
  ASSERT_EQ(standin_set_answer("main_get_api_server", R"({"error":["E1","went wrong",{"at":3}]})"), 0);
  const kr_port_t p = next_port();
  wire_main_get_api_server(p);
  EXPECT_EQ(box().wait(p)[0], Json::parse(R"([1,"E1","went wrong","{\"at\":3}"])"));
  // ...and the success flag false with the message for sync calls.
  ASSERT_EQ(standin_set_answer("main_get_option_sync", R"({"error":["E2","no luck"]})"), 0);
  EXPECT_EQ(sync(wire_main_get_option_sync(u8("k"))), Json::array({"no luck", false}));

  // An object answer is posted as its JSON text; an i32-list answer as typed data.
  ASSERT_EQ(standin_set_answer("main_get_options", R"({"a":"1"})"), 0);
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_get_options(p); }), R"({"a":"1"})");
  ASSERT_EQ(standin_set_answer("session_get_custom_image_quality", "[50, 7]"), 0);
  EXPECT_EQ(async_value([](kr_port_t p) {
              wire_session_get_custom_image_quality(p, uuid("00000000-0000-4000-8000-000000000001"));
            }),
            Json::parse(R"({"typed":6,"values":[50,7]})"));

  EXPECT_EQ(standin_clear_answer("main_get_api_server"), 0);
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_get_api_server(p); }), "");
  EXPECT_EQ(standin_set_answer("no_such_call", "1"), -1);
  EXPECT_EQ(standin_set_answer("main_get_api_server", "{broken"), -1);
  EXPECT_NE(command("answer no_such_call 1").rfind("error", 0), std::string::npos);
}

// A getter after the setter's reply sees the change, in every store.
TEST_F(CoreTest, StoresKeepWhatSettersWrote) {
  struct Row {
    const char* store;
    std::function<void(kr_port_t)> set;  // async setters answer on the port
    std::function<Json()> get;
    const char* want;
  };
  const std::vector<Row> rows = {
      {"options", [](kr_port_t p) { wire_main_set_option(p, u8("custom-rendezvous-server"), u8("h1")); },
       [] { return sync(wire_main_get_option_sync(u8("custom-rendezvous-server")))[0]; }, "h1"},
      {"local", [](kr_port_t p) { wire_main_set_local_option(p, u8("theme"), u8("dark")); },
       [] { return sync(wire_main_get_local_option(u8("theme")))[0]; }, "dark"},
      {"user default", [](kr_port_t p) { wire_main_set_user_default_option(p, u8("view_style"), u8("adaptive")); },
       [] { return sync(wire_main_get_user_default_option(u8("view_style")))[0]; }, "adaptive"},
      {"peer", [](kr_port_t p) { wire_main_set_peer_option(p, u8("123"), u8("force-always-relay"), u8("Y")); },
       [] { return sync(wire_main_get_peer_option_sync(u8("123"), u8("force-always-relay")))[0]; }, "Y"},
      {"local ui", [](kr_port_t p) { wire_set_local_ui_option(p, u8("peer-tab-index"), u8("1")); },
       [] { return sync(wire_get_local_ui_option(u8("peer-tab-index")))[0]; }, "1"},
      {"common", [](kr_port_t p) { wire_main_set_common(p, u8("k"), u8("v")); },
       [] { return sync(wire_main_get_common_sync(u8("k")))[0]; }, "v"},
  };
  for (const auto& r : rows) {
    async_value(r.set);
    EXPECT_EQ(r.get(), r.want) << r.store;
  }
  EXPECT_EQ(sync(wire_main_set_peer_ui_option_sync(u8("123"), u8("tab"), u8("2"))), Json::array({nullptr, true}));
  EXPECT_EQ(sync(wire_main_get_peer_ui_option_sync(u8("123"), u8("tab")))[0], "2");

  // Unset keys read as "", in stores and across peers; an unset session default as the core's.
  EXPECT_EQ(sync(wire_main_get_option_sync(u8("never-set")))[0], "");
  EXPECT_EQ(sync(wire_main_get_user_default_option(u8("scroll_style")))[0], "scrollauto");
  EXPECT_EQ(sync(wire_main_get_user_default_option(u8("custom-fps")))[0], "");
  async_value([](kr_port_t p) { wire_main_set_user_default_option(p, u8("view_style"), u8("")); });
  EXPECT_EQ(sync(wire_main_get_user_default_option(u8("view_style")))[0], "adaptive");
  EXPECT_EQ(sync(wire_main_get_peer_option_sync(u8("456"), u8("force-always-relay")))[0], "");
  // The async getter sees it too, and the options come as one JSON object.
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_get_option(p, u8("custom-rendezvous-server")); }), "h1");
  EXPECT_EQ(Json::parse(async_value([](kr_port_t p) { wire_main_get_options(p); }).get<std::string>()),
            Json::parse(R"({"custom-rendezvous-server":"h1"})"));
  // Setting "" clears.
  async_value([](kr_port_t p) { wire_main_set_option(p, u8("custom-rendezvous-server"), u8("")); });
  EXPECT_EQ(Json::parse(async_value([](kr_port_t p) { wire_main_get_options(p); }).get<std::string>()),
            Json::object());
  // The file-transfer job numbers count up.
  EXPECT_EQ(sync(wire_main_get_common_sync(u8("transfer-job-id")))[0], "1");
  EXPECT_EQ(sync(wire_main_get_common_sync(u8("transfer-job-id")))[0], "2");
}

TEST_F(CoreTest, SessionOptionsGoToTheSessionsPeer) {
  const std::string id = "00000000-0000-4000-8000-00000000abcd";
  EXPECT_EQ(sync(wire_session_add_sync(uuid(id), u8("777"), false, false, false, false, false, u8(""), false,
                                       u8(""), false, nullptr)),
            Json::array({"", true}));
  async_value([&](kr_port_t p) { wire_session_peer_option(p, uuid(id), u8("codec-preference"), u8("vp9")); });
  async_value([&](kr_port_t p) { wire_session_set_ui_option(p, uuid(id), u8("custom_scale_percent"), u8("150")); });
  EXPECT_EQ(sync(wire_main_get_peer_option_sync(u8("777"), u8("codec-preference")))[0], "vp9");
  EXPECT_EQ(async_value([&](kr_port_t p) { wire_session_get_ui_option(p, uuid(id), u8("custom_scale_percent")); }),
            "150");
  // Peer options outlive the session.
  async_value([&](kr_port_t p) { wire_session_close(p, uuid(id)); });
  EXPECT_EQ(sync(wire_main_get_peer_option_sync(u8("777"), u8("codec-preference")))[0], "vp9");
}

// A session whose peer has no value of its own starts with the defaults of Settings ›
// Display; the peer's own value wins.
TEST_F(CoreTest, NewSessionsTakeTheUserDefaults) {
  const std::string id = "00000000-0000-4000-8000-00000000abce";
  const kr_port_t main = next_port();
  wire_start_global_event_stream(main, u8("main"));
  async_value([](kr_port_t p) { wire_main_get_api_server(p); });
  EXPECT_EQ(sync(wire_session_add_sync(uuid(id), u8("778"), false, false, false, false, false, u8(""), false,
                                       u8(""), false, nullptr)),
            Json::array({"", true}));
  // The session's peer is first among the recent sessions, and the main window hears of it.
  const std::vector<Json> heard = box().wait(main, 1);
  ASSERT_EQ(heard.size(), 1u);
  const Json event = Json::parse(heard[0][1].get<std::string>());
  EXPECT_EQ(event["name"], "load_recent_peers");
  EXPECT_EQ(Json::parse(event["peers"].get<std::string>())[0]["id"], "778");
  EXPECT_EQ(async_value([&](kr_port_t p) { wire_session_get_view_style(p, uuid(id)); }), "adaptive");
  EXPECT_EQ(async_value([&](kr_port_t p) { wire_session_get_option(p, uuid(id), u8("codec-preference")); }), "auto");
  async_value([](kr_port_t p) { wire_main_set_user_default_option(p, u8("view_style"), u8("original")); });
  async_value([](kr_port_t p) { wire_main_set_user_default_option(p, u8("codec-preference"), u8("av1")); });
  async_value([](kr_port_t p) { wire_main_set_user_default_option(p, u8("show-remote-cursor"), u8("Y")); });
  EXPECT_EQ(async_value([&](kr_port_t p) { wire_session_get_view_style(p, uuid(id)); }), "original");
  EXPECT_EQ(async_value([&](kr_port_t p) { wire_session_get_option(p, uuid(id), u8("codec-preference")); }), "av1");
  EXPECT_EQ(sync(wire_session_get_toggle_option_sync(uuid(id), u8("show-remote-cursor")))[0], true);
  async_value([&](kr_port_t p) { wire_session_peer_option(p, uuid(id), u8("codec-preference"), u8("vp8")); });
  async_value([&](kr_port_t p) { wire_session_set_view_style(p, uuid(id), u8("adaptive")); });
  EXPECT_EQ(async_value([&](kr_port_t p) { wire_session_get_option(p, uuid(id), u8("codec-preference")); }), "vp8");
  EXPECT_EQ(async_value([&](kr_port_t p) { wire_session_get_view_style(p, uuid(id)); }), "adaptive");
  for (const char* key : {"view_style", "codec-preference", "show-remote-cursor"})
    async_value([key](kr_port_t p) { wire_main_set_user_default_option(p, u8(key), u8("")); });
  async_value([&](kr_port_t p) { wire_session_close(p, uuid(id)); });
}

// The seed's recent peers with an alias have it as their peer option too, which the rename
// dialog and the tab labels read.
TEST_F(CoreTest, SeededAliasesArePeerOptions) {
  ASSERT_EQ(command("seed-peers"), "ok");
  EXPECT_EQ(sync(wire_main_get_peer_option_sync(u8("123456789"), u8("alias")))[0], "Office");
  EXPECT_EQ(sync(wire_main_get_peer_option_sync(u8("234567891"), u8("alias")))[0], "");
}

TEST_F(CoreTest, EnvironmentAndBuiltInOptions) {
  sync(wire_main_set_env(u8("IS_TERMINAL_ADMIN"), u8("Y")));
  EXPECT_STREQ(std::getenv("IS_TERMINAL_ADMIN"), "Y");
  ::setenv("KR_TEST_FROM_OUTSIDE", "x y", 1);
  EXPECT_EQ(sync(wire_main_get_env(u8("KR_TEST_FROM_OUTSIDE")))[0], "x y");
  EXPECT_EQ(sync(wire_main_get_env(u8("KR_TEST_NEVER_SET")))[0], "");

  ::setenv("KR_STANDIN_BUILDIN", "hide-security-settings=Y;allow-d3d-render=N;bad;=x", 1);
  standin_reset();
  ::unsetenv("KR_STANDIN_BUILDIN");
  EXPECT_EQ(sync(wire_main_get_buildin_option(u8("hide-security-settings")))[0], "Y");
  EXPECT_EQ(sync(wire_main_get_buildin_option(u8("allow-d3d-render")))[0], "N");
  EXPECT_EQ(sync(wire_main_get_buildin_option(u8("bad")))[0], "");
  standin_reset();
  EXPECT_EQ(sync(wire_main_get_buildin_option(u8("hide-security-settings")))[0], "");
}

TEST_F(CoreTest, Translation) {
  struct Row {
    const char* name;
    const char* locale;
    const char* lang_option;
    const char* want;
  } rows[] = {
      {"Cancel", "en_US", "", "Cancel"},
      {"Some phrase nobody knows", "en_US", "", "Some phrase nobody knows"},
      {"powered_by_me", "en_US", "", "Powered by Kestrune"},
      {"Cancel", "de_DE", "", "Abbrechen"},
      {"Some phrase nobody knows", "de_DE", "", "Some phrase nobody knows"},
      {"Cancel", "en_US", "de", "Abbrechen"},         // the "lang" option wins over the locale
      {"Cancel", "de_DE", "default", "Abbrechen"},    // "default" follows the locale
      {"Cancel", "xx", "", "[[Cancel]]"},
      {"powered_by_me", "en_US", "xx", "[[Powered by Kestrune]]"},
      {"", "xx", "", "[[]]"},
      // One braced part fills the text's slot; braces without a closing one stay as they are.
      {"Install {Kestrune} Printer", "en_US", "", "Install Kestrune Printer"},
      {"Install {Kestrune} Printer", "en_US", "xx", "[[Install Kestrune Printer]]"},
      {"Install {Kestrune Printer", "en_US", "", "Install {Kestrune Printer"},
  };
  for (const auto& r : rows) {
    async_value([&](kr_port_t p) { wire_main_set_local_option(p, u8("lang"), u8(r.lang_option)); });
    EXPECT_EQ(sync(wire_translate(u8(r.name), u8(r.locale)))[0], r.want) << r.name << " " << r.locale;
  }
}

TEST_F(CoreTest, GlobalEventsReachTheirStreamsAndClosedPortsAreDropped) {
  const kr_port_t main = next_port(), cm = next_port(), ft1 = next_port(), ft2 = next_port();
  wire_start_global_event_stream(main, u8("main"));
  wire_start_global_event_stream(cm, u8("cm"));
  wire_start_global_event_stream(ft1, u8("file transfer"));
  wire_start_global_event_stream(ft2, u8("file transfer"));
  // The streams are registered on the worker; a call behind them is answered after.
  async_value([](kr_port_t p) { wire_main_get_api_server(p); });

  EXPECT_EQ(standin_emit_global("file transfer", R"({"name":"x"})"), 2);
  EXPECT_EQ(standin_emit_global("*", R"({"name":"all"})"), 4);
  async_value([](kr_port_t p) { wire_main_change_theme(p, u8("dark")); });
  async_value([](kr_port_t p) { wire_main_change_language(p, u8("de")); });

  const Json x = Json::array({0, R"({"name":"x"})"});
  const Json all = Json::array({0, R"({"name":"all"})"});
  const Json theme = Json::array({0, R"({"name":"theme","dark":"dark"})"});
  const Json lang = Json::array({0, R"({"name":"language","lang":"de"})"});
  EXPECT_EQ(box().wait(main, 1), (std::vector<Json>{all}));
  EXPECT_EQ(box().wait(cm, 3), (std::vector<Json>{all, theme, lang}));
  EXPECT_EQ(box().wait(ft1, 4), (std::vector<Json>{x, all, theme, lang}));
  EXPECT_EQ(box().wait(ft2, 4), (std::vector<Json>{x, all, theme, lang}));

  // A window that went away: its port refuses the post and the core forgets the stream.
  box().close(ft1);
  EXPECT_EQ(standin_emit_global("file transfer", R"({"name":"y"})"), 1);
  EXPECT_EQ(stats()["global_streams"], Json::array({"main", "cm", "file transfer"}));

  EXPECT_EQ(standin_end_stream("cm"), 1);
  EXPECT_EQ(box().wait(cm, 4).back(), Json::array({2}));
  EXPECT_EQ(standin_emit_global("cm", R"({"name":"z"})"), 0);
}

// Remote windows open their streams as "remote,<window id>": the bare kind reaches every
// one of them (the plugins' descriptions go out so), the full type only its own.
TEST_F(CoreTest, RemoteKindReachesEveryRemoteWindow) {
  const kr_port_t r2 = next_port(), r3 = next_port(), other = next_port();
  wire_start_global_event_stream(r2, u8("remote,2"));
  wire_start_global_event_stream(r3, u8("remote,3"));
  wire_start_global_event_stream(other, u8("remoteish"));
  async_value([](kr_port_t p) { wire_main_get_api_server(p); });

  EXPECT_EQ(standin_emit_global("remote", R"({"name":"a"})"), 2);
  EXPECT_EQ(standin_emit_global("remote,3", R"({"name":"b"})"), 1);
  EXPECT_EQ(standin_emit_global("remote,", R"({"name":"c"})"), 0);
  EXPECT_EQ(box().wait(r2, 1), (std::vector<Json>{Json::array({0, R"({"name":"a"})"})}));
  EXPECT_EQ(box().wait(r3, 2),
            (std::vector<Json>{Json::array({0, R"({"name":"a"})"}), Json::array({0, R"({"name":"b"})"})}));
  EXPECT_EQ(standin_emit_global("remoteish", R"({"name":"d"})"), 1);
}

TEST_F(CoreTest, SessionStreamCarriesEventsAndEndsOnClose) {
  const std::string id = "12345678-9abc-4def-8123-456789abcdef";
  sync(wire_session_add_sync(uuid(id), u8("111"), false, false, false, false, false, u8(""), false, u8(""),
                             false, nullptr));
  const kr_port_t s = next_port();
  wire_session_start(s, uuid(id), u8("111"));
  async_value([](kr_port_t p) { wire_main_get_api_server(p); });
  EXPECT_EQ(standin_emit_session(id.c_str(), R"({"name":"msgbox"})"), 1);
  EXPECT_EQ(standin_emit_session("not-a-session", R"({"name":"msgbox"})"), 0);
  EXPECT_EQ(session_get_rgba(id.c_str(), 0), nullptr);
  async_value([&](kr_port_t p) { wire_session_close(p, uuid(id)); });
  // The simulated peer posts its own events too; ours is among them, and the stream ends
  // with "close" and the end-of-stream action.
  std::vector<Json> items;
  for (int i = 0; i < 200; ++i) {
    items = box().wait(s, 1);
    if (!items.empty() && items.back() == Json::array({2})) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(items.size(), 3u);
  EXPECT_NE(std::find(items.begin(), items.end(), Json::parse(R"([0,[0,"{\"name\":\"msgbox\"}"]])")), items.end());
  EXPECT_EQ(items[items.size() - 2], Json::parse(R"([0,[0,"close"]])"));
  EXPECT_EQ(items.back(), Json::array({2}));
}

// The stores persist in KR_STANDIN_DIR: a second process sees what the first one wrote.
TEST(CorePersistence, StoresOutliveTheProcess) {
  const auto dir = std::filesystem::temp_directory_path() / ("standin-persist-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto run = [&](const char* filter) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("KR_STANDIN_DIR", dir.c_str(), 1);
      const std::string self = "/proc/self/exe";
      const std::string f = std::string("--gtest_filter=") + filter;
      ::execl(self.c_str(), self.c_str(), f.c_str(), "--gtest_also_run_disabled_tests", nullptr);
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(run("CorePersistenceChild.DISABLED_Write"), 0);
  ASSERT_TRUE(std::filesystem::exists(dir / "standin.json"));
  // It holds passwords: nobody else may read it.
  EXPECT_EQ(std::filesystem::status(dir / "standin.json").permissions() &
                (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
  EXPECT_EQ(run("CorePersistenceChild.DISABLED_Read"), 0);
  std::filesystem::remove_all(dir);
}

TEST(CorePersistenceChild, DISABLED_Write) {
  store_post_message_fn(&PostBox::post);
  wire_main_set_option(1, u8("kept"), u8("yes"));
  PostBox::get().wait(1);
  sync(wire_main_set_peer_ui_option_sync(u8("99"), u8("k"), u8("v")));
}

TEST(CorePersistenceChild, DISABLED_Read) {
  EXPECT_EQ(sync(wire_main_get_option_sync(u8("kept")))[0], "yes");
  EXPECT_EQ(sync(wire_main_get_peer_ui_option_sync(u8("99"), u8("k")))[0], "v");
}

TEST(CoreDefaults, FreshTemporaryFolderPerProcess) {
  const Json s = stats();
  const std::string dir = s["dir"];
  EXPECT_NE(dir.find("kestrune-standin-"), std::string::npos) << dir;
  EXPECT_TRUE(std::filesystem::is_directory(dir));
}

}  // namespace

namespace {

// A long-running host keeps calling; the journal keeps the latest calls only.
TEST_F(CoreTest, JournalKeepsTheLatestCallsWithinItsBound) {
  for (int i = 0; i < 50010; ++i) sync(wire_get_local_ui_option(u8(std::to_string(i))));
  const Json j = take_journal();
  ASSERT_EQ(j.size(), 50000u);
  EXPECT_EQ(j.front()["args"][0], "10");
  EXPECT_EQ(j.back()["args"][0], "50009");
  EXPECT_EQ(stats()["journal_dropped"], 10);
}

}  // namespace

namespace {

// The events of a global stream port, decoded.
std::vector<Json> events(const std::vector<Json>& msgs) {
  std::vector<Json> out;
  for (const auto& m : msgs)
    if (m.size() > 1 && m[1].is_string()) out.push_back(Json::parse(m[1].get<std::string>()));
  return out;
}

}  // namespace

// A process that does not handle links (the connection manager) hands them to the main
// window's process over the link socket; they arrive on its "main" streams only.
TEST_F(CoreTest, LinksReachTheMainWindowsProcess) {
  char dir[] = "/tmp/kr-links-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/url";
  ::setenv("KR_STANDIN_URL_SOCKET", path.c_str(), 1);
  const kr_port_t main = next_port(), cm = next_port();
  wire_start_global_event_stream(main, u8("main"));
  wire_start_global_event_stream(cm, u8("cm"));
  async_value([](kr_port_t p) { wire_main_start_ipc_url_server(p); });
  async_value([](kr_port_t p) { wire_main_start_ipc_url_server(p); });  // once per process
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u) << "the socket is open to other users";

  const std::string link = "kestrune://connect/123?password=x";
  async_value([&](kr_port_t p) { wire_send_url_scheme(p, u8(link)); });
  auto got = events(box().wait(main, 1));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], Json::parse(R"({"name":"on_url_scheme_received","url":"kestrune://connect/123?password=x"})"));
  // A text that is not one line never arrives; the next one does.
  async_value([](kr_port_t p) { wire_send_url_scheme(p, u8("kestrune://a\nkestrune://b")); });
  async_value([](kr_port_t p) { wire_send_url_scheme(p, u8("close")); });
  got = events(box().wait(main, 2));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1]["url"], "close");
  EXPECT_TRUE(events(box().wait(cm, 0)).empty());
  ::unsetenv("KR_STANDIN_URL_SOCKET");
  ::unlink(path.c_str());
  ::rmdir(dir);
}
