// Facts, flags, identity and its jobs, and the calls answered by global events.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "standin_support.h"

using namespace standin_test;

namespace {

// The variables are set and read within one test, so the core has to look at the environment on
// each call; a value kept from the first call would fail here. The name is unset first so that one
// inherited from the shell cannot decide the result, and unset again because the environment is
// shared by all tests in the process.
TEST_F(CoreTest, FactsOfTheBuildAndMachine) {
  ::unsetenv("KR_STANDIN_APP_NAME");
  EXPECT_EQ(sync(wire_main_get_app_name_sync())[0], "Kestrune");
  EXPECT_EQ(sync(wire_main_uri_prefix_sync())[0], "kestrune://");
  ::setenv("KR_STANDIN_APP_NAME", "Tidewell", 1);
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_get_app_name(p); }), "Tidewell");
  EXPECT_EQ(sync(wire_main_uri_prefix_sync())[0], "tidewell://");
  ::unsetenv("KR_STANDIN_APP_NAME");

  // The payload is itself JSON text, so it is taken out as a string and parsed a second time.
  const Json langs = Json::parse(async_value([](kr_port_t p) { wire_main_get_langs(p); }).get<std::string>());
  EXPECT_EQ(langs, Json::parse(R"([["en","English"],["de","Deutsch"],["xx","Pseudo"]])"));
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_get_home_dir(p); }), std::getenv("HOME"));

  ::setenv("KR_STANDIN_DISPLAYS", "1280x720,800x600", 1);
  // Displays are laid out from left to right in the order listed: the second starts at x 1280, the
  // width of the first, and both have y 0. Json is an ordered type, so the comparison also
  // requires the keys in the order x, y, w, h.
  EXPECT_EQ(Json::parse(sync(wire_main_get_displays())[0].get<std::string>()),
            Json::parse(R"([{"x":0,"y":0,"w":1280,"h":720},{"x":1280,"y":0,"w":800,"h":600}])"));
  ::unsetenv("KR_STANDIN_DISPLAYS");
  EXPECT_EQ(Json::parse(sync(wire_main_get_displays())[0].get<std::string>()),
            Json::parse(R"([{"x":0,"y":0,"w":1920,"h":1080}])"));
  EXPECT_EQ(sync(wire_main_has_gpu_texture_render())[0], false);
  // This core has no keyboard capture of its own: keys taken by the windows (source 2) are
  // the default; source 1 stays selectable.
  EXPECT_EQ(sync(wire_main_get_input_source())[0], "Input source 2");
  async_value([](kr_port_t p) {
    wire_main_set_input_source(p, uuid("6f1c1d2e-0000-4000-8000-000000000001"), u8("Input source 1"));
  });
  EXPECT_EQ(sync(wire_main_get_input_source())[0], "Input source 1");
  // A reset in the middle of the test shows that the chosen input source is part of the state it
  // clears.
  standin_reset();
  EXPECT_EQ(sync(wire_main_get_input_source())[0], "Input source 2");
  EXPECT_EQ(Json::parse(sync(wire_main_supported_input_source())[0].get<std::string>()).size(), 2u);
  // Keys count up from 1. The numbers are exact, so another key taken between the reset above and
  // this line would shift both.
  EXPECT_EQ(sync(wire_get_next_texture_key())[0], 1);
  EXPECT_EQ(sync(wire_get_next_texture_key())[0], 2);
}

// The ID without its relay marker; any other ID as it is (never empty for an ID).
TEST_F(CoreTest, HandleRelayId) {
  // Only a marker at the very end is cut, with either slash; "\\r" is a backslash and the letter
  // r, not a carriage return. In "abc/r/x" the marker is in the middle and stays, and "/r" alone
  // stays because cutting it would leave nothing.
  const std::pair<const char*, const char*> rows[] = {
      {"123456789", "123456789"}, {"123456789/r", "123456789"}, {"123456789\\r", "123456789"},
      {"abc/r/x", "abc/r/x"},     {"/r", "/r"},                 {"", ""}};
  for (const auto& [id, want] : rows)
    EXPECT_EQ(async_value([id = id](kr_port_t p) { wire_main_handle_relay_id(p, u8(id)); }), want) << id;
}

