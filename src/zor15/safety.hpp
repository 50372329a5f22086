#pragma once
// Safety controls: Japan time and the quiet hours, and the network guard.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zor15 {

// Japan Standard Time: a fixed UTC+09:00 without daylight-saving time. The
// machine's own time zone is never consulted.
struct FixedZone {
  std::string_view name;
  std::chrono::seconds offset;
};
inline constexpr FixedZone JST{"JST", std::chrono::hours{9}};

// An optional instant; absent means "now", read anew at each check.
using Moment = std::optional<std::chrono::system_clock::time_point>;

inline constexpr std::string_view QUIET_HOURS_MESSAGE =
    "23:00〜07:00（日本時間）は保存操作を停止しています。";

class QuietHoursError : public std::runtime_error {
 public:
  QuietHoursError();
};

bool is_quiet_hours(Moment moment = std::nullopt);
// Refuses saving during the quiet hours, 23:00 to 07:00 in Japan.
void require_local_mutation_window(Moment moment = std::nullopt);
// "2026-01-15T12:00:00+09:00": Japan time to whole seconds, fractions cut off.
std::string jst_timestamp(Moment moment = std::nullopt);

// ---- Network guard ------------------------------------------------------

inline constexpr std::string_view NETWORK_REFUSED_MESSAGE =
    "ZOR 1.5 はオフライン専用のため通信を拒否しました。";
// WSAEACCES, returned by OfflineSocket::connect_ex on every platform.
inline constexpr int OFFLINE_CONNECT_EX_ERROR = 10013;

// Refuses every later outgoing connection in the process (but local AF_UNIX
// sockets, which the display connection needs). Idempotent.
void install_network_guard();
bool network_guard_installed();

}  // namespace zor15
