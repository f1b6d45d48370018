/*
 * Runs IPC connections over local sockets and checks what a receive reports for whole, broken,
 * partial and late frames, what a send puts on the wire, and which endpoints a client refuses.
 * Most tests use a Pair, where p.peer is the raw far end that reads or writes bytes directly and
 * p.conn is the side under test, driven through p.io. A connection keeps unread bytes between
 * receives, so the calls within a test build on each other and their order matters. The later
 * tests connect by path instead, and compare the owner of the socket file and the user of the
 * serving process.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <chrono>
#include <thread>

#include "ipc_wire/connection.h"
#include "ipc_test_util.h"
#include "platform/local_peer.h"
#include "qzx_common/config/config.h"
#include "test_support.h"

using namespace ipc_test;
using ipc_wire::Data;
using ipc_wire::ipc_receive;
using ipc_wire::ipc_receive_timeout;
namespace d = ipc_wire::data;

namespace {
// Flattens the three outcomes of a receive into text: an error, a frame that could not be decoded,
// or a message in its written form. The error test comes first because *r may be read only on
// success.
std::string text_of(const qzx::IoResult<std::optional<Data>>& r) {
  if (!r) return "error: " + r.error().to_string();
  if (!*r) return "no message";
  return ipc_wire::encode_data(**r);
}
}  // namespace

// A bad frame costs one receive and nothing more: the call succeeds with no message, and the next
// one starts at the following frame.
TEST(IpcConnection, UndecodableFramesAreSkippedAndTheConnectionStaysUsable) {
  Pair p;
  // The bad frames are, in order, invalid UTF-8, an object without a tag, no bytes, a lone space,
  // text after the message, and an array with no content. The seventh is valid, because whitespace
  // after the message is allowed.
  write_all(p.peer, frame("\xff\xfe{}") + frame("{}") + frame("") + frame(" ") +
                        frame("{\"t\":\"Close\"} x") + frame("[\"Close\"]") +
                        frame("{\"t\":\"Options\",\"c\":null}\n "));
  std::vector<std::string> got;
  // Seven receives for seven frames, so a bad frame that was passed over silently, or one that
  // ended the stream, would shift the list below.
  for (int i = 0; i < 7; ++i) got.push_back(text_of(run(p.io, ipc_receive(*p.conn))));
  EXPECT_EQ(got, (std::vector<std::string>{"no message", "no message", "no message", "no message",
                                           "no message", "no message",
                                           R"({"t":"Options","c":null})"}));
}

// The end of the stream is reported differently depending on whether it falls between two frames
// or inside one.
TEST(IpcConnection, PeerClosingBetweenFramesAndInsideAFrame) {
  {
    Pair p;
    write_all(p.peer, frame(R"({"t":"Close"})"));
    // Closing before the first receive leaves the frame waiting in the socket, and it still has to
    // be delivered before the close is reported.
    p.peer.close();
    EXPECT_EQ(text_of(run(p.io, ipc_receive(*p.conn))), R"({"t":"Close"})")
        << "complete frames come before the end of the stream";
    EXPECT_EQ(text_of(run(p.io, ipc_receive(*p.conn))), "error: reset by the peer");
  }
  {
    Pair p;
    std::string f = frame(R"({"t":"Options","c":null})");
    // Half of the frame followed by a close can never be completed. That is reported once as
    // leftover bytes, and the next receive then sees a plain close.
    write_all(p.peer, f.substr(0, f.size() / 2));
    p.peer.close();
    EXPECT_EQ(text_of(run(p.io, ipc_receive(*p.conn))), "error: bytes remaining on stream");
    EXPECT_EQ(text_of(run(p.io, ipc_receive(*p.conn))), "error: reset by the peer");
  }
}

// Steps the event loop by hand with poll, which runs what is ready and returns, so the test can
// look at the state between two pieces of a frame.
TEST(IpcConnection, WaitingReceiveGetsWhatArrivesLater) {
  Pair p;
  const std::string f = frame(R"({"t":"Close"})");
  std::vector<std::string> got;
  boost::asio::co_spawn(
      p.io,
      [&]() -> boost::asio::awaitable<void> {
        // The first pass takes the message and the second is left waiting until the peer closes.
        for (int i = 0; i < 2; ++i) {
          auto r = co_await ipc_receive(*p.conn);
          got.push_back(text_of(r));
        }
      },
      boost::asio::detached);
  // Each piece comes while the receive waits on an empty socket.
  p.io.poll();
  // Three bytes cannot hold this frame, so the receive wakes up, keeps them and goes back to
  // waiting.
  write_all(p.peer, f.substr(0, 3));
  p.io.poll();
  EXPECT_TRUE(got.empty()) << "half a frame is no message";
  write_all(p.peer, f.substr(3));
  p.io.poll();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], R"({"t":"Close"})");
  p.peer.close();
  // run blocks until no work is left, which happens once the second receive has reported the close
  // and the coroutine ends.
  p.io.run();
  EXPECT_EQ(got, (std::vector<std::string>{R"({"t":"Close"})", "error: reset by the peer"}));
}

// Checks that a receive gives way now and then even when its data is already there; otherwise one
// busy peer could hold up everything else on the same io_context.
TEST(IpcConnection, ABurstOfFramesLetsOtherWorkIn) {
  Pair p;
  std::string burst;
  for (int i = 0; i < 100; ++i) burst += frame(R"({"t":"NatType","c":null})");
  write_all(p.peer, burst);
  int received = 0;
  // Stays at -1 if the posted handler does not run at all, which the lower bound below catches.
  int received_when_other_work_ran = -1;
  boost::asio::co_spawn(
      p.io,
      [&]() -> boost::asio::awaitable<void> {
        for (int i = 0; i < 100; ++i) {
          auto r = co_await ipc_receive(*p.conn);
          if (r && *r) ++received;
        }
      },
      boost::asio::detached);
  // Queued after the coroutine. If the receives never gave way, this would run last and record
  // 100; any value from 0 to 99 shows that it got in between.
  boost::asio::post(p.io, [&] { received_when_other_work_ran = received; });
  p.io.run();
  EXPECT_EQ(received, 100);
  EXPECT_GE(received_when_other_work_ran, 0);
  EXPECT_LT(received_when_other_work_ran, 100) << "the whole burst went before anything else";
}

// A timeout must not throw away bytes that were already read, or the stream would lose its place
// between frames.
TEST(IpcConnection, TimedReceiveLosesNothing) {
  Pair p;
  // A complete frame already buffered is returned even with a limit of 0.
  write_all(p.peer, frame(R"({"t":"Close"})") + frame(R"({"t":"Test"})"));
  EXPECT_EQ(text_of(run(p.io, ipc_receive(*p.conn))), R"({"t":"Close"})");
  // Both frames were written together, so the second is at hand by now and the zero limit does not
  // win over it.
  EXPECT_EQ(text_of(run(p.io, ipc_receive_timeout(*p.conn, 0))), R"({"t":"Test"})");

  // Nothing arriving: the deadline passes.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(text_of(run(p.io, ipc_receive_timeout(*p.conn, 50))), "error: deadline has elapsed");
  // Guards against a deadline that fires early; there is no upper bound, since a loaded machine
  // may be late.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));

  // Half a frame, then the limit passes; the rest arrives later and the message is whole.
  std::string f = frame(std::string(R"({"t":"ChatMessage","c":{"text":")") + std::string(20000, 'x') + "\"}}");
  // The frame is over 20000 bytes, so 3000 of them leave it well short. The timed-out receive has
  // to keep this part for the next call.
  write_all(p.peer, f.substr(0, 3000));
  EXPECT_EQ(text_of(run(p.io, ipc_receive_timeout(*p.conn, 30))), "error: deadline has elapsed");
  write_all(p.peer, f.substr(3000));
  auto r = run(p.io, ipc_receive_timeout(*p.conn, 1000));
  // Needs both a successful receive and a decoded message before the double dereference below.
  ASSERT_TRUE(r && *r);
  auto* chat = std::get_if<d::ChatMessage>(&**r);
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat->text, std::string(20000, 'x'));
}

// Each message goes out as a frame of its own, encoded without extra whitespace and with nothing
// between two frames.
TEST(IpcConnection, SendWritesOneCompactFramePerMessage) {
  Pair p;
  // Options without a value is still sent with an explicit null content, as the expected bytes
  // below show.
  auto sent = run(p.io, ipc_wire::ipc_send(*p.conn, Data(d::Options{})));
  ASSERT_TRUE(sent) << sent.error().to_string();
  sent = run(p.io, ipc_wire::ipc_send(*p.conn, Data(d::NatType{7})));
  ASSERT_TRUE(sent);
  std::string expect = frame(R"({"t":"Options","c":null})") + frame(R"({"t":"NatType","c":7})");
  std::string got(expect.size(), '\0');
  // Reads until the buffer is full, so it takes both frames at once and does not depend on how the
  // socket splits them.
  boost::asio::read(p.peer, boost::asio::buffer(got));
  EXPECT_EQ(got, expect);
}

// Sends 3 MiB one way, then has the peer send the same frame back, so both directions have to cope
// with partial reads and writes.
TEST(IpcConnection, LargeMessagesInBothDirections) {
  Pair p;
  // Bigger than the socket buffers: the peer must read while we write, so run it on a thread.
  std::string big(3 << 20, 'y');
  Data msg(d::ChatMessage{big});
  std::string expected = frame(ipc_wire::encode_data(msg));
  std::string got(expected.size(), '\0');
  std::thread reader([&] { boost::asio::read(p.peer, boost::asio::buffer(got)); });
  auto sent = run(p.io, ipc_wire::ipc_send(*p.conn, msg));
  // Joins before the assertion: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the process.
  reader.join();
  ASSERT_TRUE(sent);
  // Compares inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
  EXPECT_TRUE(got == expected);

  // The writer needs its own thread too, because it blocks once the socket buffer is full and goes
  // on as the receive below drains it.
  std::thread writer([&] { write_all(p.peer, expected); });
  auto r = run(p.io, ipc_receive(*p.conn));
  writer.join();
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE(**r == msg);
}

// The close comes before the send, so the write itself meets a socket with no reader.
TEST(IpcConnection, SendToAClosedPeerFails) {
  Pair p;
  p.peer.close();
  auto sent = run(p.io, ipc_wire::ipc_send(*p.conn, Data(d::Options{})));
  ASSERT_FALSE(sent);
  // The system's own text, and no SIGPIPE on the way.
  EXPECT_EQ(sent.error().to_string(), "Broken pipe");
}

// A failed connect comes back as an error value for the caller to inspect.
TEST(IpcConnection, ConnectErrors) {
  testing_support::TempDir dir;
  boost::asio::io_context io(1);
  auto missing = run(io, ipc_wire::ipc_connect_path(1000, (dir.path() / "nothing").string()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "No such file or directory");
  // The 205 characters do not fit the path field of a Unix socket address, which holds 108 bytes
  // on Linux. The wording of the error is left open.
  auto too_long = run(io, ipc_wire::ipc_connect_path(1000, "/tmp/" + std::string(200, 'a')));
  EXPECT_FALSE(too_long);
}

namespace {
// A listening socket at `path` made by this process; -1 on failure.
int listen_at(const std::string& path) {
  // Close-on-exec keeps the socket from leaking into a program started later. If no socket can be
  // made, bind fails on -1 and the function still returns -1.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  // bind creates the socket file, owned by the calling user, and listen lets clients connect
  // before anyone calls accept.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

// A client must not hand anything to an endpoint another local user put in place: not
// to a socket file of theirs, nor to a server of theirs behind a file that looks right.
TEST(IpcConnection, EndpointOfAnotherUserIsRefusedBeforeAnythingIsSent) {
  // Giving files to uid 65534 and switching to that user both need root, so other users skip the
  // test.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Opened to all users on the next line, because the child below drops to uid 65534 and still has
  // to create its socket file here.
  testing_support::TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  boost::asio::io_context io(1);

  const auto theirs = (dir.path() / "theirs").string();
  int listener = listen_at(theirs);
  ASSERT_GE(listener, 0);
  // Changes the owner of the file alone. The server behind it is still this root process, so the
  // refusal has to come from the file check.
  ASSERT_EQ(::lchown(theirs.c_str(), 65534, 65534), 0);
  auto refused = run(io, ipc_wire::ipc_connect_path(1000, theirs));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "refused endpoint " + theirs + ": owned by " + platform::describe_user(65534) +
                ", neither root nor this user");
  pollfd pending{listener, POLLIN, 0};
  // A connection attempt would leave the listener readable. With a timeout of 0, poll returns at
  // once, and 0 means that no client is waiting.
  EXPECT_EQ(::poll(&pending, 1, 0), 0) << "the client connected anyway";
  ::close(listener);

  const auto file = (dir.path() / "file").string();
  // An ordinary file owned by this user gets past the owner check, which leaves its type as the
  // reason for refusal.
  testing_support::write_file(file, "");
  auto not_socket = run(io, ipc_wire::ipc_connect_path(1000, file));
  ASSERT_FALSE(not_socket);
  EXPECT_EQ(not_socket.error().to_string(), "refused endpoint " + file + ": not a socket");

  // A server running as nobody, its socket file handed to root afterwards.
  const auto disguised = (dir.path() / "disguised").string();
  // Two pipes from child to parent: ready says whether the child is listening, result carries the
  // number of bytes it received.
  int ready[2], result[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(result), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, since after setuid the process no longer has the right to change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(1);
    int fd = listen_at(disguised);
    // Sends 1 when listening and 0 when not, so the parent can tell a failed setup from a running
    // server.
    char c = fd >= 0 ? 1 : 0;
    (void)!::write(ready[1], &c, 1);
    int conn = ::accept(fd, nullptr, nullptr);
    char buf[64];
    ssize_t total = 0;
    // Reads until the client closes, adding up whatever was sent. The parent expects that sum to
    // be 0.
    for (ssize_t n; (n = ::read(conn, buf, sizeof buf)) > 0;) total += n;
    (void)!::write(result[1], &total, sizeof total);
    // Leaves without the test runner's exit handlers, which belong to the parent.
    _exit(0);
  }
  char c = 0;
  // Blocks until the child has reported, so the file exists before its owner is changed and the
  // client connects.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 1);
  // Now the file looks as if root made it and passes the owner check. What still gives the server
  // away is the user it runs as.
  ASSERT_EQ(::lchown(disguised.c_str(), 0, 0), 0);
  auto served_by_other = run(io, ipc_wire::ipc_connect_path(1000, disguised));
  ASSERT_FALSE(served_by_other);
  EXPECT_EQ(served_by_other.error().to_string(),
            "refused endpoint " + disguised + ": served by " + platform::describe_user(65534) +
                ", neither root nor this user");
  // Starts at -1 so that a count that was never delivered cannot pass for 0.
  ssize_t received = -1;
  // Waits for the child to see the end of the connection, so the refusing client must also have
  // closed its socket.
  ASSERT_EQ(::read(result[0], &received, sizeof received), ssize_t(sizeof received));
  EXPECT_EQ(received, 0);
  ::waitpid(child, nullptr, 0);
  // The parent still holds both ends of each pipe after the fork and closes all four.
  for (int fd : {ready[0], ready[1], result[0], result[1]}) ::close(fd);
}

// The whole path on one io_context: connect by file name, send, and get an answer from a server
// coroutine.
TEST(IpcConnection, ConnectAndExchangeOverAnEndpoint) {
  testing_support::TempDir dir;
  boost::asio::io_context io(1);
  const auto path = (dir.path() / "ipc_x").string();
  // Exists before the client connects, so the path is in place even if the server coroutine has
  // not reached its accept.
  ipc_wire::LocalAcceptor acceptor(io, boost::asio::local::stream_protocol::endpoint(path));
  std::string seen;
  // Runs when the calls below drive io, so client and server take turns on one thread and seen
  // needs no lock.
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto s = co_await acceptor.async_accept(boost::asio::use_awaitable);
        ipc_wire::IpcConnection server(std::move(s));
        auto m = co_await ipc_receive(server);
        seen = text_of(m);
        co_await ipc_wire::ipc_send(server, Data(d::NatType{2}));
      },
      boost::asio::detached);
  auto conn = run(io, ipc_wire::ipc_connect_path(1000, path));
  ASSERT_TRUE(conn) << conn.error().to_string();
  ASSERT_TRUE(run(io, ipc_wire::ipc_send(*conn, Data(d::NatType{}))));
  // The limit turns a missing answer into an error rather than a hang. The server fills seen
  // before it replies, so seen is ready once this returns.
  auto reply = run(io, ipc_receive_timeout(*conn, 1000));
  EXPECT_EQ(seen, R"({"t":"NatType","c":null})");
  EXPECT_EQ(text_of(reply), R"({"t":"NatType","c":2})");
}

TEST(IpcConnection, DeadlineThatCannotBeRepresentedIsThirtyYearsAhead) {
  auto now = std::chrono::steady_clock::now();
  // This many milliseconds is about 584 million years, more than the steady clock can represent,
  // so adding it directly would overflow.
  auto d = ipc_wire::deadline_after_ms(UINT64_MAX);
  // The bounds of 29 and 31 years leave room for how a year is counted and for the time between
  // the two clock readings.
  EXPECT_GT(d - now, std::chrono::hours(24 * 365 * 29));
  EXPECT_LT(d - now, std::chrono::hours(24 * 365 * 31));
}