TEST_F(CoreTest, VersionToNumber) {
  // The number is major * 1000000 + minor * 1000 + patch, so "1.4.6" gives 1004006. A missing part
  // counts as 0 ("2.10" gives 2010000), letters after the digits of a part are dropped ("45b"
  // counts as 45), and a part without digits counts as 0.
  struct Row {
    const char* v;
    int64_t n;
  } rows[] = {{"1.4.6", 1004006}, {"0.0.0-standin", 0}, {"2.10", 2010000}, {"", 0}, {"x.y", 0}, {"12.3.45b", 12003045}};
  for (const auto& r : rows) {
    const Json got = sync(wire_version_to_number(u8(r.v)))[0];
    // to_json gives a 32-bit integer as a plain number but wraps a 64-bit one as {"i64": n}. Both
    // are accepted, so the test does not depend on the width the core answers with.
    const int64_t n = got.is_object() ? got["i64"].get<int64_t>() : got.get<int64_t>();
    EXPECT_EQ(n, r.n) << r.v;
  }
}

TEST_F(CoreTest, ClientBuildFlagsAndHideCmComeFromTheEnvironment) {
  ::setenv("KR_STANDIN_FLAGS", "custom_client,disable_ab,outgoing_only", 1);
  ::setenv("KR_STANDIN_HIDE_CM", "true", 1);
  // Three of these flags are in the list set above and four are not. The false rows matter as much
  // as the true ones: they catch a core that turns on every flag as soon as the variable exists.
  struct Row {
    WireSyncReturn (*call)();
    bool want;
  } rows[] = {{wire_is_custom_client, true},     {wire_is_disable_ab, true},       {wire_is_outgoing_only, true},
              {wire_is_incoming_only, false},    {wire_is_disable_account, false}, {wire_is_disable_group_panel, false},
              {wire_is_disable_settings, false}};
  for (const auto& r : rows) EXPECT_EQ(sync(r.call())[0], r.want);
  EXPECT_EQ(async_value([](kr_port_t p) { wire_cm_get_config(p, u8("hide_cm")); }), "true");
  ::unsetenv("KR_STANDIN_FLAGS");
  ::unsetenv("KR_STANDIN_HIDE_CM");
  // No reset comes between, so the flags must follow the environment at once when the variable
  // goes.
  EXPECT_EQ(sync(wire_is_custom_client())[0], false);
  EXPECT_EQ(async_value([](kr_port_t p) { wire_cm_get_config(p, u8("hide_cm")); }), "");
}

TEST_F(CoreTest, IdentityIsKeptAndThePasswordRenewed) {
  const std::string id = async_value([](kr_port_t p) { wire_main_get_my_id(p); });
  // This has to stop the test on failure, because the next line reads the first character.
  ASSERT_EQ(id.size(), 9u);
  EXPECT_NE(id[0], '0');
  EXPECT_TRUE(std::all_of(id.begin(), id.end(), ::isdigit));
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_get_my_id(p); }), id);

  const std::string pw = async_value([](kr_port_t p) { wire_main_get_temporary_password(p); });
  EXPECT_EQ(pw.size(), 6u);
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_get_temporary_password(p); }), pw);
  // async_value returns only after a reply has come or the wait has run out, so the read below
  // normally sees the renewed password and not the old one.
  async_value([](kr_port_t p) { wire_main_update_temporary_password(p); });
  const std::string pw2 = async_value([](kr_port_t p) { wire_main_get_temporary_password(p); });
  EXPECT_EQ(pw2.size(), 6u);
  EXPECT_NE(pw2, pw);  // 32^6 choices: a repeat is not a concern

  async_value([](kr_port_t p) { wire_main_set_permanent_password(p, u8("s3cret!")); });
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_get_permanent_password(p); }), "s3cret!");
  EXPECT_EQ(sync(wire_main_set_unlock_pin(u8("1234")))[0], "");
  EXPECT_EQ(sync(wire_main_get_unlock_pin())[0], "1234");
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_check_super_user_permission(p); }), true);
}

