/*
 * Reads the clock as Japan time to gate saving during the quiet hours and to format timestamps,
 * and holds the socket layer of the network guard. The time functions turn an absent moment into
 * now, shift it by the fixed +09:00 offset, and read the hour or the calendar fields. One
 * process-wide atomic flag, set by install_network_guard after the platform hooks are in, makes
 * create_socket and accept hand out OfflineSocket, whose connects refuse without trying.
 * create_connection resolves a host and tries each address in turn, keeping the last error.
 */
#include "zor15/safety.hpp"

#include <atomic>
#include <cstdio>

#include "zor15/safety_platform.hpp"

#ifndef _WIN32
#include <netdb.h>
#endif

namespace zor15 {
namespace {

using std::chrono::system_clock;

system_clock::time_point resolve(Moment moment) {
  // An absent moment reads the clock at every call, so two checks made on either side of 07:00 can
  // disagree.
  return moment ? *moment : system_clock::now();
}

// The instant as a local time in Japan, cut to whole seconds.
std::chrono::sys_seconds jst_seconds(system_clock::time_point instant) {
  // Adding the offset makes the UTC fields read as Japan local time. For example, 15:30 UTC
  // becomes 00:30, which falls in the quiet hours.
  return std::chrono::floor<std::chrono::seconds>(instant) + JST.offset;
}

}  // namespace

QuietHoursError::QuietHoursError() : std::runtime_error(std::string(QUIET_HOURS_MESSAGE)) {}

bool is_quiet_hours(Moment moment) {
  const auto local = jst_seconds(resolve(moment));
  const auto day = std::chrono::floor<std::chrono::days>(local);
  // This is the whole hour since local midnight, 0 to 23. For example, 22:59:59 gives 22 (open),
  // 23:00 gives 23 (quiet), 06:59 gives 6 (quiet) and 07:00 gives 7 (open).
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
  // A four-digit year gives 25 characters, as in "2026-01-15T12:00:00+09:00", which leaves room
  // for the terminator.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02lld+09:00",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long>(time.hours().count()),
                static_cast<long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return buffer;
}

// ---- Network guard ------------------------------------------------------

namespace {

// The one piece of mutable state the program keeps for the whole process: set
// once, never cleared. Atomic only so that a connect on another thread of some
// library reads it cleanly. (Not "_NETWORK_GUARD_ACTIVE": a leading underscore
// before a capital letter is reserved for the compiler and its library.)
std::atomic<bool> network_guard_active{false};

using platform::close_descriptor;
using platform::last_socket_error;

[[noreturn]] void throw_socket_error(int error_number) {
  throw SocketError(platform::socket_error_text(error_number), error_number);
}

std::unique_ptr<Socket> adopt_socket(int fd, int family, int type, int protocol) {
  const Socket::Descriptor descriptor{fd};
  if (network_guard_installed())
    return std::make_unique<OfflineSocket>(descriptor, family, type, protocol);
  return std::make_unique<Socket>(descriptor, family, type, protocol);
}

}  // namespace

void install_network_guard() {
  platform::start_sockets();
  // The hooks go in before the flag, so that nothing sees the flag set while a
  // route is still open.
  platform::install_connect_hooks();
  // exchange returns the earlier value, so a repeated call stops here and the kernel layer goes on
  // only once, though the hooks are requested again.
  if (network_guard_active.exchange(true)) return;
  install_kernel_network_guard();
}

bool network_guard_installed() {
  return network_guard_active.load();
}

SocketError::SocketError(const std::string& message, int error_number)
    : std::runtime_error(message), error_number_(error_number) {}

Socket::Socket(int family, int type, int protocol)
    : fd_(platform::open_socket(family, type, protocol)),
      family_(family),
      type_(type),
      protocol_(protocol) {
  // open_socket gives -1 on failure, and the error is read at once before anything else can
  // overwrite it.
  if (fd_ < 0) throw_socket_error(last_socket_error());
}

Socket::Socket(Descriptor descriptor, int family, int type, int protocol) noexcept
    : fd_(descriptor.fd), family_(family), type_(type), protocol_(protocol) {}

Socket::~Socket() {
  close();
}

void Socket::close() noexcept {
  // -1 marks a closed socket, so a second close, or the destructor after close, does nothing.
  if (fd_ < 0) return;
  close_descriptor(fd_);
  fd_ = -1;
}

void Socket::bind(const sockaddr* address, socklen_t length) {
  if (::bind(fd_, address, length) != 0) throw_socket_error(last_socket_error());
}

void Socket::listen(int backlog) {
  if (::listen(fd_, backlog) != 0) throw_socket_error(last_socket_error());
}

std::unique_ptr<Socket> Socket::accept() {
  const int fd = static_cast<int>(::accept(fd_, nullptr, nullptr));
  if (fd < 0) throw_socket_error(last_socket_error());
  // The accepted socket inherits the listener's family, type and protocol. The flag is read at
  // accept time, so a listener made before the guard yields OfflineSocket afterwards.
  return adopt_socket(fd, family_, type_, protocol_);
}

void Socket::connect(const sockaddr* address, socklen_t length) {
  const int error_number = connect_ex(address, length);
  if (error_number != 0) throw_socket_error(error_number);
}

int Socket::connect_ex(const sockaddr* address, socklen_t length) noexcept {
  // On POSIX this resolves to the exported connect interposer, so even a plain Socket is refused
  // once the flag is set, unless the address is AF_UNIX.
  return ::connect(fd_, address, length) == 0 ? 0 : last_socket_error();
}

void OfflineSocket::connect(const sockaddr*, socklen_t) {
  throw SocketError(std::string(NETWORK_REFUSED_MESSAGE));
}

int OfflineSocket::connect_ex(const sockaddr*, socklen_t) noexcept {
  return OFFLINE_CONNECT_EX_ERROR;
}

std::unique_ptr<Socket> create_socket(int family, int type, int protocol) {
  // The flag is read at creation: sockets made earlier keep the Socket type.
  if (network_guard_installed()) return std::make_unique<OfflineSocket>(family, type, protocol);
  return std::make_unique<Socket>(family, type, protocol);
}

std::unique_ptr<Socket> create_connection(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  // A lookup failure has no socket error number, so error_number() is 0.
  if (status != 0) throw SocketError(platform::lookup_error_text(status));
  // The owner frees the address list on every exit: the socket's return and each throw.
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);

  std::optional<SocketError> last_error;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    try {
      // A socket whose connect throws is destroyed as the try block unwinds, which closes its
      // descriptor. Under the guard, every address fails, and the last refusal is rethrown.
      auto socket = create_socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
      socket->connect(entry->ai_addr, entry->ai_addrlen);
      return socket;
    } catch (const SocketError& error) {
      last_error = error;
    }
  }
  if (last_error) throw *last_error;
  // This is reached only when getaddrinfo succeeds but returns an empty list.
  throw SocketError("接続先のアドレスが見つかりません。");
}

}  // namespace zor15
