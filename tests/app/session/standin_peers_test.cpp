// The simulated peers as the core's session hook drives them: a recording sink stands
// where the UI's port would be.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <set>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "frame_painter.h"
#include "kestrune/wire.h"
#include "peer_engine.h"

using namespace standin::peers;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// One entry of the record. `text` is filled for events, `display` for both frame kinds and `gpu`
// for textures; elsewhere they keep their defaults, so a display of -1 marks an item that is not a
// frame.
struct Item {
  enum Kind { Event, Rgba, Texture, End } kind;
  std::string text;
  int display = -1;
  bool gpu = false;
};

// The engine appends through the four overrides while the test thread reads with a cursor. Reading
// removes nothing: `all()` and `count()` still cover items that `next()` has already handed out,
// which the close test relies on.
class RecordingSink : public SessionSink {
 public:
  void event(const std::string& text) override { push({Item::Event, text}); }
  void rgba(int d) override { push({Item::Rgba, "", d}); }
  void texture(int d, bool gpu) override { push({Item::Texture, "", d, gpu}); }
  void end() override { push({Item::End, ""}); }

  // Waits for the next item (wide bound: the machine is loaded).
  Item next(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(m_);
    // The predicate covers an item that arrived before the wait began as well as a spurious
    // wakeup. Throwing on timeout fails the test instead of leaving it hanging.
    if (!cv_.wait_for(lock, timeout, [&] { return read_ < items_.size(); }))
      throw std::runtime_error("no item within the time limit");
    // Handed out as a copy: once the lock is gone, a later push may reallocate the vector and a
    // reference would dangle.
    return items_[read_++];
  }
  // The next session event's name (skipping nothing: the order is part of the check).
  std::string next_event_name() {
    Item i = next();
    if (i.kind != Item::Event) throw std::runtime_error("expected an event, got kind " + std::to_string(i.kind));
    // The closing notice is the bare word `close`, not JSON, so it has to be caught before the
    // parse, which would throw on it.
    if (i.text == "close") return "close";
    return json::parse(i.text).at("name").get<std::string>();
  }
  // For events whose fields matter. It has no case for `close`, so where that may come next use
  // `next_event_name()`.
  json next_event() {
    Item i = next();
    if (i.kind != Item::Event) throw std::runtime_error("expected an event");
    return json::parse(i.text);
  }
  // Drops whatever precedes the frame, and dropped events cannot be read again through `next()`.
  // The time limit restarts with each item, so it bounds the gap between items and not the whole
  // search.
  Item next_frame() {
    for (;;) {
      Item i = next();
      if (i.kind == Item::Rgba || i.kind == Item::Texture) return i;
    }
  }
  size_t count() {
    std::lock_guard lock(m_);
    return items_.size();
  }
  std::vector<Item> all() {
    std::lock_guard lock(m_);
    return items_;
  }

 private:
  void push(Item i) {
    {
      std::lock_guard lock(m_);
      items_.push_back(std::move(i));
    }
    // Notified after the lock is released, so a woken reader does not run straight into a mutex
    // still held here.
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Item> items_;
  // Index of the next unread item, guarded by `m_` like the vector. Since `items_` never shrinks,
  // `read_ <= items_.size()` holds throughout.
  size_t read_ = 0;
};

EngineConfig fast(double fps = 200) {
  EngineConfig c;
  c.fps = fps;
  return c;
}

// Rows are packed without padding, four bytes to a pixel in blue, green, red, alpha order. At
// width 1280 the pixel (600, 500) starts at (500 * 1280 + 600) * 4 = 2562400. Widening `y` first
// keeps the product out of `int`; the caller must keep x and y inside the frame.
const uint8_t* pixel(const uint8_t* frame, int width, int x, int y) {
  return frame + (static_cast<size_t>(y) * width + x) * 4;
}

// Consumes the four events of a successful connection and leaves the cursor on whatever follows.
// Call it right after `start`, before anything else is read, or the names no longer line up.
void skip_connection(RecordingSink& sink) {
  EXPECT_EQ(sink.next_event_name(), "connection_ready");
  EXPECT_EQ(sink.next_event_name(), "peer_info");
  EXPECT_EQ(sink.next_event_name(), "permission");
  EXPECT_EQ(sink.next_event_name(), "msgbox");
}

}  // namespace

