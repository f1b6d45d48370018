// Rendezvous servers of our own for the NAT-type test (TCP on 127.0.0.1, one frame per
// envelope), and a stand-in for the main program's IPC endpoint.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qzx_common/rendezvous.h"

namespace probe_test {

struct SeenRequest {
  unsigned short peer_port = 0;
  std::optional<int32_t> serial;  // when it was a NatProbeRequest
};

// Each accepted connection's first frame goes to the script, which gives the frames to
// send back (none: stay silent until the client hangs up).
class RendezvousResponder {
 public:
  using Script = std::function<std::vector<std::vector<uint8_t>>(const SeenRequest&)>;
  // port 0: any free port.
  RendezvousResponder(unsigned short port, Script script);
  ~RendezvousResponder();
  bool ok() const { return fd_ >= 0; }
  unsigned short port() const { return port_; }
  std::vector<SeenRequest> seen() const;

 private:
  void loop();
  void serve(int fd);
  Script script_;
  int fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
  std::thread thread_;
};

// Servers on the ports P (the rendezvous server) and P-1, as the test asks them.
struct RendezvousPair {
  RendezvousPair(RendezvousResponder::Script first, RendezvousResponder::Script second);
  std::string address() const { return "127.0.0.1:" + std::to_string(first->port()); }
  std::unique_ptr<RendezvousResponder> first, second;
};

// Frame helpers for scripts.
std::vector<uint8_t> framed(const qzx::rendezvous::RendezvousEnvelope& envelope);
std::vector<uint8_t> nat_response(int32_t port,
                                  std::optional<qzx::rendezvous::RendezvousServerUpdate> update = {});
RendezvousResponder::Script report_peer_port(int offset = 0);
RendezvousResponder::Script report_port(int32_t port);
RendezvousResponder::Script silent_server();

// Listens on the main program's endpoint and answers one JSON text to every frame.
class MainProgramStandIn {
 public:
  MainProgramStandIn(const std::string& path, std::string reply_json);
  ~MainProgramStandIn();
  int requests() const { return requests_; }
  std::string last_request() const;

 private:
  void loop();
  std::string path_;
  std::string reply_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  mutable std::mutex mu_;
  std::string last_;
  std::thread thread_;
};

}  // namespace probe_test
