/*
 * Tests the STUN code at two levels. The codec tests encode a request, build a reply to it with
 * make_stun_reply and check what the parser makes of the bytes, with no network. The StunClient
 * tests run the whole exchange over a loopback UDP socket, against turnserver, scripted responders
 * or a closed port, and check the mapped address or the exact error text. Their timings are
 * shortened where a test depends on resending or giving up.
 */
#include "probes/stun.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include "probe_support.h"

namespace {
using namespace std::chrono_literals;
using boost::asio::ip::udp;
using probe_test::make_stun_reply;
using probe_test::StunReply;
using service::stun::Response;

// Replies are built from a request by the encoder under test, since make_stun_reply takes the id
// from its bytes 8 to 19.
std::vector<uint8_t> request_for(const service::stun::TransactionId& id) {
  return service::stun::encode_binding_request(id);
}

TEST(StunCodec, BindingRequestHasHeaderOnly) {
  auto id = service::stun::random_transaction_id();
  auto req = request_for(id);
  ASSERT_EQ(req.size(), 20u);
  EXPECT_EQ(std::vector<uint8_t>(req.begin(), req.begin() + 8),
            (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42}));
  EXPECT_TRUE(std::equal(id.begin(), id.end(), req.begin() + 8));
  // Two draws must differ, or an answer to one exchange could pass for the answer to another.
  EXPECT_NE(service::stun::random_transaction_id(), id);
}

TEST(StunCodec, ReadsMappedAddresses) {
  struct Case {
    const char* name;
    StunReply reply;
    std::string address;
    unsigned short port;
  };
  // The plain cases carry no XOR address, so the parser has to fall back. The last case carries
  // both with different values, so the result shows which one won. Ports 1 and 65535 cover the
  // ends of the range.
  std::vector<Case> cases = {
      {"xor v6", StunReply().with_xor("2001:db8::5", 40000), "2001:db8::5", 40000},
      {"xor v4", StunReply().with_xor("192.0.2.7", 4321), "192.0.2.7", 4321},
      {"plain fallback v6", StunReply().with_plain("2001:db8:1:2:3:4:5:6", 1), "2001:db8:1:2:3:4:5:6", 1},
      {"plain fallback v4", StunReply().with_plain("198.51.100.1", 65535), "198.51.100.1", 65535},
      {"xor preferred", StunReply().with_xor("2001:db8::1", 7).with_plain("2001:db8::2", 8), "2001:db8::1", 7},
  };
  for (const auto& c : cases) {
    auto id = service::stun::random_transaction_id();
    auto wire = make_stun_reply(request_for(id), c.reply);
    auto r = service::stun::parse_binding_response(wire, id);
    ASSERT_EQ(r.kind, Response::Kind::Success) << c.name;
    ASSERT_TRUE(r.mapped) << c.name;
    EXPECT_EQ(r.mapped->address().to_string(), c.address) << c.name;
    EXPECT_EQ(r.mapped->port(), c.port) << c.name;
  }
}

TEST(StunCodec, IgnoresWhatIsNotOurAnswer) {
  auto id = service::stun::random_transaction_id();
  auto good = make_stun_reply(request_for(id), StunReply().with_xor("2001:db8::5", 1));
  // Edits a copy, so each case differs from the good reply by its own change alone.
  auto with = [&](auto edit) {
    auto w = good;
    edit(w);
    return w;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> wire;
  };
  // The good reply is 44 bytes: a 20-byte header, then one 24-byte attribute. Raising byte 3 by 4
  // claims 28 bytes where 24 follow. Lowering it by 1 and dropping the last byte keeps length and
  // size in step at 23, so the multiple of 4 is the rule being broken. Byte 23 is the low byte of
  // the attribute's own length, 20 in the good reply, and 200 runs past the end.
  std::vector<Case> cases = {
      {"empty", {}},
      {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 19)},
      {"other transaction", make_stun_reply(request_for(id), StunReply().forged_id().with_xor("2001:db8::5", 1))},
      {"other cookie", make_stun_reply(request_for(id), StunReply().forged_cookie().with_xor("2001:db8::5", 1))},
      {"a request", make_stun_reply(request_for(id), StunReply().with_type(0x0001).with_xor("2001:db8::5", 1))},
      {"top bits set", with([](auto& w) { w[0] |= 0x80; })},
      {"length too long", with([](auto& w) { w[3] += 4; })},
      {"length not a multiple of 4", with([](auto& w) { w[3] -= 1; w.pop_back(); })},
      {"attribute overruns", with([](auto& w) { w[23] = 200; })},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service::stun::parse_binding_response(c.wire, id).kind, Response::Kind::Unrelated) << c.name;
  }
}

TEST(StunCodec, ErrorResponseAndMissingAddress) {
  auto id = service::stun::random_transaction_id();
  // The code travels as two bytes, 4 and 20, and has to come back as 420 in the message.
  auto err = service::stun::parse_binding_response(
      make_stun_reply(request_for(id), StunReply().with_type(0x0111).with_error(420, "Unknown Attribute")), id);
  EXPECT_EQ(err.kind, Response::Kind::Error);
  EXPECT_EQ(err.error, "STUN server returned error 420 Unknown Attribute");

  // A reply without attributes still counts as a success, and the missing address is left for the
  // caller to notice.
  auto none = service::stun::parse_binding_response(make_stun_reply(request_for(id), StunReply()), id);
  EXPECT_EQ(none.kind, Response::Kind::Success);
  EXPECT_FALSE(none.mapped);
}

