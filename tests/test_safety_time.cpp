/*
 * Checks the Japan-time helpers: is_quiet_hours, require_local_mutation_window and jst_timestamp
 * must depend only on the instant, never on the machine's time zone. A parameterised fixture sets
 * TZ for the C library and checks that it took effect. It then runs a fixed table of instants
 * through the helpers and restores the old TZ afterwards. The overloads that take no instant are
 * tested by starting this same executable again under a faked clock. Only that child runs the
 * probe test, which checks the answers against expectations passed in its environment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "support/support.hpp"
#include "zor15/safety.hpp"

namespace {
using namespace std::chrono;
using zor15::QuietHoursError;

// A wall-clock time in Japan as an absolute instant.
system_clock::time_point japan(year_month_day date, system_clock::duration time_of_day) {
  // Japan is nine hours ahead of UTC, so 23:00 there is the day's start plus 23 hours minus 9,
  // that is 14:00 UTC.
  return sys_days{date} + time_of_day - hours{9};
}
system_clock::time_point utc(year_month_day date, system_clock::duration time_of_day) {
  return sys_days{date} + time_of_day;
}

struct QuietCase {
  const char* label;
  system_clock::time_point instant;
  bool quiet;
};

// Quiet hours run from 23:00 up to, but not including, 07:00 Japan time, so the last microsecond
// before each edge is listed on its own side.
const std::vector<QuietCase>& quiet_cases() {
  constexpr auto day = 2026y / January / 15;
  // Built once on first use. The UTC rows are the same edges seen from UTC: 14:00 and 22:00 there
  // are 23:00 and 07:00 in Japan.
  static const std::vector<QuietCase> cases = {
      {"22:59:59 JST", japan(day, 22h + 59min + 59s), false},
      {"22:59:59.999999 JST", japan(day, 22h + 59min + 59s + 999999us), false},
      {"23:00:00 JST", japan(day, 23h), true},
      {"00:00:00 JST", japan(day, 0h), true},
      {"03:00:00 JST", japan(day, 3h), true},
      {"06:59:59 JST", japan(day, 6h + 59min + 59s), true},
      {"06:59:59.999999 JST", japan(day, 6h + 59min + 59s + 999999us), true},
      {"07:00:00 JST", japan(day, 7h), false},
      {"12:00:00 JST", japan(day, 12h), false},
      {"14:00:00 UTC", utc(day, 14h), true},
      {"13:59:59 UTC", utc(day, 13h + 59min + 59s), false},
      {"21:59:59 UTC", utc(day, 21h + 59min + 59s), true},
      {"22:00:00 UTC", utc(day, 22h), false},
      // Before 1970 the instant counts down from the epoch: the cut to whole
      // seconds must go back in time, not toward zero.
      {"1969-12-31 21:59:59.5 UTC", utc(1969y / December / 31, 21h + 59min + 59s + 500ms), true},
  };
  return cases;
}

// The machine's zone under which a test runs, with the local hour it gives for
// 2026-01-15 00:00 UTC, which shows that the zone really took effect.
struct Zone {
  const char* tz;
  // SetUp compares this with the real local hour. A mismatch means the zone did not take effect,
  // and the test is skipped rather than run under the wrong zone.
  int local_hour_at_utc_midnight;
};

// Lets gtest print the zone name rather than raw bytes wherever a parameter appears in output.
void PrintTo(const Zone& zone, std::ostream* out) {
  *out << zone.tz;
}

// The C library's time zone, set or (with nullptr) removed.
#ifdef _WIN32
void set_time_zone(const char* tz) {
  ::_putenv_s("TZ", tz ? tz : "");
  ::_tzset();
}
std::tm local_time(std::time_t instant) {
  std::tm local{};
  ::localtime_s(&local, &instant);
  return local;
}
#else
// tzset makes the C library read TZ again; without it, localtime could keep using the previous
// zone.
void set_time_zone(const char* tz) {
  if (tz)
    ::setenv("TZ", tz, 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}
std::tm local_time(std::time_t instant) {
  std::tm local{};
  ::localtime_r(&instant, &local);
  return local;
}
#endif

class UnderTimeZone : public ::testing::TestWithParam<Zone> {
 protected:
  void SetUp() override {
    // Remembers the old TZ, or that there was none, so TearDown can restore exactly that,
    // including unsetting it.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    set_time_zone(GetParam().tz);
    // UTC midnight gives a distinct local hour for most zones, such as 16 on the previous day for
    // Los Angeles and 14 for Kiritimati.
    const std::time_t midnight = system_clock::to_time_t(utc(2026y / January / 15, 0h));
    const std::tm local = local_time(midnight);
    if (local.tm_hour != GetParam().local_hour_at_utc_midnight)
      GTEST_SKIP() << "time zone " << GetParam().tz << " is not available here";
  }
  void TearDown() override { set_time_zone(saved_ ? saved_->c_str() : nullptr); }

 private:
  std::optional<std::string> saved_;
};

TEST_P(UnderTimeZone, QuietHoursDependOnJapanTimeAlone) {
  for (const auto& c : quiet_cases()) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(zor15::is_quiet_hours(c.instant), c.quiet);
    if (!c.quiet) {
      EXPECT_NO_THROW(zor15::require_local_mutation_window(c.instant));
      continue;
    }
    try {
      zor15::require_local_mutation_window(c.instant);
      ADD_FAILURE() << "not refused";
    } catch (const std::runtime_error& error) {
      // typeid on the caught reference gives its dynamic type, so only QuietHoursError itself
      // passes, not another runtime_error.
      EXPECT_EQ(typeid(error), typeid(QuietHoursError));
      EXPECT_STREQ(error.what(), "23:00〜07:00（日本時間）は保存操作を停止しています。");
    }
  }
}

TEST_P(UnderTimeZone, TimestampIsJapanTimeToWholeSeconds) {
  struct Case {
    system_clock::time_point instant;
    const char* expected;
  };
  // Fractions are cut, not rounded: 14:59:59.999999 UTC still stamps 23:59:59, and the half second
  // before the epoch goes down to 08:59:59.
  const Case cases[] = {
      {utc(2026y / January / 15, 3h + 999ms), "2026-01-15T12:00:00+09:00"},
      {utc(2026y / January / 15, 14h + 59min + 59s + 999999us), "2026-01-15T23:59:59+09:00"},
      {utc(2026y / January / 15, 15h), "2026-01-16T00:00:00+09:00"},
      {utc(2025y / December / 31, 15h), "2026-01-01T00:00:00+09:00"},
      {utc(2028y / February / 28, 15h + 30s), "2028-02-29T00:00:30+09:00"},
      {utc(1969y / December / 31, 23h + 59min + 59s + 500ms), "1970-01-01T08:59:59+09:00"},
  };
  for (const auto& c : cases) {
    const std::string stamp = zor15::jst_timestamp(c.instant);
    EXPECT_EQ(stamp, c.expected);
    // Every stamp has one fixed width: 10 for the date, 1 for T, 8 for the time and 6 for the
    // offset.
    EXPECT_EQ(stamp.size(), 25u);
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, UnderTimeZone,
                         ::testing::Values(Zone{"UTC", 0}, Zone{"Asia/Tokyo", 9},
                                           Zone{"America/Los_Angeles", 16},
                                           Zone{"Pacific/Kiritimati", 14}, Zone{"JST-9", 9},
                                           Zone{"EST5EDT", 19}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // Asia/Tokyo becomes Asia_Tokyo.
                           std::string name;
                           for (const char ch : std::string(info.param.tz))
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// ---- No moment: the clock is read at each call ---------------------------

// Runs only as the child of NoMomentFollowsTheSystemClock, under faketime.
TEST(ClockProbe, AnswersForTheFakedClock) {
  const char* quiet = std::getenv("ZOR15_PROBE_QUIET");
  const char* minute = std::getenv("ZOR15_PROBE_MINUTE");
  // Skipping without the variables keeps the probe inert in a normal run; the parent test counts a
  // skip as a failure.
  if (!quiet || !minute) GTEST_SKIP() << "runs only under faketime, started by another test";
  const bool expected = std::string(quiet) == "1";
  EXPECT_EQ(zor15::is_quiet_hours(), expected);
  // Only the minute is compared because the faked clock keeps running after its start, and the
  // seconds may have moved on.
  EXPECT_EQ(zor15::jst_timestamp().substr(0, 16), minute);
  if (expected)
    EXPECT_THROW(zor15::require_local_mutation_window(), QuietHoursError);
  else
    EXPECT_NO_THROW(zor15::require_local_mutation_window());
}

TEST(QuietHours, NoMomentFollowsTheSystemClock) {
  if (!zor15::testing::clock_can_be_faked()) GTEST_SKIP() << "no faked clock on this platform";
  struct Case {
    const char* tz;     // faketime reads its start time in this zone
    const char* start;  // the faked clock starts there and runs on
    const char* quiet;
    const char* minute;
  };
  // Each start is read in its own zone. For example, 13:59 in Los Angeles in January is 21:59 UTC,
  // which is 06:59 the next day in Japan and still quiet.
  const Case cases[] = {
      {"UTC", "2026-01-15 14:30:00", "1", "2026-01-15T23:30"},
      {"UTC", "2026-01-15 03:00:00", "0", "2026-01-15T12:00"},
      {"America/Los_Angeles", "2026-01-15 13:59:00", "1", "2026-01-16T06:59"},
      {"Asia/Tokyo", "2026-01-16 07:00:30", "0", "2026-01-16T07:00"},
      {"Asia/Tokyo", "2026-01-16 00:10:00", "1", "2026-01-16T00:10"},
  };
  // The child is this very test binary, found through /proc and narrowed by gtest_filter to the
  // probe alone.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.start);
    zor15::testing::ProcessOptions options;
    for (const auto& [name, value] : zor15::testing::fake_clock(c.start)) options.env[name] = value;
    options.env["TZ"] = c.tz;
    options.env["ZOR15_PROBE_QUIET"] = c.quiet;
    options.env["ZOR15_PROBE_MINUTE"] = c.minute;
    const auto result = zor15::testing::run_process(
        {self, "--gtest_filter=ClockProbe.AnswersForTheFakedClock"}, options);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // The probe must really have run, not skipped.
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("SKIPPED"), std::string::npos) << result.out;
  }
}

}  // namespace