TEST(StandinPeers, DefaultPeerConnectsThenSendsRedMarkedFrames) {
  PeerEngine engine(fast());
  auto sink = std::make_shared<RecordingSink>();
  engine.add("s1", "123456789", {});
  engine.start("s1", "123456789", sink);

  json ready = sink->next_event();
  // Compares the whole object, so an added or missing key fails as well as a changed value. Flags
  // are the strings "true" and "false", not JSON booleans.
  EXPECT_EQ(ready, json::parse(R"({"name":"connection_ready","secure":"true","direct":"true","stream_type":""})"));
  json info = sink->next_event();
  EXPECT_EQ(info["name"], "peer_info");
  EXPECT_EQ(info["current_display"], "0");
  // The display list is JSON text inside a JSON string, so it needs a second parse.
  json displays = json::parse(info["displays"].get<std::string>());
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0]["width"], 1280);
  EXPECT_EQ(displays[0]["height"], 720);
  json perm = sink->next_event();
  EXPECT_EQ(perm["name"], "permission");
  EXPECT_EQ(perm["keyboard"], "true");
  json waiting = sink->next_event();
  EXPECT_EQ(waiting["type"], "success");
  EXPECT_EQ(waiting["text"], "Connected, waiting for image...");

  // Uses `next()` and not `next_frame()`, so an extra event between the last message box and the
  // first frame would fail here.
  Item frame = sink->next();
  ASSERT_EQ(frame.kind, Item::Rgba);
  EXPECT_EQ(frame.display, 0);
  ASSERT_EQ(engine.rgba_size("s1", 0), 1280u * 720 * 4);
  const uint8_t* bytes = engine.rgba("s1", 0);
  ASSERT_NE(bytes, nullptr);
  // The four corners of a 16 by 16 square at the top left. The bytes 0, 0, 255, 255 are opaque
  // red; the check at x = 16 below is the first column past the square.
  for (auto [x, y] : {std::pair{0, 0}, {15, 15}, {0, 15}, {15, 0}}) {
    const uint8_t* p = pixel(bytes, 1280, x, y);
    EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{0, 0, 255, 255}))
        << x << "," << y;
  }
  const uint8_t* outside = pixel(bytes, 1280, 16, 0);
  EXPECT_FALSE(outside[0] == 0 && outside[1] == 0 && outside[2] == 255);
  // Copied out because the engine may paint over its buffer once the frame is released, and the
  // comparison below needs the old bytes.
  std::vector<uint8_t> first(bytes, bytes + engine.rgba_size("s1", 0));

  // Held frame: no second notice, the bytes stay as they were.
  std::this_thread::sleep_for(60ms);
  // At 200 frames per second, 60 ms has room for about twelve frames. A count still at 1 shows
  // that the engine waits for `next_rgba` before announcing another.
  EXPECT_EQ(engine.frames_announced("s1"), 1u);
  EXPECT_EQ(std::memcmp(engine.rgba("s1", 0), first.data(), first.size()), 0);

  engine.next_rgba("s1", 0);
  Item second = sink->next();
  ASSERT_EQ(second.kind, Item::Rgba);
  const uint8_t* bytes2 = engine.rgba("s1", 0);
  ASSERT_NE(bytes2, nullptr);
  EXPECT_NE(std::memcmp(bytes2, first.data(), first.size()), 0) << "the bar or the counter moves";
  EXPECT_EQ(pixel(bytes2, 1280, 0, 0)[2], 255);
}

