/*
 * Checks that a formatted log record reaches an installed observer.
 */
#include <gtest/gtest.h>

#include "qzx_common/log.h"
#include "test_support.h"

TEST(Smoke, ObserverSeesRecords) {
  std::string seen;
  qzx::log::set_observer([&](qzx::log::Level, std::string_view, std::string_view m) { seen = m; });
  LOG_INFO("smoke", "hello {}", 1);
  EXPECT_EQ(seen, "hello 1");
  // The observer writes to the local `seen`, so it must be removed before the test returns.
  qzx::log::set_observer(nullptr);
}
