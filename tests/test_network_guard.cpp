// The network guard can never be removed again, so every test here runs in a
// process of its own (ctest starts one per test case).
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <tcl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <typeinfo>

#include "support/support.hpp"
#include "zor15/safety.hpp"

namespace {
using zor15::NETWORK_REFUSED_MESSAGE;
using zor15::OfflineSocket;
using zor15::Socket;
using zor15::SocketError;

// An address of either loopback family, with the port a listener got.
struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

Address loopback(int family, in_port_t port = 0) {
  Address address;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&address.storage);
    in->sin_family = AF_INET;
    in->sin_port = port;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.length = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = port;
    in6->sin6_addr = in6addr_loopback;
    address.length = sizeof(sockaddr_in6);
  }
  return address;
}

// A non-blocking listener on the loopback address, made with the plain C calls
// so that it does not depend on the layer under test.
class Listener {
 public:
  explicit Listener(int family, int type = SOCK_STREAM) : fd_(::socket(family, type, 0)) {
    if (fd_ < 0) return;
    Address address = loopback(family);
    if (::bind(fd_, address.get(), address.length) != 0 ||
        (type == SOCK_STREAM && ::listen(fd_, 8) != 0)) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    address_.length = sizeof address_.storage;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_.storage), &address_.length);
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool ok() const { return fd_ >= 0; }
  const Address& address() const { return address_; }
  int port() const {
    return ntohs(address_.storage.ss_family == AF_INET
                     ? reinterpret_cast<const sockaddr_in*>(&address_.storage)->sin_port
                     : reinterpret_cast<const sockaddr_in6*>(&address_.storage)->sin6_port);
  }
  // The errno of a non-blocking accept: EAGAIN while nobody has connected.
  int accept_error() const {
    const int fd = ::accept(fd_, nullptr, nullptr);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
  }

 private:
  int fd_;
  Address address_;
};

// typeid of a named reference, so that nothing is evaluated inside typeid.
const std::type_info& type_of(const Socket& socket) {
  return typeid(socket);
}

bool is_connected(const Socket& socket) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  return ::getpeername(socket.fd(), reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

// ---- Before installation -------------------------------------------------

TEST(NetworkGuardOff, LoopbackConnectWorksWithThePlainSocket) {
  ASSERT_FALSE(zor15::network_guard_installed());
  Listener listener(AF_INET);
  ASSERT_TRUE(listener.ok());
  auto socket = zor15::create_socket(AF_INET, SOCK_STREAM);
  EXPECT_EQ(type_of(*socket), typeid(Socket));
  socket->connect(listener.address().get(), listener.address().length);
  EXPECT_TRUE(is_connected(*socket));
  EXPECT_EQ(listener.accept_error(), 0);
}

TEST(NetworkGuardOff, PlainSocketReportsTheOperatingSystemsFailure) {
  // A port nobody listens on: take one from a listener, then close it.
  int port = 0;
  {
    Listener listener(AF_INET);
    ASSERT_TRUE(listener.ok());
    port = listener.port();
  }
  const Address address = loopback(AF_INET, htons(static_cast<in_port_t>(port)));
  auto socket = zor15::create_socket(AF_INET, SOCK_STREAM);
  try {
    socket->connect(address.get(), address.length);
    FAIL() << "connected to a closed port";
  } catch (const SocketError& error) {
    EXPECT_EQ(error.error_number(), ECONNREFUSED);
    EXPECT_STREQ(error.what(), std::strerror(ECONNREFUSED));
  }
  auto other = zor15::create_socket(AF_INET, SOCK_STREAM);
  EXPECT_EQ(other->connect_ex(address.get(), address.length), ECONNREFUSED);
}

// ---- After installation --------------------------------------------------

class NetworkGuardOn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(zor15::network_guard_installed());
    zor15::install_network_guard();
    ASSERT_TRUE(zor15::network_guard_installed());
  }
};