// The client against a real STUN server and against scripted ones.
class StunClient : public ::testing::Test {
 protected:
  service::stun::Outcome exchange(unsigned short port, service::stun::Timings t) {
    // The lambda object holds the coroutine's captures and lives to the end of this return
    // expression, so it outlasts the run.
    return probe_test::run([&]() -> boost::asio::awaitable<service::stun::Outcome> {
      udp::socket s(co_await boost::asio::this_coro::executor, udp::endpoint(udp::v6(), 0));
      // Connecting limits the socket to datagrams from this port and lets a refusal show up as an
      // error. It also settles the source address, which is why local_ is read afterwards.
      s.connect(udp::endpoint(boost::asio::ip::address_v6::loopback(), port));
      local_ = s.local_endpoint();
      co_return co_await service::stun::binding(s, t);
    }());
  }
  udp::endpoint local_;
};

TEST_F(StunClient, CoturnReportsOurSourceAddress) {
  probe_test::Coturn coturn;
  auto out = exchange(coturn.port(), {});
  ASSERT_TRUE(out.mapped) << out.error;
  EXPECT_EQ(out.mapped->address(), boost::asio::ip::address_v6::loopback());
  // Nothing translates addresses on loopback, so the port the server saw must be the socket's own.
  EXPECT_EQ(out.mapped->port(), local_.port());
}

TEST_F(StunClient, ResendsTheSameRequestUntilAnswered) {
  probe_test::UdpResponder r([](const std::vector<uint8_t>& req, int index) -> std::vector<std::vector<uint8_t>> {
    // Requests 0 and 1 get no answer and request 2 does, so the client has to send three times, at
    // about 0, 50 and 100 ms.
    if (index < 2) return {};
    return {make_stun_reply(req, StunReply().with_xor("2001:db8::9", 9))};
  });
  auto out = exchange(r.port(), {.resend = 50ms, .give_up = 5s});
  ASSERT_TRUE(out.mapped) << out.error;
  EXPECT_EQ(out.mapped->address().to_string(), "2001:db8::9");
  auto reqs = r.requests();
  // Exactly three: the answer must also stop the resending. The equal bytes below show that the id
  // is kept between sends.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0], reqs[1]);
  EXPECT_EQ(reqs[1], reqs[2]);
}

TEST_F(StunClient, ForgedAnswersDoNotEndTheExchange) {
  probe_test::UdpResponder r([](const std::vector<uint8_t>& req, int) -> std::vector<std::vector<uint8_t>> {
    // The good answer comes last, so a client that accepted a forged one would report
    // 2001:db8::bad, and one that gave up on it would report an error. The three-byte datagram is
    // too short for a header.
    return {make_stun_reply(req, StunReply().forged_id().with_xor("2001:db8::bad", 1)),
            make_stun_reply(req, StunReply().forged_cookie().with_xor("2001:db8::bad", 2)),
            {0x01, 0x01, 0x00},
            make_stun_reply(req, StunReply().with_xor("2001:db8::900d", 3))};
  });
  // A resend of 1 s leaves time for the good answer to arrive in the first batch.
  auto out = exchange(r.port(), {.resend = 1s, .give_up = 5s});
  ASSERT_TRUE(out.mapped) << out.error;
  EXPECT_EQ(out.mapped->address().to_string(), "2001:db8::900d");
}

TEST_F(StunClient, FailuresOfTheExchange) {
  struct Case {
    const char* name;
    std::optional<StunReply> reply;  // none: silent server
    std::string error;
  };
  std::vector<Case> cases = {
      {"silent", std::nullopt, "deadline has elapsed"},
      {"error response", StunReply().with_type(0x0111).with_error(400, "Bad Request"),
       "STUN server returned error 400 Bad Request"},
      {"no address", StunReply(), "STUN response carries no mapped address"},
  };
  for (const auto& c : cases) {
    probe_test::UdpResponder r([&](const std::vector<uint8_t>& req, int) -> std::vector<std::vector<uint8_t>> {
      if (!c.reply) return {};
      return {make_stun_reply(req, *c.reply)};
    });
    auto start = std::chrono::steady_clock::now();
    auto out = exchange(r.port(), {.resend = 100ms, .give_up = 350ms});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(out.mapped) << c.name;
    EXPECT_EQ(out.error, c.error) << c.name;
    if (!c.reply) {
      EXPECT_GE(took, 350ms);
      EXPECT_LT(took, 30s);  // wide: the machine may be busy
      // Sends at 0, 100, 200 and 300 ms fit before the 350 ms limit, so four is the most; a busy
      // machine may manage fewer, but one resend is required.
      EXPECT_GE(r.requests().size(), 2u);  // sent again while waiting
      EXPECT_LE(r.requests().size(), 4u);
    }
  }
}

TEST_F(StunClient, RefusedPortFailsAtOnce) {
  auto out = exchange(probe_test::unused_udp_port(), {.resend = 100ms, .give_up = 5s});
  EXPECT_FALSE(out.mapped);
  // The system reports the closed port on the connected socket. Had the client waited out its
  // time, the text would be the deadline error.
  EXPECT_EQ(out.error, "Connection refused");
}

}  // namespace