// Connecting for a moment after start, then ready, unless a test set the status.
TEST_F(CoreTest, ConnectStatusOverTime) {
  auto status = [this] { return Json::parse(async_value([](kr_port_t p) { wire_main_get_connect_status(p); }).get<std::string>()); };
  // This relies on being read soon after the reset in SetUp, while the status is still 0. Slow
  // work placed before it could let the status turn to 1 first.
  EXPECT_EQ(status(), Json::parse(R"({"status_num":0,"video_conn_count":0})"));
  // Polls for at least 5 seconds (100 rounds of 50 ms) before giving up; the check below then
  // reports the status that was reached.
  for (int i = 0; i < 100 && status()["status_num"] == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(status(), Json::parse(R"({"status_num":1,"video_conn_count":0})"));
  EXPECT_EQ(command("connect-status -1 2"), "ok");
  EXPECT_EQ(status(), Json::parse(R"({"status_num":-1,"video_conn_count":2})"));
  // The count of video connections may be left out, so only the status is checked here.
  EXPECT_EQ(command("connect-status 2"), "ok");
  EXPECT_EQ(status()["status_num"], 2);
  // "auto" hands the status back to the passing of time. The connecting phase is already over by
  // now, so the answer is 1 straight away and not 0.
  EXPECT_EQ(command("connect-status auto 0"), "ok");
  EXPECT_EQ(status(), Json::parse(R"({"status_num":1,"video_conn_count":0})"));
  EXPECT_EQ(command("connect-status x"), "error: connect-status <n|auto> [video connections]");
}

// The home page's other questions: the error text, the last ID connected, the relay
// marker, starting the service and the permissions behind the help cards.
TEST_F(CoreTest, HomePageAnswers) {
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_get_error(p); }), "");
  // Everything after the command word is the text, spaces included.
  EXPECT_EQ(command("system-error disk is full"), "ok");
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_get_error(p); }), "disk is full");
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_get_last_remote_id(p); }), "");
  // Adding a session is enough to make its peer the last ID; no login is needed.
  sync(wire_session_add_sync(uuid("6f1c0e52-9b7a-4c36-8d1e-3a5f2b7c9d01"), u8("123456789"), false, false, false,
                             false, false, u8(""), false, u8(""), false, nullptr));
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_get_last_remote_id(p); }), "123456789");
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_handle_relay_id(p, u8("123456789/r")); }), "123456789");
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_handle_relay_id(p, u8("123456789")); }), "123456789");

  // Starting the service clears this option, so it is set to "Y" first to make the change visible.
  async_value([](kr_port_t p) { wire_main_set_option(p, u8("stop-service"), u8("Y")); });
  async_value([](kr_port_t p) { wire_main_start_service(p); });
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_get_option(p, u8("stop-service")); }), "");

  EXPECT_EQ(sync(wire_main_is_can_screen_recording(false))[0], true);
  EXPECT_EQ(sync(wire_main_is_installed())[0], false);
  // In the "ask" state a plain query (false) answers no, and a query that may prompt (true) turns
  // the answer into a lasting yes. The order of the three calls below therefore matters. With "N",
  // as for input further down, even a prompting query stays refused.
  EXPECT_EQ(command("permission screen ask"), "ok");
  EXPECT_EQ(sync(wire_main_is_can_screen_recording(false))[0], false);
  EXPECT_EQ(sync(wire_main_is_can_screen_recording(true))[0], true);  // the user said yes
  EXPECT_EQ(sync(wire_main_is_can_screen_recording(false))[0], true);
  EXPECT_EQ(command("permission input N"), "ok");
  EXPECT_EQ(sync(wire_main_is_can_input_monitoring(true))[0], false);
  EXPECT_EQ(command("permission camera Y"), "error: permission <screen|accessibility|input|daemon|installed> <Y|N|ask>");

  // The right password with the remember flag is remembered for the peer, in every session.
  const char* first = "6f1c0e52-9b7a-4c36-8d1e-3a5f2b7c9d02";
  const char* second = "6f1c0e52-9b7a-4c36-8d1e-3a5f2b7c9d03";
  // Both sessions belong to the same peer, which lets the checks below tell a choice kept per peer
  // from one kept per session.
  for (const char* sid : {first, second})
    sync(wire_session_add_sync(uuid(sid), u8("333333333"), false, false, false, false, false, u8(""), false, u8(""),
                               false, nullptr));
  auto remembered = [this](const char* sid) {
    return async_value([&](kr_port_t p) { wire_session_get_remember(p, uuid(sid)); });
  };
  EXPECT_EQ(remembered(first), false);
  // The remember flag is true in this login and in the next one, so the password alone decides
  // whether anything is remembered.
  async_value([&](kr_port_t p) { wire_session_login(p, uuid(first), u8(""), u8(""), u8("wrong"), true); });
  EXPECT_EQ(remembered(first), false);
  async_value([&](kr_port_t p) { wire_session_login(p, uuid(first), u8(""), u8(""), u8("demo"), true); });
  EXPECT_EQ(remembered(first), true);
  EXPECT_EQ(remembered(second), true);
  // An unknown session answers null, which is distinct from the false of a known session with
  // nothing remembered.
  EXPECT_EQ(remembered("6f1c0e52-9b7a-4c36-8d1e-3a5f2b7c9d09"), nullptr);  // never added
}