TEST(StandinPeers, MouseDotFollowsTheLastPosition) {
  PeerEngine engine(fast());
  auto sink = std::make_shared<RecordingSink>();
  engine.add("s", "123456789", {});
  engine.start("s", "123456789", sink);
  skip_connection(*sink);
  sink->next_frame();
  // Set while the first frame is still held, so the frame that follows the release is the one that
  // must show the dot.
  engine.mouse("s", 600, 500);
  engine.next_rgba("s", 0);
  sink->next_frame();
  const uint8_t* p = pixel(engine.rgba("s", 0), 1280, 600, 500);
  EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{0, 220, 255}));
}

// A peer paints only what moved into the buffer it lent out last; every frame must still be
// the whole picture: the bar wrapping, the number growing a digit, the dot crossing the bar,
// the number and the edges, going away, and displays smaller than what is drawn on them.
TEST(StandinPeers, FramesPaintedOverTheLastAreTheWholePicture) {
  struct Step {
    uint64_t counter;
    int x, y;
  };
  // Positions are in 1280x720 terms, and the order matters because each frame is painted over the
  // one before. The counter gains a digit at 9 to 10 and 99 to 100; (1282, 722) lies just past the
  // bottom right corner.
  const std::vector<Step> steps = {
      {0, -1, -1}, {1, 600, 500}, {2, 600, 500}, {9, 3, 2},     {10, 40, 30},  {11, 12, 300},
      {99, -3, 719}, {100, 1279, 0}, {101, -1, -1}, {157, 1282, 722}, {158, 8, 20}, {159, 1000, 100}, {1000000, 640, 360}};
  for (auto [w, h] : {std::pair{1280, 720}, {64, 48}, {7, 5}, {1, 1}}) {
    // Two painters, so the full repaint cannot disturb what the incremental one remembers of its
    // last frame.
    FramePainter incremental(w, h, 1), whole(w, h, 1);
    std::vector<uint8_t> lent(incremental.byte_size()), fresh(whole.byte_size());
    // Negative positions pass through unscaled, because integer division would turn -1 * 64 / 1280
    // into 0 and bring an absent dot onto the edge. Others scale down: at 64x48, (600, 500)
    // becomes (30, 33), and (1282, 722) becomes (64, 48), still one past the last column and row.
    for (const Step& s : steps) {
      // The dot's place is given in the 1280x720 display; scaled into smaller ones.
      const int x = s.x < 0 ? s.x : s.x * w / 1280, y = s.y < 0 ? s.y : s.y * h / 720;
      // `lent` must keep its contents from step to step, since `paint_next` builds on them. The
      // very first call has no earlier frame and still has to match a full paint.
      incremental.paint_next(lent.data(), s.counter, x, y);
      whole.paint(fresh.data(), s.counter, x, y);
      // Stops at the first difference, because every later frame would be built on the wrong one.
      ASSERT_EQ(std::memcmp(lent.data(), fresh.data(), fresh.size()), 0)
          << w << "x" << h << " frame " << s.counter << " dot " << x << "," << y;
    }
  }
}

TEST(StandinPeers, TwoDisplayPeerShowsBothWhenSwitchedToAll) {
  PeerEngine engine(fast());
  auto sink = std::make_shared<RecordingSink>();
  engine.add("s", "222222222", {});
  engine.start("s", "222222222", sink);
  sink->next_event();
  json info = sink->next_event();
  json displays = json::parse(info["displays"].get<std::string>());
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[1]["x"], 1280);
  sink->next_event();
  sink->next_event();
  EXPECT_EQ(sink->next_frame().display, 0);
  // The switch comes before the release of the held frame, so the frames that follow can come from
  // both displays.
  engine.switch_display("s", {0, 1});
  engine.next_rgba("s", 0);
  std::set<int> seen;
  // The two displays may announce in either order and one may come twice, hence a set. Each frame
  // is released for its own display, so neither is left held while the other is awaited.
  while (seen.size() < 2) {
    Item f = sink->next_frame();
    seen.insert(f.display);
    engine.next_rgba("s", f.display);
  }
  // Back to one display: the peer confirms it with a switch_display event.
  engine.switch_display("s", {1});
  // Frames announced before the switch took effect may still be queued ahead of the confirmation,
  // so they are released and passed over. The first item that is not such a frame must be the
  // event.
  for (;;) {
    Item i = sink->next();
    if (i.kind == Item::Rgba) {
      engine.next_rgba("s", i.display);
      continue;
    }
    ASSERT_EQ(i.kind, Item::Event);
    json e = json::parse(i.text);
    EXPECT_EQ(e["name"], "switch_display");
    EXPECT_EQ(e["display"], "1");
    EXPECT_EQ(e["x"], "1280");
    break;
  }
}

