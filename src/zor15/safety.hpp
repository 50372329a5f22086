#pragma once
// Safety controls: Japan time and the quiet hours, and the network guard.
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#endif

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

// The kernel's part of the guard, where the platform has one. On Linux,
// Landlock refuses every TCP connection (from any code path, in every process
// started later, across exec) and seccomp refuses TCP Fast Open sends, which
// connect without connect, and io_uring. It covers the installing thread and
// everything it starts afterwards, so the guard goes on before any thread.
struct KernelGuard {
  int landlock_abi = 0;              // the kernel's Landlock ABI; 0 without Landlock
  bool tcp_connect_refused = false;  // the Landlock ruleset is in force
  bool fast_open_refused = false;    // the seccomp filter is in force
};
// Puts the kernel layer on; what the kernel does not offer is left to the
// interposer. Called once, by install_network_guard.
KernelGuard install_kernel_network_guard() noexcept;
// The Landlock ABI the kernel offers, 0 when it offers none; refusing TCP
// connections takes 4 or later.
int landlock_abi() noexcept;
inline constexpr int LANDLOCK_NETWORK_ABI = 4;

// The socket layer's ordinary failure: what() is the operating system's
// description, error_number() its errno (0 when there is none, as for the
// guard's refusal).
class SocketError : public std::runtime_error {
 public:
  explicit SocketError(const std::string& message, int error_number = 0);
  int error_number() const noexcept { return error_number_; }

 private:
  int error_number_;
};

// One socket descriptor, closed when the object goes. The program itself
// opens no connection; this layer is where the guard puts its own type.
class Socket {
 public:
  Socket(int family, int type, int protocol = 0);  // throws SocketError
  virtual ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const noexcept { return fd_; }
  int family() const noexcept { return family_; }
  int type() const noexcept { return type_; }
  int protocol() const noexcept { return protocol_; }

  void bind(const sockaddr* address, socklen_t length);
  void listen(int backlog = 16);
  // The accepted connection, a socket of the type the layer hands out now.
  std::unique_ptr<Socket> accept();
  virtual void connect(const sockaddr* address, socklen_t length);
  // The error number of a failed connect, 0 on success; throws nothing.
  virtual int connect_ex(const sockaddr* address, socklen_t length) noexcept;
  void close() noexcept;

  // Takes over a descriptor that is already open (an accepted connection).
  struct Descriptor {
    int fd;
  };
  Socket(Descriptor descriptor, int family, int type, int protocol) noexcept;

 private:
  int fd_ = -1;
  int family_;
  int type_;
  int protocol_;
};

// The guard's socket type: connect refuses and connect_ex answers 10013, both
// without looking at the address or attempting anything.
class OfflineSocket : public Socket {
 public:
  using Socket::Socket;
  void connect(const sockaddr* address, socklen_t length) override;
  int connect_ex(const sockaddr* address, socklen_t length) noexcept override;
};

// A new socket of the type the layer hands out: OfflineSocket once the guard
// is installed, Socket before.
std::unique_ptr<Socket> create_socket(int family, int type, int protocol = 0);
// Looks the host up and connects a stream socket to the first address that
// takes it; throws the last address's SocketError when none does.
std::unique_ptr<Socket> create_connection(const std::string& host, const std::string& port);

}  // namespace zor15
