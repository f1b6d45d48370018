/*
 * Provides the loopback servers, certificates, trust override and log capture that the TLS tests
 * share. TlsServer and TcpServer use the same accept loop: one thread accepts, and each connection
 * gets a thread of its own that runs the test's handler. Their destructors wake the accept call
 * and join all of these threads, so a handler has to return once its peer is gone. Stunnel instead
 * runs an external process that puts TLS in front of a plain backend port.
 */
#include "tls_servers.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "qzx_common/log.h"

namespace tls_test {

// Returns the exit status, or -1 if the shell could not be started or was ended by a signal.
int run(const std::string& command) {
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The certificate is self-signed, so it can serve as its own trust anchor in ScopedTrust. -nodes
// leaves the key unencrypted, so servers can load it without a passphrase.
CertPair make_cert(const fs::path& dir, const std::string& name, const std::string& san) {
  CertPair pair{dir / (name + ".crt"), dir / (name + ".key")};
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name +
                    " -addext subjectAltName=" + san + " -keyout '" + pair.key.string() +
                    "' -out '" + pair.cert.string() + "' >/dev/null 2>&1";
  if (run(cmd) != 0) throw std::runtime_error("openssl req failed: " + cmd);
  return pair;
}

ScopedTrust::ScopedTrust(const fs::path& bundle) {
  // had_old_ tells a variable that was set but empty from one that was not set, so the destructor
  // can restore either state. The environment belongs to the whole process, so overlapping
  // instances must end in reverse order.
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

namespace {

// Listens on 127.0.0.1 (port 0, read back) and runs `session` for each accepted socket on a
// thread of its own until `stop` is set and a connection wakes the accept.
template <class Session>
void accept_on_loopback(boost::asio::io_context& io, tcp::acceptor& acceptor, unsigned short& port,
                        std::thread& thread, const std::atomic<bool>& stop,
                        std::atomic<int>& accepted, std::vector<std::thread>& sessions,
                        Session session) {
  tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), 0);
  acceptor.open(ep.protocol());
  acceptor.bind(ep);
  acceptor.listen();
  // Read before the thread starts, so the port is valid as soon as the server's constructor
  // returns.
  port = acceptor.local_endpoint().port();
  // The thread uses the server's members by reference, so they must stay alive until
  // stop_accepting has joined it.
  thread = std::thread([&io, &acceptor, &stop, &accepted, &sessions, session] {
    while (true) {
      tcp::socket sock(io);
      boost::system::error_code ec;
      acceptor.accept(sock, ec);
      // Checked after accept returns, so the wake-up connection is neither counted nor given a
      // session.
      if (stop || ec) break;
      ++accepted;
      // The socket moves into the lambda, which is mutable because the session takes it by
      // non-const reference.
      sessions.emplace_back([session, sock = std::move(sock)]() mutable { session(sock); });
    }
  });
}

void stop_accepting(boost::asio::io_context& io, unsigned short port, std::atomic<bool>& stop,
                    std::thread& thread, std::vector<std::thread>& sessions) {
  // The flag has to be set before the wake-up connection, or the loop would treat that connection
  // as a client and block in accept again.
  stop = true;
  boost::system::error_code ec;
  tcp::socket wake(io);
  wake.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), ec);
  // The accept thread appends to `sessions`, so it must have ended before the vector is walked.
  thread.join();
  for (auto& t : sessions) t.join();
}

}  // namespace

TlsServer::TlsServer(const CertPair& cert, Handler handler, Options options)
    : handler_(std::move(handler)) {
  ctx_.use_certificate_chain_file(cert.cert.string());
  ctx_.use_private_key_file(cert.key.string(), ssl::context::pem);
  if (options.tls12_only) {
    SSL_CTX_set_min_proto_version(ctx_.native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx_.native_handle(), TLS1_2_VERSION);
  }
  // OpenSSL applies this list to TLS 1.2 and below; TLS 1.3 suites are set separately. A test that
  // needs one particular suite therefore also sets tls12_only.
  if (!options.cipher_list.empty() &&
      SSL_CTX_set_cipher_list(ctx_.native_handle(), options.cipher_list.c_str()) != 1)
    throw std::runtime_error("bad cipher list");
  // Started last, because sessions use ctx_ from their own threads and its setup must be complete
  // by then.
  accept_on_loopback(io_, acceptor_, port_, thread_, stop_, accepted_, sessions_, [this](tcp::socket& sock) {
    ssl::stream<tcp::socket> stream(std::move(sock), ctx_);
    boost::system::error_code hec;
    stream.handshake(ssl::stream_base::server, hec);
    if (hec) return;
    ++handshakes_;
    // An exception that left the thread's function would end the whole test program.
    try {
      handler_(stream);
    } catch (const std::exception&) {
    }
    boost::system::error_code ignored;
    stream.lowest_layer().close(ignored);
  });
}

TlsServer::~TlsServer() { stop_accepting(io_, port_, stop_, thread_, sessions_); }

TcpServer::TcpServer(Handler handler) : handler_(std::move(handler)) {
  accept_on_loopback(io_, acceptor_, port_, thread_, stop_, accepted_, sessions_, [this](tcp::socket& sock) {
    try {
      handler_(sock);
    } catch (const std::exception&) {
    }
    boost::system::error_code ignored;
    sock.close(ignored);
  });
}

TcpServer::~TcpServer() { stop_accepting(io_, port_, stop_, thread_, sessions_); }

// Records can arrive from other threads while a test reads them, hence the mutex.
struct LogCapture::Impl {
  mutable std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> records;
};

LogCapture::LogCapture() : impl_(std::make_shared<Impl>()) {
  // The observer holds its own reference to the records, so they stay valid for as long as the
  // callback exists.
  auto impl = impl_;
  qzx::log::set_observer([impl](qzx::log::Level, std::string_view target, std::string_view m) {
    std::lock_guard lock(impl->mutex);
    impl->records.emplace_back(std::string(target), std::string(m));
  });
}

// Removes the observer without bringing back an earlier one, so captures cannot be nested.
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

namespace tls_test {

Stunnel::Stunnel(const fs::path& dir, const CertPair& cert, unsigned short backend,
                 const std::string& ciphers, bool tls12_max) {
  const auto log = (dir / ("stunnel-" + std::to_string(backend) + ".log")).string();
  // The callback writes a configuration for the port it is offered and returns the command line to
  // start. A result of 0 means that no attempt succeeded.
  port_ = testing_support::start_on_free_port(daemon_, log, [&](unsigned short port) {
    fs::path conf = dir / ("stunnel-" + std::to_string(port) + ".conf");
    std::ofstream out(conf);
    out << "foreground = yes\npid =\ndebug = 0\n"
        << "[proxy]\naccept = 127.0.0.1:" << port << "\nconnect = 127.0.0.1:" << backend
        << "\ncert = " << cert.cert.string() << "\nkey = " << cert.key.string() << "\n";
    if (!ciphers.empty()) out << "ciphers = " << ciphers << "\n";
    if (tls12_max) out << "sslVersionMax = TLSv1.2\n";
    // Flushes the file to disk before the daemon is started and reads it.
    out.close();
    return std::vector<std::string>{"stunnel4", conf.string()};
  });
  if (port_ == 0) throw std::runtime_error("stunnel did not start");
}

}  // namespace tls_test
