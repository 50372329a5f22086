#include <gtest/gtest.h>

#include "zor15/safety.hpp"

namespace {
using namespace std::chrono;

TEST(Timestamp, CutsFractionsAndUsesJapanTime) {
  const auto instant = sys_days{2026y / January / 15} + 3h + 0min + 0s + 999ms;
  EXPECT_EQ(zor15::jst_timestamp(instant), "2026-01-15T12:00:00+09:00");
}
}  // namespace