TEST(StandinPeers, PasswordPeerAsksUntilTheRightPassword) {
  PeerEngine engine(fast());
  auto sink = std::make_shared<RecordingSink>();
  engine.add("s", "333333333", {});
  engine.start("s", "333333333", sink);
  json ask = sink->next_event();
  EXPECT_EQ(ask, json::parse(R"({"name":"msgbox","type":"input-password","title":"Password Required","text":"","link":"","hasRetry":""})"));
  // The peer's password is the fourth argument. The second and third, empty here, carry the system
  // account used by the account peer further down.
  engine.login("s", "", "", "wrong", false);
  json again = sink->next_event();
  EXPECT_EQ(again["type"], "re-input-password");
  engine.login("s", "", "", "demo", false);
  EXPECT_EQ(sink->next_event_name(), "connection_ready");
}

TEST(StandinPeers, PasswordGivenWithTheConnectionSkipsTheQuestion) {
  PeerEngine engine(fast());
  auto sink = std::make_shared<RecordingSink>();
  AddOptions opts;
  opts.password = "demo";
  engine.add("s", "333333333", opts);
  engine.start("s", "333333333", sink);
  // Being first in the queue is the proof: a password box would have been recorded ahead of it.
  EXPECT_EQ(sink->next_event_name(), "connection_ready");
}

// The peers that ask for a code, a system account or the remote user's accept: each asks
// until the right answer comes, then connects.
TEST(StandinPeers, CodeAccountAndAcceptPeers) {
  // One engine serves all three blocks, each with its own session id and its own sink, so their
  // events cannot mix.
  PeerEngine engine(fast());
  {
    auto sink = std::make_shared<RecordingSink>();
    engine.add("c", "666666666", {});
    engine.start("c", "666666666", sink);
    EXPECT_EQ(sink->next_event()["type"], "input-2fa");
    engine.send_2fa("c", "12345");
    json again = sink->next_event();
    EXPECT_EQ(again["type"], "input-2fa");
    // The box type is the same for the first question and for a refusal, so the text is what tells
    // them apart.
    EXPECT_EQ(again["text"], "Wrong 2FA Code");
    engine.send_2fa("c", "123456");
    EXPECT_EQ(sink->next_event_name(), "connection_ready");
  }
  {
    auto sink = std::make_shared<RecordingSink>();
    engine.add("a", "555555555", {});
    engine.start("a", "555555555", sink);
    EXPECT_EQ(sink->next_event()["type"], "session-login");
    engine.login("a", "kr", "wrong", "", false);
    EXPECT_EQ(sink->next_event()["type"], "session-re-login");
    engine.login("a", "kr", "secret", "", true);
    EXPECT_EQ(sink->next_event_name(), "connection_ready");
  }
  {
    auto sink = std::make_shared<RecordingSink>();
    engine.add("w", "777777777", {});
    // Taken before `start`, so the measured span includes the peer's entire wait. Nothing here
    // answers the request: the peer accepts by itself, and only a lower bound is checked because a
    // busy machine may take longer.
    const auto t0 = std::chrono::steady_clock::now();
    engine.start("w", "777777777", sink);
    EXPECT_EQ(sink->next_event()["type"], "wait-remote-accept-nook");
    EXPECT_EQ(sink->next_event_name(), "connection_ready");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
  }
}

