// standin-ctl: sends one command to a running stand-in core over its control socket and
// prints the reply. The socket is $KR_STANDIN_CONTROL unless --socket names another.
//   standin-ctl journal
//   standin-ctl emit-global cm '{"name":"theme","dark":"dark"}'
//   standin-ctl answer main_get_option '"v"'
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static int usage() {
  std::fprintf(stderr,
               "usage: standin-ctl [--socket PATH] <command> [words...]\n"
               "commands: reset | journal | answer <call> <json> | once <call> <json> | clear <call> |\n"
               "          emit-global <appType|*> <json> | emit-session <uuid> <json> |\n"
               "          end-stream <appType|*|uuid> | cm-add <client json> |\n"
               "          peers <recent|fav|lan> <json list> | stats | help\n");
  return 2;
}

int main(int argc, char** argv) {
  const char* path = std::getenv("KR_STANDIN_CONTROL");
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "--socket") == 0) {
    path = argv[i + 1];
    i += 2;
  }
  if (!path || !*path || i >= argc) return usage();
  std::string line;
  for (; i < argc; ++i) {
    if (!line.empty()) line += ' ';
    line += argv[i];
  }
  if (line.find('\n') != std::string::npos) {
    std::fprintf(stderr, "standin-ctl: a command is one line\n");
    return 2;
  }
  line += '\n';

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof addr.sun_path) {
    std::fprintf(stderr, "standin-ctl: socket path too long\n");
    return 2;
  }
  std::strcpy(addr.sun_path, path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "standin-ctl: cannot reach %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  for (size_t off = 0; off < line.size();) {
    ssize_t w = ::send(fd, line.data() + off, line.size() - off, MSG_NOSIGNAL);
    if (w <= 0) {
      std::fprintf(stderr, "standin-ctl: send failed\n");
      return 1;
    }
    off += static_cast<size_t>(w);
  }
  std::string reply;
  char buf[4096];
  while (reply.find('\n') == std::string::npos) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (reply.empty()) {
    std::fprintf(stderr, "standin-ctl: no reply\n");
    return 1;
  }
  std::fputs(reply.c_str(), stdout);
  if (reply.back() != '\n') std::fputc('\n', stdout);
  return reply.rfind("error", 0) == 0 ? 1 : 0;
}
