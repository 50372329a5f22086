// The Windows network guard: once installed, every connect route of Winsock
// is refused before anything is sent, whoever calls it, and a loopback
// listener of the test's own sees nobody arrive. The guard can never be
// removed again, so every test here runs in a process of its own.
#include <mswsock.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdio>
#include <functional>
#include <string>
#include <typeinfo>

#include "zor15/errors.hpp"
#include "zor15/safety.hpp"

namespace {
using zor15::NETWORK_REFUSED_MESSAGE;
using zor15::OfflineSocket;
using zor15::Socket;
using zor15::SocketError;

void start_winsock() {
  WSADATA data;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
}

// A listener on 127.0.0.1 made with the plain calls, so that it does not
// depend on the layer under test; it tells whether anybody has connected.
class Listener {
 public:
  Listener() : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (socket_ == INVALID_SOCKET ||
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_, 8) != 0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address_), &length) != 0) {
      ::closesocket(socket_);
      socket_ = INVALID_SOCKET;
    }
  }
  ~Listener() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool ok() const { return socket_ != INVALID_SOCKET; }
  const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&address_); }
  int length() const { return sizeof address_; }
  int port() const { return ntohs(address_.sin_port); }
  // Whether a connection waits to be accepted (looked at for a moment).
  bool someone_arrived() const {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_, &readable);
    timeval wait{0, 200000};
    return ::select(0, &readable, nullptr, nullptr, &wait) > 0;
  }

 private:
  SOCKET socket_;
  sockaddr_in address_{};
};

// ---- Before installation -------------------------------------------------------

TEST(WindowsNetworkGuardOff, TheSocketLayerConnectsWithoutAnyStartUpOfItsOwn) {
  // No WSAStartup here: the layer starts Winsock itself.
  auto socket = zor15::create_socket(AF_INET, SOCK_STREAM);
  EXPECT_EQ(typeid(*socket), typeid(Socket));
  Listener listener;
  ASSERT_TRUE(listener.ok());
  socket->connect(listener.address(), listener.length());
  EXPECT_TRUE(listener.someone_arrived());
}

TEST(WindowsNetworkGuardOff, AFailedConnectIsDescribedInJapanese) {
  int port = 0;
  {
    Listener listener;
    ASSERT_TRUE(listener.ok());
    port = listener.port();
  }
  sockaddr_in closed{};
  closed.sin_family = AF_INET;
  closed.sin_port = htons(static_cast<u_short>(port));
  closed.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto socket = zor15::create_socket(AF_INET, SOCK_STREAM);
  try {
    socket->connect(reinterpret_cast<const sockaddr*>(&closed), sizeof closed);
    FAIL() << "connected to a closed port";
  } catch (const SocketError& error) {
    EXPECT_EQ(error.error_number(), WSAECONNREFUSED);
    EXPECT_EQ(std::string(error.what()), zor15::describe_system_error(WSAECONNREFUSED));
  }
}

// ---- After installation --------------------------------------------------------

class WindowsNetworkGuardOn : public ::testing::Test {
 protected:
  void SetUp() override {
    start_winsock();
    ASSERT_FALSE(zor15::network_guard_installed());
    ASSERT_TRUE(listener_.ok());
    zor15::install_network_guard();
    ASSERT_TRUE(zor15::network_guard_installed());
  }
  void TearDown() override { EXPECT_FALSE(listener_.someone_arrived()); }

  Listener listener_;
};

// One route of Winsock to a connection, called on a fresh socket; true when it
// claims to have connected.
struct Route {
  const char* name;
  std::function<bool(SOCKET, const Listener&)> attempt;
};

template <typename Function>
Function looked_up(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ws2_32.dll"), name)));
}

// The functions a system may lack (Wine 8 has no WSAConnectByList) are looked
// up, so that the test tells a missing one apart from an open one.
using ConnectByNameW = BOOL(WSAAPI*)(SOCKET, LPWSTR, LPWSTR, LPDWORD, LPSOCKADDR, LPDWORD,
                                     LPSOCKADDR, const timeval*, LPWSAOVERLAPPED);
using ConnectByNameA = BOOL(WSAAPI*)(SOCKET, LPCSTR, LPCSTR, LPDWORD, LPSOCKADDR, LPDWORD,
                                     LPSOCKADDR, const timeval*, LPWSAOVERLAPPED);
using ConnectByList = BOOL(WSAAPI*)(SOCKET, PSOCKET_ADDRESS_LIST, LPDWORD, LPSOCKADDR, LPDWORD,
                                    LPSOCKADDR, const timeval*, LPWSAOVERLAPPED);
using Connect = int(WSAAPI*)(SOCKET, const sockaddr*, int);