TEST(StandinPeers, OfflinePeerReportsConnectionErrorAgainOnReconnect) {
  PeerEngine engine(fast());
  auto sink = std::make_shared<RecordingSink>();
  engine.add("s", "999999999", {});
  engine.start("s", "999999999", sink);
  json box = sink->next_event();
  EXPECT_EQ(box, json::parse(R"({"name":"msgbox","type":"error","title":"Connection Error","text":"Remote desktop is offline","link":"","hasRetry":""})"));
  // The error leaves the session in place, so it can be tried again without another `add`.
  engine.reconnect("s", false);
  EXPECT_EQ(sink->next_event()["title"], "Connection Error");
  engine.close("s");
  EXPECT_EQ(sink->next_event_name(), "close");
  // Closing yields two items in this order: the `close` event, then the end of the stream. This
  // holds even for a session that never got a frame.
  EXPECT_EQ(sink->next().kind, Item::End);
  EXPECT_EQ(engine.frames_announced("s"), 0u);
}

TEST(StandinPeers, CloseEndsTheStreamAndNothingFollows) {
  PeerEngine engine(fast(0));
  auto sink = std::make_shared<RecordingSink>();
  engine.add("s", "123456789", {});
  engine.start("s", "123456789", sink);
  skip_connection(*sink);
  // Each frame is released in turn, so the stream is still flowing when `close` is called.
  for (int i = 0; i < 5; ++i) {
    sink->next_frame();
    engine.next_rgba("s", 0);
  }
  engine.close("s");
  EXPECT_FALSE(engine.has_session("s"));
  // `all()` does not wait, so `close` must have delivered both of its items before it returned.
  auto items = sink->all();
  // Guards the `size() - 2` below, which would wrap around on a shorter list.
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(items[items.size() - 2].text, "close");
  EXPECT_EQ(items.back().kind, Item::End);
  // Calls after close (a late withdrawal, a late release) are accepted and change nothing.
  engine.register_pixelbuffer_texture("s", 0, 0);
  engine.next_rgba("s", 0);
  EXPECT_EQ(engine.rgba_size("s", 0), 0u);
  // Compared with the list taken right after `close`: none of these late calls may add an item.
  EXPECT_EQ(sink->count(), items.size());
}

