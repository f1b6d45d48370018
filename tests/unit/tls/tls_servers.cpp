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
  port = acceptor.local_endpoint().port();
  thread = std::thread([&io, &acceptor, &stop, &accepted, &sessions, session] {
    while (true) {
      tcp::socket sock(io);
      boost::system::error_code ec;
      acceptor.accept(sock, ec);
      if (stop || ec) break;
      ++accepted;
      sessions.emplace_back([session, sock = std::move(sock)]() mutable { session(sock); });
    }
  });
}

void stop_accepting(boost::asio::io_context& io, unsigned short port, std::atomic<bool>& stop,
                    std::thread& thread, std::vector<std::thread>& sessions) {
  stop = true;
  boost::system::error_code ec;
  tcp::socket wake(io);
  wake.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), ec);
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
  if (!options.cipher_list.empty() &&
      SSL_CTX_set_cipher_list(ctx_.native_handle(), options.cipher_list.c_str()) != 1)
    throw std::runtime_error("bad cipher list");
  accept_on_loopback(io_, acceptor_, port_, thread_, stop_, accepted_, sessions_, [this](tcp::socket& sock) {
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

#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

extern char** environ;

namespace tls_test {

Child::Child(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  pid_ = pid;
}

Child::~Child() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status;
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) return;
    usleep(10000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
}

bool wait_listening(unsigned short port, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    boost::asio::io_context io;
    tcp::socket s(io);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), ec);
    if (!ec) return true;
    usleep(20000);
  }
  return false;
}

Tinyproxy::Tinyproxy(const fs::path& dir, const std::vector<int>& connect_ports) {
  port_ = free_port();
  fs::path conf = dir / ("tinyproxy-" + std::to_string(port_) + ".conf");
  std::ofstream out(conf);
  out << "Port " << port_ << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\n"
      << "MaxClients 20\nLogLevel Critical\n";
  for (int p : connect_ports) out << "ConnectPort " << p << "\n";
  out.close();
  child_ = std::make_unique<Child>(std::vector<std::string>{"tinyproxy", "-d", "-c", conf.string()});
  if (!wait_listening(port_)) throw std::runtime_error("tinyproxy did not start");
}

Stunnel::Stunnel(const fs::path& dir, const CertPair& cert, unsigned short backend,
                 const std::string& ciphers, bool tls12_max) {
  port_ = free_port();
  fs::path conf = dir / ("stunnel-" + std::to_string(port_) + ".conf");
  std::ofstream out(conf);
  out << "foreground = yes\npid =\ndebug = 0\n"
      << "[proxy]\naccept = 127.0.0.1:" << port_ << "\nconnect = 127.0.0.1:" << backend
      << "\ncert = " << cert.cert.string() << "\nkey = " << cert.key.string() << "\n";
  if (!ciphers.empty()) out << "ciphers = " << ciphers << "\n";
  if (tls12_max) out << "sslVersionMax = TLSv1.2\n";
  out.close();
  child_ = std::make_unique<Child>(std::vector<std::string>{"stunnel4", conf.string()});
  if (!wait_listening(port_)) throw std::runtime_error("stunnel did not start");
}

}  // namespace tls_test
