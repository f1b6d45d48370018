#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <chrono>
#include <thread>

#include "ipc/connection.h"
#include "ipc_test_util.h"
#include "qzx_common/config/config.h"
#include "test_support.h"

using namespace ipc_test;
using service::Data;
using service::ipc_receive;
using service::ipc_receive_timeout;
namespace d = service::ipc::data;

namespace {
std::string text_of(const qzx::IoResult<std::optional<Data>>& r) {
  if (!r) return "error: " + r.error().to_string();
  if (!*r) return "no message";
  return service::ipc::encode_data(**r);
}
}  // namespace

TEST(IpcConnection, UndecodableFramesAreSkippedAndTheConnectionStaysUsable) {
  Pair p;
  write_all(p.peer, frame("\xff\xfe{}") + frame("{}") + frame("") + frame(" ") +
                        frame("{\"t\":\"Close\"} x") + frame("[\"Close\"]") +
                        frame("{\"t\":\"Options\",\"c\":null}\n "));
  std::vector<std::string> got;
  for (int i = 0; i < 7; ++i) got.push_back(text_of(run(p.io, ipc_receive(*p.conn))));
  EXPECT_EQ(got, (std::vector<std::string>{"no message", "no message", "no message", "no message",
                                           "no message", "no message",
                                           R"({"t":"Options","c":null})"}));
}

TEST(IpcConnection, PeerClosingBetweenFramesAndInsideAFrame) {
  {
    Pair p;
    write_all(p.peer, frame(R"({"t":"Close"})"));
    p.peer.close();
    EXPECT_EQ(text_of(run(p.io, ipc_receive(*p.conn))), R"({"t":"Close"})")
        << "complete frames come before the end of the stream";
    EXPECT_EQ(text_of(run(p.io, ipc_receive(*p.conn))), "error: reset by the peer");
  }
  {
    Pair p;
    std::string f = frame(R"({"t":"Options","c":null})");
    write_all(p.peer, f.substr(0, f.size() / 2));
    p.peer.close();
    EXPECT_EQ(text_of(run(p.io, ipc_receive(*p.conn))), "error: bytes remaining on stream");
    EXPECT_EQ(text_of(run(p.io, ipc_receive(*p.conn))), "error: reset by the peer");
  }
}

TEST(IpcConnection, TimedReceiveLosesNothing) {
  Pair p;
  // A complete frame already buffered is returned even with a limit of 0.
  write_all(p.peer, frame(R"({"t":"Close"})") + frame(R"({"t":"Test"})"));
  EXPECT_EQ(text_of(run(p.io, ipc_receive(*p.conn))), R"({"t":"Close"})");
  EXPECT_EQ(text_of(run(p.io, ipc_receive_timeout(*p.conn, 0))), R"({"t":"Test"})");

  // Nothing arriving: the deadline passes.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(text_of(run(p.io, ipc_receive_timeout(*p.conn, 50))), "error: deadline has elapsed");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));

  // Half a frame, then the limit passes; the rest arrives later and the message is whole.
  std::string f = frame(std::string(R"({"t":"ChatMessage","c":{"text":")") + std::string(20000, 'x') + "\"}}");
  write_all(p.peer, f.substr(0, 3000));
  EXPECT_EQ(text_of(run(p.io, ipc_receive_timeout(*p.conn, 30))), "error: deadline has elapsed");
  write_all(p.peer, f.substr(3000));
  auto r = run(p.io, ipc_receive_timeout(*p.conn, 1000));
  ASSERT_TRUE(r && *r);
  auto* chat = std::get_if<d::ChatMessage>(&**r);
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat->text, std::string(20000, 'x'));
}

TEST(IpcConnection, SendWritesOneCompactFramePerMessage) {
  Pair p;
  auto sent = run(p.io, service::ipc_send(*p.conn, Data(d::Options{})));
  ASSERT_TRUE(sent) << sent.error().to_string();
  sent = run(p.io, service::ipc_send(*p.conn, Data(d::NatType{7})));
  ASSERT_TRUE(sent);
  std::string expect = frame(R"({"t":"Options","c":null})") + frame(R"({"t":"NatType","c":7})");
  std::string got(expect.size(), '\0');
  boost::asio::read(p.peer, boost::asio::buffer(got));
  EXPECT_EQ(got, expect);
}

TEST(IpcConnection, LargeMessagesInBothDirections) {
  Pair p;
  // Bigger than the socket buffers: the peer must read while we write, so run it on a thread.
  std::string big(3 << 20, 'y');
  Data msg(d::ChatMessage{big});
  std::string expected = frame(service::ipc::encode_data(msg));
  std::string got(expected.size(), '\0');
  std::thread reader([&] { boost::asio::read(p.peer, boost::asio::buffer(got)); });
  auto sent = run(p.io, service::ipc_send(*p.conn, msg));
  reader.join();
  ASSERT_TRUE(sent);
  EXPECT_TRUE(got == expected);

  std::thread writer([&] { write_all(p.peer, expected); });
  auto r = run(p.io, ipc_receive(*p.conn));
  writer.join();
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE(**r == msg);
}

TEST(IpcConnection, SendToAClosedPeerFails) {
  Pair p;
  p.peer.close();
  auto sent = run(p.io, service::ipc_send(*p.conn, Data(d::Options{})));
  EXPECT_FALSE(sent);
}

TEST(IpcConnection, ConnectErrors) {
  testing_support::TempDir dir;
  boost::asio::io_context io(1);
  auto missing = run(io, service::ipc_connect_path(1000, (dir.path() / "nothing").string()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "No such file or directory");
  auto too_long = run(io, service::ipc_connect_path(1000, "/tmp/" + std::string(200, 'a')));
  EXPECT_FALSE(too_long);
}

TEST(IpcConnection, ConnectAndExchangeOverAnEndpoint) {
  testing_support::TempDir dir;
  boost::asio::io_context io(1);
  const auto path = (dir.path() / "ipc_x").string();
  service::LocalAcceptor acceptor(io, boost::asio::local::stream_protocol::endpoint(path));
  std::string seen;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto s = co_await acceptor.async_accept(boost::asio::use_awaitable);
        service::IpcConnection server(std::move(s));
        auto m = co_await ipc_receive(server);
        seen = text_of(m);
        co_await service::ipc_send(server, Data(d::NatType{2}));
      },
      boost::asio::detached);
  auto conn = run(io, service::ipc_connect_path(1000, path));
  ASSERT_TRUE(conn) << conn.error().to_string();
  ASSERT_TRUE(run(io, service::ipc_send(*conn, Data(d::NatType{}))));
  auto reply = run(io, ipc_receive_timeout(*conn, 1000));
  EXPECT_EQ(seen, R"({"t":"NatType","c":null})");
  EXPECT_EQ(text_of(reply), R"({"t":"NatType","c":2})");
}

TEST(IpcConnection, DeadlineThatCannotBeRepresentedIsThirtyYearsAhead) {
  auto now = std::chrono::steady_clock::now();
  auto d = service::deadline_after_ms(UINT64_MAX);
  EXPECT_GT(d - now, std::chrono::hours(24 * 365 * 29));
  EXPECT_LT(d - now, std::chrono::hours(24 * 365 * 31));
}