// main_change_id, then main_get_async_status every 100 ms while it answers " ".
TEST_F(CoreTest, ChangeIdRunsAJobThatIsPolled) {
  // An ID may start with a letter or be all digits, but "1bad", a digit followed by letters, is
  // refused. The last row must stay a valid one, because the check after the loop expects its ID
  // to be the one in force.
  struct Row {
    const char* id;
    const char* final_status;
  } rows[] = {{"kestrel_01", ""}, {"1bad", "Invalid ID"}, {"123456789", ""}};
  for (const auto& r : rows) {
    async_value([&](kr_port_t p) { wire_main_change_id(p, u8(r.id)); });
    Json status = async_value([](kr_port_t p) { wire_main_get_async_status(p); });
    // From the second row on this also shows that starting a job replaces the final status left by
    // the job before it.
    EXPECT_EQ(status, " ") << r.id;  // the job takes a while
    // Allows at least 20 seconds (200 rounds of 100 ms) for the job to end.
    for (int i = 0; i < 200 && status == " "; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      status = async_value([](kr_port_t p) { wire_main_get_async_status(p); });
    }
    EXPECT_EQ(status, r.final_status) << r.id;
  }
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_get_my_id(p); }), "123456789");
}

TEST_F(CoreTest, AnswersThatArriveAsGlobalEvents) {
  const kr_port_t main = next_port(), cm = next_port(), remote = next_port();
  wire_start_global_event_stream(main, u8("main"));
  wire_start_global_event_stream(cm, u8("cm"));
  wire_start_global_event_stream(remote, u8("remote"));
  ::setenv("KR_STANDIN_UPDATE_URL", "https://example.invalid/update", 1);
  // The calls from here on get throwaway reply ports that nobody reads; what counts is the events
  // on the three streams.
  wire_main_get_software_update_url(next_port());
  wire_main_load_recent_peers(next_port());
  wire_query_onlines(next_port(), strings({"1", "2"}));
  wire_plugin_list_reload(next_port());
  wire_plugin_sync_ui(next_port(), u8("remote"));
  // The streams are open once an answer came back.
  async_value([](kr_port_t p) { wire_main_get_api_server(p); });
  standin_cm_add_client(R"({"id":3,"name":"carol","peer_id":"333"})");
  wire_cm_close_connection(next_port(), 3);

  // Each message is [code, text] and the event is JSON inside the text, so element 1 is parsed.
  auto names = [](const std::vector<Json>& msgs) {
    std::vector<Json> out;
    for (const auto& m : msgs) out.push_back(Json::parse(m[1].get<std::string>()));
    return out;
  };
  // wait returns everything the port holds once four messages are there, so the size check below
  // also notices a surplus one that has already arrived.
  const auto at_main = names(box().wait(main, 4));
  ASSERT_EQ(at_main.size(), 4u);
  // The update answer comes 50 ms later, after the others.
  EXPECT_EQ(at_main[0], Json::parse(R"({"name":"load_recent_peers","peers":""})"));
  EXPECT_EQ(at_main[1], Json::parse(R"({"name":"callback_query_onlines","onlines":"1,2","offlines":""})"));
  EXPECT_EQ(at_main[2], Json::parse(R"({"name":"plugin_manager","plugin_list":"[]"})"));
  // The address comes from the environment variable, which stays set until this late event has
  // been seen.
  EXPECT_EQ(at_main[3], Json::parse(R"({"name":"check_software_update_finish","url":"https://example.invalid/update"})"));
  EXPECT_EQ(names(box().wait(remote, 1)), std::vector<Json>{Json::parse(R"({"name":"plugin_reload"})")});
  const auto at_cm = names(box().wait(cm, 2));
  ASSERT_EQ(at_cm.size(), 2u);
  EXPECT_EQ(at_cm[0]["name"], "add_connection");
  // The values are strings, even the id and the flag. "close" is "true" when the call closes the
  // connection; the cm-remove command in a later test gives "false".
  EXPECT_EQ(at_cm[1], Json::parse(R"({"name":"on_client_remove","id":"3","close":"true"})"));
  ::unsetenv("KR_STANDIN_UPDATE_URL");
}

}  // namespace

namespace {

TEST_F(CoreTest, ConnectionManagerClientsAndPeerListsFromOutside) {
  const kr_port_t cm = next_port(), main = next_port();
  wire_start_global_event_stream(cm, u8("cm"));
  wire_start_global_event_stream(main, u8("main"));
  // The answer is not used. Waiting for it makes sure both streams are open before the first event
  // is sent.
  async_value([](kr_port_t p) { wire_main_get_api_server(p); });

  EXPECT_EQ(standin_cm_add_client(R"({"id":7,"name":"alice","peer_id":"123"})"), 0);
  // A client must be a JSON object; an array is refused with -1.
  EXPECT_EQ(standin_cm_add_client("[1]"), -1);
  // The raw text is compared, so key order and spacing count. The client is JSON text inside the
  // event's JSON, hence the escaped quotes.
  EXPECT_EQ(box().wait(cm, 1)[0][1], R"({"name":"add_connection","client":"{\"id\":7,\"name\":\"alice\",\"peer_id\":\"123\"}"})");
  EXPECT_EQ(async_value([](kr_port_t p) { wire_cm_get_clients_length(p); }), 1);
  EXPECT_EQ(async_value([](kr_port_t p) { wire_cm_check_clients_length(p, 1); }), nullptr);
  // A mismatch is an ordinary answer with a text, not a failed call: async_value checks for code 0
  // here too.
  EXPECT_EQ(async_value([](kr_port_t p) { wire_cm_check_clients_length(p, 2); }), "clients not match!");
  async_value([](kr_port_t p) { wire_cm_close_connection(p, 7); });
  EXPECT_EQ(async_value([](kr_port_t p) { wire_cm_get_clients_length(p); }), 0);

  EXPECT_EQ(command(R"(peers fav [{"id":"123"}])"), "ok");
  EXPECT_EQ(command("peers nope []"), "error: peers <recent|fav|lan> <json list>");
  // The reply goes to its own port and the list set by the command arrives as an event on the main
  // stream.
  wire_main_load_fav_peers(next_port());
  EXPECT_EQ(box().wait(main, 1)[0][1], R"({"name":"load_fav_peers","peers":"[{\"id\":\"123\"}]"})");
}

}  // namespace

namespace {

// What the connection manager's commands and calls send to the "cm" stream, and what the
// clients' state reads after each.
TEST_F(CoreTest, ConnectionManagerCommandsAndCalls) {
  const kr_port_t cm = next_port();
  wire_start_global_event_stream(cm, u8("cm"));
  async_value([](kr_port_t p) { wire_main_get_api_server(p); });
  const std::string alice = R"({"id":7,"authorized":false,"peer_id":"123","keyboard":true,"disconnected":false,)"
                            R"("in_voice_call":false,"incoming_voice_call":false})";
  ASSERT_EQ(command("cm-add " + alice), "ok");
  auto state = [&] {
    return Json::parse(async_value([](kr_port_t p) { wire_cm_get_clients_state(p); }).get<std::string>());
  };
  // The rows build on each other: each line acts on client 7 as the rows before it left it, so
  // they cannot be reordered freely.
  struct Row {
    std::string line;
    std::string event;  // the last event on the stream, "" for none
    std::string member;
    Json value;  // of client 7 afterwards (null: gone)
  } rows[] = {
      {"cm-auth 7", "add_connection", "authorized", true},
      {"cm-chat 7 hello there", R"({"name":"chat_server_mode","id":"7","text":"hello there"})", "", nullptr},
      {"cm-voice 7 incoming", R"({"name":"on_voice_call_incoming"})", "incoming_voice_call", true},
      {"cm-voice 7 started", R"({"name":"on_voice_call_started"})", "in_voice_call", true},
      {"cm-voice 7 closed", R"({"name":"on_voice_call_closed"})", "in_voice_call", false},
      {R"(cm-file-log {"rename":{"connId":7,"path":"/a","newName":"b"}})",
       R"({"name":"cm_file_transfer_log","rename":"{\"connId\":7,\"path\":\"/a\",\"newName\":\"b\"}"})", "", nullptr},
      {"cm-remove 7", R"({"name":"on_client_remove","id":"7","close":"false"})", "disconnected", true},
  };
  // Counts the messages expected on the stream so far, starting with the one from cm-add. The rows
  // take it to 2, 3, 5, 7, 9, 10 and 11, as each voice command adds two.
  size_t seen = 1;
  for (const auto& r : rows) {
    const std::string reply = command(r.line);
    EXPECT_EQ(reply.substr(0, 2), "ok") << r.line << ": " << reply;
    // A voice command sends the client's new state before its event.
    seen += r.line.starts_with("cm-voice") ? 2 : 1;
    const auto msgs = box().wait(cm, seen);
    ASSERT_GE(msgs.size(), seen) << r.line;
    const Json last = Json::parse(msgs.back()[1].get<std::string>());
    // An event that starts with a brace is compared as a whole; otherwise it is just a name, and
    // only the name of the last message is compared.
    const Json want = r.event.front() == '{' ? Json::parse(r.event) : Json(r.event);
    EXPECT_EQ(want.is_object() ? last : last["name"], want) << r.line;
    if (!r.member.empty()) {
      // Client 7 is the only one, so it is at index 0. It is still there after cm-remove, marked
      // as disconnected.
      EXPECT_EQ(state()[0][r.member], r.value) << r.line;
    }
  }
  // "Close" of the disconnected client takes it out of the state; refusal removes at once.
  async_value([](kr_port_t p) { wire_cm_remove_disconnected_connection(p, 7); });
  EXPECT_EQ(state(), Json::array());
  ASSERT_EQ(command(R"(cm-add {"id":8,"authorized":false,"keyboard":true})"), "ok");
  async_value([](kr_port_t p) { wire_cm_login_res(p, 8, false); });
  EXPECT_EQ(state(), Json::array());

  // Bad lines say what they want.
  for (const char* bad : {"cm-auth", "cm-auth 99", "cm-auth x7", "cm-voice 7 ringing", "cm-click soon", "cm-file-log [1]",
                          "cm-nope 1"})
    EXPECT_EQ(command(bad).substr(0, 6), "error:") << bad;
}

TEST_F(CoreTest, PermissionSwitchesLogInsClickTimeAndSoundInputs) {
  // Keyboard starts as true and audio as false so that the switches below each ask for a real
  // change.
  ASSERT_EQ(command(R"(cm-add {"id":5,"authorized":false,"keyboard":true,"audio":false})"), "ok");
  auto client = [&] {
    return Json::parse(async_value([](kr_port_t p) { wire_cm_get_clients_state(p); }).get<std::string>())[0];
  };
  async_value([](kr_port_t p) { wire_cm_login_res(p, 5, true); });
  EXPECT_EQ(client()["authorized"], true);
  async_value([](kr_port_t p) { wire_cm_switch_permission(p, 5, u8("keyboard"), false); });
  EXPECT_EQ(client()["keyboard"], false);
  // Scripted to fail once: the failure reaches the caller and the state stays.
  ASSERT_EQ(command(R"(once cm_switch_permission {"error":[1,"peer gone",null]})"), "ok");
  // async_value expects code 0, so a call that is meant to fail needs its own port and a direct
  // look at the code.
  const kr_port_t p = next_port();
  wire_cm_switch_permission(p, 5, u8("audio"), true);
  EXPECT_NE(box().wait(p)[0][0], 0);
  EXPECT_EQ(client()["audio"], false);

  EXPECT_EQ(async_value([](kr_port_t p) { wire_cm_get_click_time(p); })["f64"], 0.0);
  ASSERT_EQ(command("cm-click 1700000000123.5"), "ok");
  // Half a millisecond has an exact binary form at this size, so the doubles can be compared for
  // equality.
  EXPECT_EQ(async_value([](kr_port_t p) { wire_cm_get_click_time(p); })["f64"], 1700000000123.5);

  ::setenv("KR_STANDIN_SOUND_INPUTS", "Mic A,Mic B", 1);
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_get_sound_inputs(p); }), Json::parse(R"(["Mic A","Mic B"])"));
  ::setenv("KR_STANDIN_SOUND_INPUTS", "", 1);
  // A variable that is set but empty means no devices: the list is empty and does not hold one
  // empty name.
  EXPECT_EQ(async_value([](kr_port_t p) { wire_main_get_sound_inputs(p); }), Json::array());
  ::unsetenv("KR_STANDIN_SOUND_INPUTS");
  EXPECT_EQ(sync(wire_main_audio_support_loopback())[0], true);
  ::setenv("KR_STANDIN_LOOPBACK", "0", 1);
  EXPECT_EQ(sync(wire_main_audio_support_loopback())[0], false);
  ::unsetenv("KR_STANDIN_LOOPBACK");
  // The flag selects one of two separate settings, so the device stored under true leaves the one
  // under false empty.
  async_value([](kr_port_t p) { wire_set_voice_call_input_device(p, true, u8("Mic B")); });
  EXPECT_EQ(async_value([](kr_port_t p) { wire_get_voice_call_input_device(p, true); }), "Mic B");
  EXPECT_EQ(async_value([](kr_port_t p) { wire_get_voice_call_input_device(p, false); }), "");
}

}  // namespace
