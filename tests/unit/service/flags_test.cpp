/*
 * Checks how the stored process arguments select the service's start mode, and that the effective
 * user's name is usable text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system.h"
#include "close/process_args.h"

TEST(ServiceFlags, SecondArgumentSteersClose) {
  struct Case {
    std::vector<std::string> args;
    bool as_server, without_option;
  };
  // Element 1 alone decides, and it must match exactly: "--server " with a trailing space is not
  // the server option. It still counts as an option because it starts with "--", whereas "-s" and
  // "-" do not.
  const std::vector<Case> cases = {
      {{}, false, true},
      {{"service"}, false, true},
      {{"service", "--server"}, true, false},
      {{"service", "--server "}, false, false},
      {{"service", "-s"}, false, true},
      {{"service", "-"}, false, true},
      {{"service", "--"}, false, false},
      {{"service", "--check-hwcodec-config"}, false, false},
      {{"service", "x", "--server"}, false, true},
  };
  for (const auto& c : cases) {
    service::set_process_args(c.args);
    std::string where = c.args.size() > 1 ? c.args[1] : "(none)";
    EXPECT_EQ(service::started_as_server(), c.as_server) << where;
    EXPECT_EQ(service::started_without_option(), c.without_option) << where;
  }
}

TEST(ServiceEntry, CurrentUserNameIsTheEffectiveUser) {
  const std::string name = platform::effective_user_name();
  ASSERT_FALSE(name.empty());
  EXPECT_NE(name.back(), '\0');
}