// Refuses a TCP connection to a listener of ours on both loopback families,
// through the C call and through the socket layer, and nothing arrives.
TEST_F(NetworkGuardOn, RefusesLoopbackTcpOnBothFamilies) {
  for (const int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
    Listener listener(family);
    if (!listener.ok()) {
      if (family == AF_INET6) continue;  // a machine without IPv6 loopback
      FAIL() << "no IPv4 loopback listener";
    }
    const int raw = ::socket(family, SOCK_STREAM, 0);
    ASSERT_GE(raw, 0);
    errno = 0;
    EXPECT_EQ(::connect(raw, listener.address().get(), listener.address().length), -1);
    EXPECT_EQ(errno, EACCES);
    ::close(raw);

    auto socket = zor15::create_socket(family, SOCK_STREAM);
    try {
      socket->connect(listener.address().get(), listener.address().length);
      FAIL() << "connected through the guard";
    } catch (const SocketError& error) {
      EXPECT_EQ(std::string(error.what()), NETWORK_REFUSED_MESSAGE);
      EXPECT_EQ(error.error_number(), 0);
    }
    EXPECT_FALSE(is_connected(*socket));
    EXPECT_EQ(listener.accept_error(), EAGAIN);
  }
}

TEST_F(NetworkGuardOn, RefusesUdpConnect) {
  Listener receiver(AF_INET, SOCK_DGRAM);
  ASSERT_TRUE(receiver.ok());
  const int raw = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(raw, 0);
  errno = 0;
  EXPECT_EQ(::connect(raw, receiver.address().get(), receiver.address().length), -1);
  EXPECT_EQ(errno, EACCES);
  ::close(raw);
}

// Tk reaches its display through a local socket, so AF_UNIX still connects at
// the C level. The program's own socket layer refuses it like everything else.
TEST_F(NetworkGuardOn, LetsLocalUnixSocketsThrough) {
  zor15::testing::TempDir dir;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (dir / "display").string();
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const auto* generic = reinterpret_cast<const sockaddr*>(&address);

  Socket server(AF_UNIX, SOCK_STREAM);
  server.bind(generic, sizeof address);
  server.listen();
  const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  EXPECT_EQ(::connect(client, generic, sizeof address), 0) << std::strerror(errno);
  auto accepted = server.accept();
  EXPECT_TRUE(is_connected(*accepted));
  ::close(client);

  auto offline = zor15::create_socket(AF_UNIX, SOCK_STREAM);
  EXPECT_THROW(offline->connect(generic, sizeof address), SocketError);
}

TEST_F(NetworkGuardOn, OtherOperationsStillWorkAndConnectExAnswers10013) {
  auto socket = zor15::create_socket(AF_INET, SOCK_STREAM);
  EXPECT_EQ(type_of(*socket), typeid(OfflineSocket));
  const Address any = loopback(AF_INET);
  socket->bind(any.get(), any.length);
  socket->listen();
  EXPECT_GE(socket->fd(), 0);

  Listener listener(AF_INET);
  ASSERT_TRUE(listener.ok());
  auto client = zor15::create_socket(AF_INET, SOCK_STREAM);
  EXPECT_EQ(client->connect_ex(listener.address().get(), listener.address().length),
            zor15::OFFLINE_CONNECT_EX_ERROR);
  EXPECT_EQ(zor15::OFFLINE_CONNECT_EX_ERROR, 10013);
  EXPECT_FALSE(is_connected(*client));
  EXPECT_EQ(listener.accept_error(), EAGAIN);

  const int fd = socket->fd();
  socket->close();
  EXPECT_EQ(socket->fd(), -1);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // the descriptor is really closed
}

TEST_F(NetworkGuardOn, SecondInstallationChangesNothing) {
  zor15::install_network_guard();
  EXPECT_TRUE(zor15::network_guard_installed());
  auto socket = zor15::create_socket(AF_INET6, SOCK_STREAM);
  EXPECT_EQ(type_of(*socket), typeid(OfflineSocket));
  const Address address = loopback(AF_INET6, htons(9));
  EXPECT_EQ(socket->connect_ex(address.get(), address.length), 10013);
}

