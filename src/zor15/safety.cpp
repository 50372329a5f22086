#include "zor15/safety.hpp"

#include <cstdio>

namespace zor15 {
namespace {

using std::chrono::system_clock;

system_clock::time_point resolve(Moment moment) { return moment ? *moment : system_clock::now(); }

// The instant as a local time in Japan, cut to whole seconds.
std::chrono::sys_seconds jst_seconds(system_clock::time_point instant) {
  return std::chrono::floor<std::chrono::seconds>(instant) + JST.offset;
}

}  // namespace

QuietHoursError::QuietHoursError() : std::runtime_error(std::string(QUIET_HOURS_MESSAGE)) {}

bool is_quiet_hours(Moment moment) {
  const auto local = jst_seconds(resolve(moment));
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const auto hour = std::chrono::duration_cast<std::chrono::hours>(local - day).count();
  return hour >= 23 || hour < 7;
}

void require_local_mutation_window(Moment moment) {
  if (is_quiet_hours(moment)) throw QuietHoursError();
}

std::string jst_timestamp(Moment moment) {
  const auto local = jst_seconds(resolve(moment));
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{local - day};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02lld+09:00",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long>(time.hours().count()),
                static_cast<long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return buffer;
}

}  // namespace zor15