const Route ROUTES[] = {
    // Imported, as the program and Tcl call it.
    {"connect",
     [](SOCKET s, const Listener& l) { return ::connect(s, l.address(), l.length()) == 0; }},
    {"WSAConnect",
     [](SOCKET s, const Listener& l) {
       return ::WSAConnect(s, l.address(), l.length(), nullptr, nullptr, nullptr, nullptr) == 0;
     }},
    // Looked up by name, as a module loaded later might.
    {"connect through GetProcAddress",
     [](SOCKET s, const Listener& l) {
       return looked_up<Connect>("connect")(s, l.address(), l.length()) == 0;
     }},
    {"WSAConnectByNameW",
     [](SOCKET s, const Listener& l) {
       std::wstring host = L"127.0.0.1";
       std::wstring port = std::to_wstring(l.port());
       return looked_up<ConnectByNameW>("WSAConnectByNameW")(s, host.data(), port.data(), nullptr,
                                                             nullptr, nullptr, nullptr, nullptr,
                                                             nullptr) != FALSE;
     }},
    {"WSAConnectByNameA",
     [](SOCKET s, const Listener& l) {
       const std::string port = std::to_string(l.port());
       return looked_up<ConnectByNameA>("WSAConnectByNameA")(s, "127.0.0.1", port.c_str(), nullptr,
                                                             nullptr, nullptr, nullptr, nullptr,
                                                             nullptr) != FALSE;
     }},
    {"WSAConnectByList",
     [](SOCKET s, const Listener& l) {
       SOCKET_ADDRESS entry{const_cast<sockaddr*>(l.address()), l.length()};
       SOCKET_ADDRESS_LIST list{1, {entry}};
       return looked_up<ConnectByList>("WSAConnectByList")(s, &list, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr, nullptr) != FALSE;
     }},
    // Handed out by the provider, not exported.
    {"ConnectEx",
     [](SOCKET s, const Listener& l) {
       GUID id = WSAID_CONNECTEX;
       LPFN_CONNECTEX connect_ex = nullptr;
       DWORD returned = 0;
       if (::WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &connect_ex,
                      sizeof connect_ex, &returned, nullptr, nullptr) != 0)
         return false;
       sockaddr_in any{};  // ConnectEx wants a bound socket
       any.sin_family = AF_INET;
       ::bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any);
       OVERLAPPED overlapped{};
       overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
       const BOOL done = connect_ex(s, l.address(), l.length(), nullptr, 0, nullptr, &overlapped);
       const bool pending = !done && ::WSAGetLastError() == ERROR_IO_PENDING;
       ::CloseHandle(overlapped.hEvent);
       return done || pending;
     }},
};

bool offered(const char* name) {
  const std::string text = name;
  if (text == "ConnectEx" || text.find(' ') != std::string::npos) return true;
  return ::GetProcAddress(::GetModuleHandleW(L"ws2_32.dll"), name) != nullptr;
}

TEST_F(WindowsNetworkGuardOn, EveryWinsockRouteIsRefusedWithWsaeacces) {
  for (const Route& route : ROUTES) {
    SCOPED_TRACE(route.name);
    if (!offered(route.name)) {
      std::printf("%s: not offered by this system's ws2_32.dll\n", route.name);
      continue;
    }
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    ::WSASetLastError(0);
    EXPECT_FALSE(route.attempt(s, listener_));
    EXPECT_EQ(::WSAGetLastError(), WSAEACCES);
    ::closesocket(s);
  }
}

TEST_F(WindowsNetworkGuardOn, TheSocketLayerRefusesWithTheMessageAndConnectExAnswers10013) {
  auto socket = zor15::create_socket(AF_INET, SOCK_STREAM);
  EXPECT_EQ(typeid(*socket), typeid(OfflineSocket));
  try {
    socket->connect(listener_.address(), listener_.length());
    FAIL() << "connected through the guard";
  } catch (const SocketError& error) {
    EXPECT_EQ(std::string(error.what()), NETWORK_REFUSED_MESSAGE);
    EXPECT_EQ(error.error_number(), 0);
  }
  EXPECT_EQ(socket->connect_ex(listener_.address(), listener_.length()), 10013);
  try {
    zor15::create_connection("127.0.0.1", std::to_string(listener_.port()));
    FAIL() << "connected through the guard";
  } catch (const SocketError& error) {
    EXPECT_EQ(std::string(error.what()), NETWORK_REFUSED_MESSAGE);
  }
}

TEST_F(WindowsNetworkGuardOn, SecondInstallationChangesNothing) {
  zor15::install_network_guard();
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  EXPECT_EQ(::connect(s, listener_.address(), listener_.length()), SOCKET_ERROR);
  EXPECT_EQ(::WSAGetLastError(), WSAEACCES);
  ::closesocket(s);
}

TEST_F(WindowsNetworkGuardOn, RefusesTclSocketCommand) {
  Tcl_FindExecutable(nullptr);
  Tcl_Interp* interp = Tcl_CreateInterp();
  ASSERT_NE(interp, nullptr);
  const std::string script = "socket 127.0.0.1 " + std::to_string(listener_.port());
  EXPECT_EQ(Tcl_Eval(interp, script.c_str()), TCL_ERROR);
  // Tcl's table of Windows error numbers stops short of WSAEACCES and calls
  // it an invalid argument; the refusal itself is what counts.
  const std::string result = Tcl_GetStringResult(interp);
  EXPECT_EQ(result.rfind("couldn't open socket: ", 0), 0u) << result;
  Tcl_DeleteInterp(interp);
}

}  // namespace
