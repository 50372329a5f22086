// The POSIX side of the network guard: the process-wide connect interposer.
#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zor15/safety.hpp"
#include "zor15/safety_platform.hpp"

namespace zor15::platform {

void start_sockets() {}

// The interposer below is always in place; the flag alone turns it on.
void install_connect_hooks() {}

int open_socket(int family, int type, int protocol) {
  return ::socket(family, type, protocol);
}

void close_descriptor(int fd) {
  ::close(fd);
}

int last_socket_error() {
  return errno;
}

std::string socket_error_text(int error_number) {
  return std::strerror(error_number);
}

std::string lookup_error_text(int status) {
  return ::gai_strerror(status);
}

}  // namespace zor15::platform

// Every call of connect in the process lands here, from shared libraries such
// as Tcl's too, since the executable exports this definition. Once the guard is
// on, only local AF_UNIX sockets (Tk's display connection) go through; every
// other address fails with EACCES before anything reaches the network.
extern "C" int connect(int fd, const struct sockaddr* address, socklen_t length) {
  const bool local = address && length >= sizeof(sa_family_t) && address->sa_family == AF_UNIX;
  if (zor15::network_guard_installed() && !local) {
    errno = EACCES;
    return -1;
  }
  using Connect = int (*)(int, const struct sockaddr*, socklen_t);
  static const Connect next = reinterpret_cast<Connect>(::dlsym(RTLD_NEXT, "connect"));
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  return next(fd, address, length);
}
