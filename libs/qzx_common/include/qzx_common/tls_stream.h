// A TLS client stream over a TCP connection, usable wherever a byte stream is (proxy
// tunnels, framed streams), and connect_tls: a tunnel through an HTTPS proxy over the
// system's TLS stack.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "qzx_common/proxy.h"
#include "qzx_common/tcp.h"

namespace qzx {

class TlsByteStream : public AsyncByteStream {
 public:
  TlsByteStream(tcp::socket socket, std::shared_ptr<asio::ssl::context> ctx);
  SSL* native_handle() { return stream_.native_handle(); }
  // The client handshake; the SSL object must be prepared for the server name first.
  asio::awaitable<boost::system::error_code> handshake();

  asio::awaitable<Transfer> read_some(std::span<uint8_t> buf) override;
  asio::awaitable<Transfer> write_some(std::span<const uint8_t> buf) override;
  asio::awaitable<boost::system::error_code> shutdown() override;
  void cancel() override;
  void close() override;
  asio::any_io_executor executor() override { return stream_.get_executor(); }

 private:
  std::shared_ptr<asio::ssl::context> ctx_;  // outlives the stream
  asio::ssl::stream<tcp::socket> stream_;
};

}  // namespace qzx

namespace qzx::tls {

// Own connection to the proxy within ms_timeout, then within a second ms_timeout the
// system stack's handshake (server name: the proxy's host; certificates unchecked only
// when accept_invalid) and the CONNECT exchange. On success the url's domain is
// remembered as NativeTls with the flag.
asio::awaitable<proxy::ProxyResult<std::unique_ptr<AsyncByteStream>>> connect_tls(
    const proxy::Proxy& proxy, const std::string& url, const proxy::TargetAddr& target,
    bool accept_invalid);

}  // namespace qzx::tls