TEST(StandinPeers, FirstFrameWaitsForTheConfiguredDelay) {
  EngineConfig c = fast();
  c.first_frame_delay_ms = 300;
  PeerEngine engine(c);
  auto sink = std::make_shared<RecordingSink>();
  engine.add("s", "123456789", {});
  // Timed from the start: the peer's wait begins before the test sees its first event.
  auto started = std::chrono::steady_clock::now();
  engine.start("s", "123456789", sink);
  sink->next_event();
  sink->next_frame();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

TEST(StandinPeers, PixelBufferTextureIsDrawnFromTheCoreThread) {
  EngineConfig c = fast();
  c.use_texture_render = true;
  PeerEngine engine(c);
  // Written by the drawing callback and read by the test, so every access takes `m`. It is
  // declared after the engine and therefore destroyed before it, which makes the withdrawal below
  // necessary before the test ends.
  struct Target {
    std::mutex m;
    int frames = 0, width = 0, height = 0, stride = 0;
    uint8_t first_red = 0;
  } target;
  // A lambda without captures converts to a plain function pointer, so the target travels as the
  // `self` argument. `bgra[2]` is the red byte of the top left pixel, which lies inside the red
  // mark.
  kr_pixelbuffer_texture tex{&target, [](void* self, const uint8_t* bgra, int32_t w, int32_t h, int32_t stride) {
                               auto* t = static_cast<Target*>(self);
                               std::lock_guard lock(t->m);
                               ++t->frames;
                               t->width = w, t->height = h, t->stride = stride;
                               t->first_red = bgra[2];
                             }};
  auto sink = std::make_shared<RecordingSink>();
  engine.add("s", "123456789", {});
  // The engine gets the address as an integer and takes no ownership, so `tex` must stay alive
  // until it is withdrawn. Registering before `start` has the target in place for the first frame.
  engine.register_pixelbuffer_texture("s", 0, reinterpret_cast<uintptr_t>(&tex));
  engine.start("s", "123456789", sink);
  skip_connection(*sink);
  Item i = sink->next_frame();
  EXPECT_EQ(i.kind, Item::Texture);
  EXPECT_FALSE(i.gpu);
  // Polls for at most 500 * 10 ms = 5 s. `next_rgba` is not called here, so reaching three frames
  // also shows that texture frames do not wait for a release.
  for (int tries = 0; tries < 500; ++tries) {
    {
      std::lock_guard lock(target.m);
      if (target.frames >= 3) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  engine.register_pixelbuffer_texture("s", 0, 0);  // withdrawn: no call after this returns
  int frames_at_withdrawal;
  {
    std::lock_guard lock(target.m);
    // Read after the withdrawal has returned, so the number is final; the check after `close`
    // compares against it.
    frames_at_withdrawal = target.frames;
    EXPECT_GE(target.frames, 3);
    EXPECT_EQ(target.width, 1280);
    // The stride is in bytes: 1280 * 4 = 5120, meaning no padding between rows.
    EXPECT_EQ(target.stride, 1280 * 4);
    EXPECT_EQ(target.first_red, 255);
  }
  engine.close("s");
  std::lock_guard lock(target.m);
  EXPECT_EQ(target.frames, frames_at_withdrawal);
}

TEST(StandinPeers, ScenarioFileReplacesTheBuiltInPeer) {
  // The process id keeps test processes running at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() /
             ("peers-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
  std::filesystem::create_directories(dir);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the engine is built.
  std::ofstream(dir / "444444444.json") << R"({
    "displays": [{"x": 0, "y": 0, "width": 640, "height": 480, "frame_width": 320, "frame_height": 240}],
    "events": [{"after_ms": 0, "event": {"name": "toast", "text": "hello"}}],
    "platform": "Mac OS"})";
  std::ofstream(dir / "555555555.json") << R"({"displays": "wrong"})";
  EngineConfig c = fast();
  c.scenario_dir = dir.string();
  PeerEngine engine(c);

  EXPECT_EQ(engine.scenario_for("555555555").displays.size(), 1u) << "a bad file falls back";
  EXPECT_TRUE(engine.scenario_for("111").silent);
  // The pair "111" and "1111" pins the boundary: three digits give a silent peer, four do not.
  // Neither has a file, so these are built-in answers.
  EXPECT_FALSE(engine.scenario_for("1111").silent);
  EXPECT_TRUE(engine.scenario_for("999999999").offline_text.has_value());

  auto sink = std::make_shared<RecordingSink>();
  engine.add("s", "444444444", {});
  engine.start("s", "444444444", sink);
  sink->next_event();
  json info = sink->next_event();
  EXPECT_EQ(info["platform"], "Mac OS");
  EXPECT_EQ(json::parse(info["displays"].get<std::string>())[0]["width"], 640);
  sink->next_event();
  sink->next_event();
  // The scripted event comes after the four connection events, even with `after_ms` at 0.
  EXPECT_EQ(sink->next_event()["text"], "hello");
  sink->next_frame();
  // The buffer follows `frame_width` and `frame_height`: 320 * 240 * 4 = 307200 bytes, while the
  // peer information still announces 640 by 480.
  EXPECT_EQ(engine.rgba_size("s", 0), 320u * 240 * 4) << "frames smaller than announced";
  std::filesystem::remove_all(dir);
}

TEST(StandinPeers, ScenarioParsingTable) {
  // An empty object passes, so every field is optional. A field that is present must have the
  // right type and range: the code 123456 fails as a number where "1" passes as text, and a width
  // of 1.5 fails for not being whole.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({})", true},
      {R"({"fps": 30, "first_frame_delay_ms": 100})", true},
      {R"({"password": "x"})", true},
      {R"({"os_username": "u", "os_password": "p", "tfa_code": "1", "wait_accept_ms": 10})", true},
      {R"({"wait_accept_ms": -1})", false},
      {R"({"tfa_code": 123456})", false},
      {R"([])", false},
      {R"({"displays": []})", false},
      {R"({"displays": [{"width": 0}]})", false},
      {R"({"displays": [{"width": 1.5}]})", false},
      {R"({"fps": -1})", false},
      {R"({"events": [{"after_ms": 1}]})", false},
      {R"(not json)", false},
  };
  for (const auto& c : cases) {
    std::string error;
    auto s = parse_scenario("1", c.text, &error);
    EXPECT_EQ(s.has_value(), c.ok) << c.text << " " << error;
    if (!c.ok) {
      // A refusal must come with a reason, whether the text is not JSON at all or has one bad
      // field.
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

TEST(StandinPeers, AddExistedNeedsAKnownConnection) {
  PeerEngine engine(fast());
  // The result is an error text, and an empty string means success. Here no session for the peer
  // has been added yet.
  EXPECT_NE(engine.add_existed("123456789", "s2", {1}, false), "");
  engine.add("s1", "222222222", {});
  // `add` alone makes the connection known; "s1" is never started.
  EXPECT_EQ(engine.add_existed("222222222", "s2", {1}, false), "");
  EXPECT_NE(engine.add_existed("222222222", "s2", {1}, false), "") << "same session id twice";
  auto sink = std::make_shared<RecordingSink>();
  // The optional last argument picks the displays to open with, which the peer information
  // reflects as `current_display` "1" instead of the usual "0".
  engine.start("s2", "222222222", sink, std::vector<int32_t>{1});
  sink->next_event();
  EXPECT_EQ(sink->next_event()["current_display"], "1");
}

TEST(StandinPeers, ChangingPeerReportsScaledDisplaysThenItsStateChanges) {
  PeerEngine engine(fast(20));
  auto sink = std::make_shared<RecordingSink>();
  engine.add("c", "444444444", {});
  engine.start("c", "444444444", sink);
  EXPECT_EQ(sink->next_event_name(), "connection_ready");
  json info = sink->next_event();
  EXPECT_EQ(info["platform"], "Windows");
  json displays = json::parse(info["displays"].get<std::string>());
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0]["scaled_width"], 1280);
  EXPECT_EQ(displays[1]["x"], 1920);
  // Coordinates may be negative: the second display sits to the right of the first and starts 300
  // above it.
  EXPECT_EQ(displays[1]["y"], -300);
  EXPECT_EQ(displays[1]["original_width"], 1280);
  EXPECT_EQ(json::parse(info["resolutions"].get<std::string>()).size(), 2u);
  EXPECT_EQ(sink->next_event_name(), "permission");
  EXPECT_EQ(sink->next_event_name(), "msgbox");
  // The scripted changes, in their order, between the frames.
  std::vector<std::string> names;
  // Frames have to be released as they come, or the stream would stay on a held one. They do not
  // count towards the seven names, so their timing cannot upset the order check.
  while (names.size() < 7) {
    Item i = sink->next();
    if (i.kind == Item::Rgba) engine.next_rgba("c", i.display);
    if (i.kind == Item::Event) names.push_back(json::parse(i.text)["name"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"update_quality_status", "fingerprint", "clipboard", "record_status",
                                             "permission", "permission", "record_status"}));
  engine.close("c");
}

TEST(StandinPeers, SessionsAreCountedByPeerAndKind) {
  PeerEngine engine(fast());
  AddOptions files;
  files.is_file_transfer = true;
  engine.add("a", "123456789", {});
  engine.add("b", "123456789", {});
  engine.add("f", "123456789", files);
  engine.add("o", "987654321", {});
  // Kind 0 is a plain session and kind 1 a file transfer. The session of the other peer must not
  // show up, and a kind nobody opened gives 0, not an error.
  EXPECT_EQ(engine.sessions_count("123456789", 0), 2u);
  EXPECT_EQ(engine.sessions_count("123456789", 1), 1u);
  EXPECT_EQ(engine.sessions_count("123456789", 5), 0u);
  // Closing works on a session that was added but never started, and takes just that one out of
  // the count: "a" remains, so 2 becomes 1.
  engine.close("b", false);
  EXPECT_EQ(engine.sessions_count("123456789", 0), 1u);
}