// The layer's convenience that looks a host up and connects reports the
// refusal itself, not a look-up failure or the OS text.
TEST_F(NetworkGuardOn, ClientConnectingToAHostGetsTheRefusal) {
  Listener listener(AF_INET);
  ASSERT_TRUE(listener.ok());
  try {
    zor15::create_connection("127.0.0.1", std::to_string(listener.port()));
    FAIL() << "connected through the guard";
  } catch (const SocketError& error) {
    EXPECT_EQ(std::string(error.what()), NETWORK_REFUSED_MESSAGE);
  }
  EXPECT_EQ(listener.accept_error(), EAGAIN);
}

// Shared libraries reach connect through the dynamic linker, which must find
// the program's definition before the C library's.
TEST_F(NetworkGuardOn, DynamicLinkerResolvesConnectToTheGuard) {
  using Connect = int (*)(int, const sockaddr*, socklen_t);
  const Connect ours = &::connect;
  EXPECT_EQ(reinterpret_cast<Connect>(::dlsym(RTLD_DEFAULT, "connect")), ours);
  EXPECT_NE(reinterpret_cast<Connect>(::dlsym(RTLD_NEXT, "connect")), ours);

  Listener listener(AF_INET);
  ASSERT_TRUE(listener.ok());
  const auto resolved = reinterpret_cast<Connect>(::dlsym(RTLD_DEFAULT, "connect"));
  const int raw = ::socket(AF_INET, SOCK_STREAM, 0);
  errno = 0;
  EXPECT_EQ(resolved(raw, listener.address().get(), listener.address().length), -1);
  EXPECT_EQ(errno, EACCES);
  ::close(raw);
}

TEST_F(NetworkGuardOn, RefusesTclSocketCommand) {
  Listener listener(AF_INET);
  ASSERT_TRUE(listener.ok());
  Tcl_FindExecutable(nullptr);
  Tcl_Interp* interp = Tcl_CreateInterp();
  ASSERT_NE(interp, nullptr);
  const std::string script = "socket 127.0.0.1 " + std::to_string(listener.port());
  EXPECT_EQ(Tcl_Eval(interp, script.c_str()), TCL_ERROR);
  const std::string result = Tcl_GetStringResult(interp);
  EXPECT_NE(result.find("permission denied"), std::string::npos) << result;
  Tcl_DeleteInterp(interp);
  EXPECT_EQ(listener.accept_error(), EAGAIN);
}

// ---- The kernel's layer ----------------------------------------------------

// What goes around the interposer meets the kernel: a connect by system call
// (Landlock), a TCP Fast Open send and io_uring (seccomp). Binding still works.
TEST_F(NetworkGuardOn, KernelRefusesWhatBypassesTheInterposer) {
  Listener listener(AF_INET);
  ASSERT_TRUE(listener.ok());
  const Address& target = listener.address();
  if (zor15::landlock_abi() >= zor15::LANDLOCK_NETWORK_ABI) {
    const int raw = ::socket(AF_INET, SOCK_STREAM, 0);
    errno = 0;
    EXPECT_EQ(::syscall(SYS_connect, raw, target.get(), target.length), -1);
    EXPECT_EQ(errno, EACCES);
    ::close(raw);
  }
  const int fast_open = ::socket(AF_INET, SOCK_STREAM, 0);
  errno = 0;
  EXPECT_EQ(::sendto(fast_open, "x", 1, MSG_FASTOPEN, target.get(), target.length), -1);
  EXPECT_EQ(errno, EACCES);
  ::close(fast_open);
  errno = 0;
  char params[120] = {};  // struct io_uring_params
  EXPECT_EQ(::syscall(SYS_io_uring_setup, 1, params), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(listener.accept_error(), EAGAIN);

  // Unconnected UDP sending stays as the platform has it.
  Listener receiver(AF_INET, SOCK_DGRAM);
  ASSERT_TRUE(receiver.ok());
  const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_EQ(::sendto(udp, "x", 1, 0, receiver.address().get(), receiver.address().length), 1);
  ::close(udp);

  const std::string status = zor15::testing::read_file("/proc/self/status");
  EXPECT_NE(status.find("\nNoNewPrivs:\t1\n"), std::string::npos);
  EXPECT_NE(status.find("\nSeccomp:\t2\n"), std::string::npos);
}

}  // namespace
