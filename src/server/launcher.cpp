/*
 * Appends the request as a JSON array, whose escaping keeps a line break inside an argument from
 * splitting the line; a failed open or write is silently ignored.
 */
#include "server/launcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

namespace service {

void launch_detached(const std::string& program, const std::vector<std::string>& args) {
  const char* trace = std::getenv("KESTRUNE_LAUNCH_TRACE");
  if (!trace || !*trace) return;
  nlohmann::json line = nlohmann::json::array();
  line.push_back(program);
  for (const auto& a : args) line.push_back(a);
  std::string text = line.dump() + "\n";
  // O_NOFOLLOW refuses a symbolic link as the file.
  int fd = ::open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  ssize_t w = ::write(fd, text.data(), text.size());
  (void)w;
  ::close(fd);
}

}  // namespace service
