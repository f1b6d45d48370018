#include "tls_servers.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "qzx_common/log.h"

namespace tls_test {

int run(const std::string& command) {
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

CertPair make_cert(const fs::path& dir, const std::string& name, const std::string& san) {
  CertPair pair{dir / (name + ".crt"), dir / (name + ".key")};
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name +
                    " -addext subjectAltName=" + san + " -keyout '" + pair.key.string() +
                    "' -out '" + pair.cert.string() + "' >/dev/null 2>&1";
  if (run(cmd) != 0) throw std::runtime_error("openssl req failed: " + cmd);
  return pair;
}

ScopedTrust::ScopedTrust(const fs::path& bundle) {
  if (const char* v = std::getenv("SSL_CERT_FILE")) {
    old_ = v;
    had_old_ = true;
  }
  setenv("SSL_CERT_FILE", bundle.c_str(), 1);
}

ScopedTrust::~ScopedTrust() {
  if (had_old_) setenv("SSL_CERT_FILE", old_.c_str(), 1);
  else unsetenv("SSL_CERT_FILE");
}

TlsServer::TlsServer(const CertPair& cert, Handler handler, Options options)
    : handler_(std::move(handler)) {
  ctx_.use_certificate_chain_file(cert.cert.string());
  ctx_.use_private_key_file(cert.key.string(), ssl::context::pem);
  if (options.tls12_only) {
    SSL_CTX_set_min_proto_version(ctx_.native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx_.native_handle(), TLS1_2_VERSION);
  }
  if (!options.cipher_list.empty() &&
      SSL_CTX_set_cipher_list(ctx_.native_handle(), options.cipher_list.c_str()) != 1)
    throw std::runtime_error("bad cipher list");
  tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(ep.protocol());
  acceptor_.bind(ep);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  thread_ = std::thread([this] {
    while (true) {
      tcp::socket sock(io_);
      boost::system::error_code ec;
      acceptor_.accept(sock, ec);
      if (stop_ || ec) break;
      ++accepted_;
      sessions_.emplace_back([this, sock = std::move(sock)]() mutable {
        ssl::stream<tcp::socket> stream(std::move(sock), ctx_);
        boost::system::error_code hec;
        stream.handshake(ssl::stream_base::server, hec);
        if (hec) return;
        ++handshakes_;
        try {
          handler_(stream);
        } catch (const std::exception&) {
        }
        boost::system::error_code ignored;
        stream.lowest_layer().close(ignored);
      });
    }
  });
}

TlsServer::~TlsServer() {
  stop_ = true;
  boost::system::error_code ec;
  tcp::socket wake(io_);
  wake.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_), ec);
  thread_.join();
  for (auto& t : sessions_) t.join();
}

TcpServer::TcpServer(Handler handler) : handler_(std::move(handler)) {
  tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(ep.protocol());
  acceptor_.bind(ep);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  thread_ = std::thread([this] {
    while (true) {
      tcp::socket sock(io_);
      boost::system::error_code ec;
      acceptor_.accept(sock, ec);
      if (stop_ || ec) break;
      ++accepted_;
      sessions_.emplace_back([this, sock = std::move(sock)]() mutable {
        try {
          handler_(sock);
        } catch (const std::exception&) {
        }
        boost::system::error_code ignored;
        sock.close(ignored);
      });
    }
  });
}

TcpServer::~TcpServer() {
  stop_ = true;
  boost::system::error_code ec;
  tcp::socket wake(io_);
  wake.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port_), ec);
  thread_.join();
  for (auto& t : sessions_) t.join();
}

unsigned short free_port() {
  boost::asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

struct LogCapture::Impl {
  mutable std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> records;
};

LogCapture::LogCapture() : impl_(std::make_shared<Impl>()) {
  auto impl = impl_;
  qzx::log::set_observer([impl](qzx::log::Level, std::string_view target, std::string_view m) {
    std::lock_guard lock(impl->mutex);
    impl->records.emplace_back(std::string(target), std::string(m));
  });
}

LogCapture::~LogCapture() { qzx::log::set_observer(nullptr); }

std::vector<std::string> LogCapture::lines(const std::string& target) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> out;
  for (auto& [t, m] : impl_->records)
    if (t == target) out.push_back(m);
  return out;
}

std::vector<std::string> LogCapture::all() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::string> out;
  for (auto& [t, m] : impl_->records) out.push_back(t + ": " + m);
  return out;
}

bool LogCapture::contains(const std::string& text) const {
  std::lock_guard lock(impl_->mutex);
  for (auto& [t, m] : impl_->records)
    if (m.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace tls_test
