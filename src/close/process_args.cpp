/*
 * Keeps a mutex-guarded argument list that the two predicates copy before examining, so they hold
 * no lock while comparing.
 */
#include "close/process_args.h"

#include <mutex>

namespace service {
namespace {
struct Args {
  std::mutex mu;
  std::vector<std::string> args;
};
Args& args() {
  static auto* a = new Args;
  return *a;
}
}  // namespace

void set_process_args(std::vector<std::string> list) {
  std::lock_guard l(args().mu);
  args().args = std::move(list);
}

std::vector<std::string> process_args() {
  std::lock_guard l(args().mu);
  return args().args;
}

bool started_without_option() {
  auto a = process_args();
  // An argument such as "-x" still counts as started without an option, while "--server" does not.
  return !(a.size() >= 2 && a[1].size() >= 2 && a[1].compare(0, 2, "--") == 0);
}

bool started_as_server() {
  auto a = process_args();
  return a.size() >= 2 && a[1] == "--server";
}

}  // namespace service
