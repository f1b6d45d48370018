#include "platform/macos/service_main.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "common/custom_client.h"
#include "common/utf8.h"
#include "server/service_flags.h"

namespace service {

std::string current_user_name() {
  std::vector<char> buf(16 * 1024);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found ||
      !found->pw_name)
    return "Unknown";
  std::string name = found->pw_name;
  while (!name.empty() && name.back() == '\0') name.pop_back();
  if (name.empty() || !is_valid_utf8(name)) return "Unknown";
  return name;
}

void run_service() {}

int service_main(int argc, char** argv) {
  set_process_args(std::vector<std::string>(argv, argv + argc));
  load_custom_client();
  run_service();
  return 0;
}

}  // namespace service
