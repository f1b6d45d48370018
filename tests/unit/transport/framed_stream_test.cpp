/*
 * Exercises the framed TCP stream and the rendezvous messages on top of it over real loopback
 * sockets. A scripted server plays the peer on a raw descriptor, and the test runs one client
 * coroutine to its end and compares what it returns. Errors are turned into text beside the
 * frames, so one list of strings shows both what arrived and in which order. The streams live
 * inside the coroutines because they must not outlast the loop they run on.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "net_support.h"
#include "qzx_common/stream.h"

namespace {

using namespace net_test;
using namespace std::chrono_literals;
using qzx::Bytes;
namespace asio = boost::asio;
namespace rv = qzx::rendezvous;

// Takes IPv6 text without brackets, as in "::1"; make_address throws on text that is no address.
qzx::tcp::endpoint ep(const std::string& ip, unsigned short port) {
  return qzx::tcp::endpoint(asio::ip::make_address(ip), port);
}

Bytes b(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A loopback listener whose accept queue is full: further SYNs are dropped, so a connect
// to it neither succeeds nor is refused until its deadline.
struct FullBacklog {
  // Usable only when full is true: the constructor reports no error, and if a socket call fails it
  // returns with full still false, which the test asserts on.
  int listener = -1;
  unsigned short port = 0;
  std::vector<int> clients;
  bool full = false;
  FullBacklog() {
    // The address keeps port 0, so the system picks a free port at bind and getsockname reads it
    // back.
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 0) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
    // A backlog of 0 still lets the kernel accept some connections, so clients are added until one
    // stalls, eight at the most. They stay open until the destructor, because closing them could
    // free places in the queue.
    for (int i = 0; i < 8 && !full; ++i) {
      // Non-blocking, or the very connect that finds the queue full would hang the constructor.
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      clients.push_back(c);
      if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) continue;
      // The socket becomes writable once its handshake completes or fails. A poll result of 0
      // after 500 ms means neither happened, which is the state the test wants.
      pollfd p{c, POLLOUT, 0};
      full = ::poll(&p, 1, 500) == 0;  // the handshake did not complete: the queue is full
    }
  }
  ~FullBacklog() {
    for (int c : clients) ::close(c);
    if (listener >= 0) ::close(listener);
  }
};

TEST(FramedStreamConnect, TimeOutNamesTheRemote) {
  FullBacklog silent;
  ASSERT_TRUE(silent.full) << "the accept queue never filled";
  const auto start = std::chrono::steady_clock::now();
  auto r = run(qzx::framed_stream_connect(ep("127.0.0.1", silent.port), std::nullopt, 300));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Failed to connect to 127.0.0.1:" + std::to_string(silent.port));
  // Slightly under the 300 ms limit, to leave room for timer rounding. The lower bound shows that
  // the connect waited for its deadline and did not fail at once.
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 30s);  // wide: the machine may be busy
  // The lower level says why.
  auto raw = run(qzx::connect_socket_deadline(ep("0.0.0.0", 0), ep("127.0.0.1", silent.port),
                                              qzx::deadline_after(300)));
  ASSERT_FALSE(raw.ok());
  EXPECT_EQ(raw.error().message, "deadline has elapsed");
}

TEST(FramedStreamConnect, FailuresNameTheRemoteOnly) {
  ClosedPort closed_port;
  unsigned short closed = closed_port.port();
  auto r = run(qzx::framed_stream_connect(ep("127.0.0.1", closed), std::nullopt, 2000));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Failed to connect to 127.0.0.1:" + std::to_string(closed));

  // The IPv6 server is listening, so the failure comes from pairing its address with an IPv4 local
  // one. The message still names just the remote, with brackets round the IPv6 address.
  ScriptedServer v6([](int) {}, true);
  auto mixed = run(qzx::framed_stream_connect(ep("::1", v6.port()), ep("127.0.0.1", 0), 2000));
  ASSERT_FALSE(mixed.ok());
  EXPECT_EQ(mixed.error().message, "Failed to connect to [::1]:" + std::to_string(v6.port()));
}

TEST(FramedStreamConnect, LocalAddressIsTheSystemsChoice) {
  ScriptedServer v4([](int) {});
  ScriptedServer v6([](int) {}, true);
  // The stream must not outlive its loop: only its local address leaves the coroutine.
  auto local_of = [](qzx::tcp::endpoint remote) -> asio::awaitable<std::optional<qzx::tcp::endpoint>> {
    auto s = co_await qzx::framed_stream_connect(remote, std::nullopt, 2000);
    if (!s.ok()) co_return std::nullopt;
    co_return s->local_addr();
  };
  auto a = run(local_of(ep("127.0.0.1", v4.port())));
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->address().is_v4());
  EXPECT_NE(a->port(), 0);
  auto c = run(local_of(ep("::1", v6.port())));
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->address().is_v6());
  EXPECT_NE(c->port(), 0);
}

TEST(CreateBoundSocket, UnspecifiedIpv6PortZero) {
  asio::io_context io;
  // Port 0 asks the system for one, so a non-zero local port proves that the socket is really
  // bound and not merely opened.
  auto s = qzx::create_bound_socket(io.get_executor(), ep("::", 0));
  ASSERT_TRUE(s.ok()) << s.error().message;
  auto local = s->local_endpoint();
  EXPECT_TRUE(local.address().is_v6());
  EXPECT_NE(local.port(), 0);
  // Asynchronous use needs the non-blocking flag, and close-on-exec keeps child processes from
  // inheriting the descriptor.
  EXPECT_TRUE(::fcntl(s->native_handle(), F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(::fcntl(s->native_handle(), F_GETFD) & FD_CLOEXEC);
}

// Reads every frame until the stream ends; the last element is the error text, if any.
asio::awaitable<std::vector<std::string>> drain(qzx::FramedStream& s) {
  std::vector<std::string> out;
  for (;;) {
    auto f = co_await s.next();
    if (!f) break;
    // An error is recorded and reading goes on, because a frame that fails to decrypt does not end
    // the stream. After a broken-off frame the next call gives nothing, and the loop stops there.
    if (!f->ok()) {
      out.push_back("error: " + f->error().message);
      continue;
    }
    out.emplace_back((*f)->begin(), (*f)->end());
  }
  co_return out;
}

TEST(FramedStreamRead, FramesThenEndOrBytesRemaining) {
  struct Case {
    const char* name;
    Bytes wire;
    std::vector<std::string> expect;
  };
  Bytes two = frame(b("one"));
  Bytes second = frame(b("two!"));
  // Both frames go out in one send, so the reader may receive them together and has to keep the
  // second for the next call.
  two.insert(two.end(), second.begin(), second.end());
  Bytes cut = frame(b("payload"));
  // Leaves 4 of the 7 payload bytes. Ending inside a payload is an error, while ending right after
  // a header, the third case, counts as a plain end.
  cut.resize(cut.size() - 3);
  const std::vector<Case> cases = {
      {"two frames in one segment, then close", two, {"one", "two!"}},
      {"close inside a payload", cut, {"error: bytes remaining on stream"}},
      {"close right after a header", Bytes{0x08}, {}},
      {"empty frame", Bytes{0x00}, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](int fd) { send_all(fd, c.wire); });
    // The closure is a temporary that holds references. It lasts until the end of this full
    // expression, and run finishes the coroutine before that, so the references stay valid.
    auto got = run([&]() -> asio::awaitable<std::vector<std::string>> {
      auto s = co_await qzx::framed_stream_connect(ep("127.0.0.1", server.port()), {}, 2000);
      if (!s.ok()) co_return std::vector<std::string>{"connect: " + s.error().message};
      auto frames = co_await drain(*s);
      // After the end or an error the reader yields nothing more.
      auto again = co_await s->next();
      if (again) frames.push_back("unexpected extra item");
      co_return frames;
    }());
    EXPECT_EQ(got, c.expect);
  }
}

TEST(FramedStreamRead, DecryptionErrorSkipsOneFrameOnly) {
  qzx::StreamEncryption::Key key{};
  key[0] = 7;
  ScriptedServer server([&](int fd) {
    qzx::StreamEncryption enc(key);
    Bytes first = qzx::encrypt_frame(enc, b("first"));
    Bytes bad = qzx::encrypt_frame(enc, b("broken"));
    // Damages the sealed content before framing, so the frame itself is still well formed and only
    // the decryption fails.
    bad[3] ^= 0x55;
    // Sealed third, so it opens only if the reader moved its counter on for the broken frame as
    // well.
    Bytes third = qzx::encrypt_frame(enc, b("third"));
    for (const auto& p : {first, bad, third}) send_all(fd, frame(p));
  });
  auto got = run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto s = co_await qzx::framed_stream_connect(ep("127.0.0.1", server.port()), {}, 2000);
    if (!s.ok()) co_return std::vector<std::string>{"connect: " + s.error().message};
    // Set before the first read, as the frames may already be waiting in the socket.
    s->set_key(key);
    co_return co_await drain(*s);
  }());
  EXPECT_EQ(got, (std::vector<std::string>{"first", "error: decryption error", "third"}));
}

TEST(FramedStreamSend, SealedFramesReachThePeer) {
  qzx::StreamEncryption::Key key{};
  key[5] = 9;
  // Written by the server's thread and compared after the inner block has destroyed the server, so
  // it is declared outside that block.
  std::vector<std::string> seen;
  {
    ScriptedServer server([&](int fd) {
      qzx::StreamEncryption enc(key);
      for (int i = 0; i < 2; ++i) {
        auto f = read_frame(fd);
        if (!f) return;
        // decrypt_frame opens the bytes in place, which is why it gets a copy that can be changed.
        Bytes opened = *f;
        seen.push_back(qzx::decrypt_frame(enc, opened).ok() ? std::string(opened.begin(), opened.end())
                                                            : "bad");
      }
    });
    auto ok = run([&]() -> asio::awaitable<bool> {
      auto s = co_await qzx::framed_stream_connect(ep("127.0.0.1", server.port()), {}, 2000);
      if (!s.ok()) co_return false;
      s->set_key(key);
      // The peer opens frames with a counter of its own, so both sends must arrive complete and in
      // this order.
      bool a = (co_await s->send(b("hello"))).ok();
      bool c = (co_await s->send(b("world"))).ok();
      co_return a && c;
    }());
    EXPECT_TRUE(ok);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"hello", "world"}));
}

TEST(FramedStreamSend, SendLimit) {
  // A reader that waits before reading: without a limit the send waits; with a short limit
  // and a peer that never reads, the send gives up.
  std::atomic<bool> release{false};
  ScriptedServer slow([&](int fd) {
    while (!release) std::this_thread::sleep_for(5ms);
    char buf[65536];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  });
  // 16 MiB, meant to exceed what the socket buffers take, so the send cannot finish until the peer
  // reads.
  Bytes big(16 << 20, 0x5A);
  std::thread releaser([&] {
    std::this_thread::sleep_for(300ms);
    release = true;
  });
  // No send timeout is set, so this send sits out the 300 ms before the releaser lets the peer
  // read, and then completes.
  auto unlimited = run([&]() -> asio::awaitable<std::string> {
    auto s = co_await qzx::framed_stream_connect(ep("127.0.0.1", slow.port()), {}, 2000);
    if (!s.ok()) co_return "connect: " + s.error().message;
    auto r = co_await s->send(big);
    co_return r.ok() ? "ok" : r.error().message;
  }());
  releaser.join();
  EXPECT_EQ(unlimited, "ok");

  std::atomic<bool> never{false};
  ScriptedServer stuck([&](int) {
    while (!never) std::this_thread::sleep_for(5ms);
  });
  auto limited = run([&]() -> asio::awaitable<std::string> {
    auto s = co_await qzx::framed_stream_connect(ep("127.0.0.1", stuck.port()), {}, 2000);
    if (!s.ok()) co_return "connect: " + s.error().message;
    // Applies to the send below: the peer holds the connection open without reading, so the limit
    // is what ends the wait.
    s->set_send_timeout(100);
    auto r = co_await s->send(big);
    co_return r.ok() ? "ok" : r.error().message;
  }());
  // Lets the peer's handler leave its loop. It is set after the limited send has returned, so the
  // peer was still not reading during the whole send.
  never = true;
  EXPECT_EQ(limited, "deadline has elapsed");
}

// ------------------------------------------------------------------ rendezvous stream

Bytes env_bytes(const rv::RendezvousEnvelope& e) { return rv::write_rendezvous_envelope(e); }

// Builds an envelope whose single member is the one that stream_next_timeout passes over.
rv::RendezvousEnvelope member25() {
  rv::RendezvousEnvelope e;
  e.set_member(rv::kEnvelopeMember25Field).mutable_repeated(1) = {"x"};
  return e;
}

// Flattens a result to text for comparison. A probe response is tried first and shows its port;
// another envelope shows its member number, which is 0 when it is empty.
std::string describe(const std::optional<rv::RendezvousEnvelope>& e) {
  if (!e) return "none";
  if (auto r = rv::get_nat_probe_response(*e)) return "response " + std::to_string(r->port);
  return "member " + std::to_string(e->member_field());
}

TEST(RendezvousStream, NextTimeoutRules) {
  auto response = [](int port) { return env_bytes(rv::make_nat_probe_response({port, {}})); };
  struct Case {
    const char* name;
    std::vector<Bytes> frames;
    std::vector<std::string> expect;  // results of successive calls
  };
  // One call passes over a single member 25 and reads once more. If the second frame is member 25
  // too, the call gives nothing, and the response is left for the next call. An unparsable frame
  // is used up in the same way.
  const std::vector<Case> cases = {
      {"member 25 is passed over", {env_bytes(member25()), response(5)}, {"response 5"}},
      {"two member 25 in a row give nothing", {env_bytes(member25()), env_bytes(member25()), response(6)},
       {"none", "response 6"}},
      {"empty frame is an empty envelope", {Bytes{}}, {"member 0"}},
      {"unparsable frame gives nothing, next call reads on", {Bytes{0x57}, response(7)},
       {"none", "response 7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&](int fd) {
      for (const auto& f : c.frames) send_all(fd, frame(f));
      // Keeps the connection open for a while after the last frame, so that the end of the stream
      // does not mix with the results.
      std::this_thread::sleep_for(500ms);
    });
    auto got = run([&]() -> asio::awaitable<std::vector<std::string>> {
      auto s = co_await qzx::framed_stream_connect(ep("127.0.0.1", server.port()), {}, 2000);
      if (!s.ok()) co_return std::vector<std::string>{"connect: " + s.error().message};
      qzx::Stream stream(std::move(*s));
      std::vector<std::string> out;
      // The number of expected results sets the number of calls, so a case can show what the next
      // call finds after an empty one.
      for (size_t i = 0; i < c.expect.size(); ++i)
        out.push_back(describe(co_await qzx::stream_next_timeout(stream, 300)));
      co_return out;
    }());
    EXPECT_EQ(got, c.expect);
  }
}

TEST(RendezvousStream, FrameArrivingAfterTheDeadlineStaysBuffered) {
  Bytes whole = frame(env_bytes(rv::make_nat_probe_response({42, {}})));
  ScriptedServer server([&](int fd) {
    // Sends an incomplete frame, so the reader holds 3 bytes when its deadline passes. If it
    // dropped them, the rest would be read from the middle of a frame and 42 could not come out.
    send_all(fd, whole.data(), 3);
    std::this_thread::sleep_for(2500ms);
    send_all(fd, whole.data() + 3, whole.size() - 3);
    std::this_thread::sleep_for(1000ms);
  });
  // Times far apart so that a busy machine cannot blur one read's wait into two.
  auto got = run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto s = co_await qzx::framed_stream_connect(ep("127.0.0.1", server.port()), {}, 2000);
    if (!s.ok()) co_return std::vector<std::string>{"connect: " + s.error().message};
    qzx::Stream stream(std::move(*s));
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> out;
    out.push_back(describe(co_await qzx::stream_next_timeout(stream, 1000)));
    auto waited = std::chrono::steady_clock::now() - t0;
    out.push_back(waited >= 1900ms ? "waited both reads" : "returned early");
    // The limit is generous: the missing bytes follow about 2.5 s after the first ones, and this
    // call has to join the two parts.
    out.push_back(describe(co_await qzx::stream_next_timeout(stream, 10000)));
    co_return out;
  }());
  // The first call times out on each of its two reads; the bytes it got are kept.
  EXPECT_EQ(got, (std::vector<std::string>{"none", "returned early", "response 42"}));
}

TEST(RendezvousStream, SendWritesOneFrameOfTheEncoding) {
  // Filled by the server's thread and read after the block has destroyed the server. It stays
  // empty if no whole frame arrived.
  std::optional<Bytes> got;
  {
    ScriptedServer server([&](int fd) { got = read_frame(fd); });
    auto ok = run([&]() -> asio::awaitable<bool> {
      auto s = co_await qzx::framed_stream_connect(ep("127.0.0.1", server.port()), {}, 2000);
      if (!s.ok()) co_return false;
      qzx::Stream stream(std::move(*s));
      auto r = co_await qzx::stream_send(stream, rv::make_nat_probe_request({3}));
      if (!r.ok()) ADD_FAILURE() << r.error().message;
      co_return r.ok();
    }());
    EXPECT_TRUE(ok);
  }
  ASSERT_TRUE(got);
  // The bytes are written out instead of being built with write_rendezvous_envelope, so a change
  // in the encoding shows here even if writer and reader change together.
  EXPECT_EQ(*got, (Bytes{0xA2, 0x01, 0x02, 0x08, 0x03}));
}

}  // namespace
