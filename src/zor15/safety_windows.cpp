// The Windows side of the network guard: Winsock started once, and every
// connect route of ws2_32.dll patched at its entry, so that every module of the
// process -- the program, Tcl's socket command, any DLL loaded before or after,
// and any caller that looked the function up with GetProcAddress -- lands in a
// refusal. The guard is never taken off again, so the patched entries need no
// way back to the original code.
#include <mswsock.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "zor15/errors.hpp"
#include "zor15/safety.hpp"
#include "zor15/safety_platform.hpp"

namespace zor15::platform {
namespace {

// ---- The refusals ---------------------------------------------------------------
// Each has the signature of the function whose entry jumps to it, and fails the
// way that function fails, with WSAEACCES, before anything is attempted.

int WSAAPI refuse_connect(SOCKET, const sockaddr*, int) {
  ::WSASetLastError(WSAEACCES);
  return SOCKET_ERROR;
}

int WSAAPI refuse_wsa_connect(SOCKET, const sockaddr*, int, LPWSABUF, LPWSABUF, LPQOS, LPQOS) {
  ::WSASetLastError(WSAEACCES);
  return SOCKET_ERROR;
}

BOOL WSAAPI refuse_connect_by_name_w(SOCKET, LPWSTR, LPWSTR, LPDWORD, LPSOCKADDR, LPDWORD,
                                     LPSOCKADDR, const timeval*, LPWSAOVERLAPPED) {
  ::WSASetLastError(WSAEACCES);
  return FALSE;
}

BOOL WSAAPI refuse_connect_by_name_a(SOCKET, LPCSTR, LPCSTR, LPDWORD, LPSOCKADDR, LPDWORD,
                                     LPSOCKADDR, const timeval*, LPWSAOVERLAPPED) {
  ::WSASetLastError(WSAEACCES);
  return FALSE;
}

BOOL WSAAPI refuse_connect_by_list(SOCKET, PSOCKET_ADDRESS_LIST, LPDWORD, LPSOCKADDR, LPDWORD,
                                   LPSOCKADDR, const timeval*, LPWSAOVERLAPPED) {
  ::WSASetLastError(WSAEACCES);
  return FALSE;
}

BOOL PASCAL refuse_connect_ex(SOCKET, const sockaddr*, int, PVOID, DWORD, LPDWORD, LPOVERLAPPED) {
  ::WSASetLastError(WSAEACCES);
  return FALSE;
}

// ---- Patching an entry ----------------------------------------------------------

// "mov rax, target; jmp rax": twelve bytes, reaching anywhere in the address space.
std::vector<unsigned char> jump_to(const void* target) {
  std::vector<unsigned char> code{0x48, 0xB8};
  const auto address = reinterpret_cast<std::uintptr_t>(target);
  for (int byte = 0; byte < 8; ++byte)
    code.push_back(static_cast<unsigned char>(address >> (8 * byte)));
  code.push_back(0xFF);
  code.push_back(0xE0);
  return code;
}

// Makes the function at entry jump to replacement. Throws when the page cannot
// be made writable, so that the guard never claims a route it did not close.
void patch(void* entry, const void* replacement, const char* name) {
  if (entry == nullptr || entry == replacement) return;
  const std::vector<unsigned char> code = jump_to(replacement);
  DWORD old_protection = 0;
  if (!::VirtualProtect(entry, code.size(), PAGE_EXECUTE_READWRITE, &old_protection)) {
    throw SocketError(std::string("通信の遮断を設定できません（") + name +
                          "）: " + describe_system_error(::GetLastError()),
                      0);
  }
  std::memcpy(entry, code.data(), code.size());
  ::VirtualProtect(entry, code.size(), old_protection, &old_protection);
  ::FlushInstructionCache(::GetCurrentProcess(), entry, code.size());
}

void patch_export(HMODULE winsock, const char* name, const void* replacement) {
  patch(reinterpret_cast<void*>(::GetProcAddress(winsock, name)), replacement, name);
}

// ConnectEx is no export: the provider hands it out through WSAIoctl, one
// pointer per protocol family. Every pointer it hands out is patched.
void patch_connect_ex(int family) {
  const SOCKET probe = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (probe == INVALID_SOCKET) return;  // a family this machine does not offer
  GUID id = WSAID_CONNECTEX;
  LPFN_CONNECTEX connect_ex = nullptr;
  DWORD returned = 0;
  const int status = ::WSAIoctl(probe, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id,
                                &connect_ex, sizeof connect_ex, &returned, nullptr, nullptr);
  ::closesocket(probe);
  if (status == 0)
    patch(reinterpret_cast<void*>(connect_ex), reinterpret_cast<const void*>(&refuse_connect_ex),
          "ConnectEx");
}

void patch_winsock() {
  // Loaded here if nothing has loaded it yet; it then stays for the process.
  HMODULE winsock = ::LoadLibraryW(L"ws2_32.dll");
  if (winsock == nullptr) {
    throw SocketError("通信の遮断を設定できません（ws2_32.dll）: " +
                      describe_system_error(::GetLastError()));
  }
  // ConnectEx first: finding it takes a socket call that must still work.
  patch_connect_ex(AF_INET);
  patch_connect_ex(AF_INET6);
  patch_export(winsock, "connect", reinterpret_cast<const void*>(&refuse_connect));
  patch_export(winsock, "WSAConnect", reinterpret_cast<const void*>(&refuse_wsa_connect));
  patch_export(winsock, "WSAConnectByNameW",
               reinterpret_cast<const void*>(&refuse_connect_by_name_w));
  patch_export(winsock, "WSAConnectByNameA",
               reinterpret_cast<const void*>(&refuse_connect_by_name_a));
  patch_export(winsock, "WSAConnectByList", reinterpret_cast<const void*>(&refuse_connect_by_list));
}

}  // namespace

void start_sockets() {
  static const int status = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (status != 0) throw SocketError(socket_error_text(status), status);
}

void install_connect_hooks() {
  static std::once_flag patched;
  std::call_once(patched, patch_winsock);
}

int open_socket(int family, int type, int protocol) {
  start_sockets();
  const SOCKET fd = ::socket(family, type, protocol);
  return fd == INVALID_SOCKET ? -1 : static_cast<int>(fd);
}

void close_descriptor(int fd) {
  ::closesocket(static_cast<SOCKET>(fd));
}

int last_socket_error() {
  return ::WSAGetLastError();
}

std::string socket_error_text(int error_number) {
  return describe_system_error(static_cast<unsigned long>(error_number));
}

std::string lookup_error_text(int status) {
  return describe_system_error(static_cast<unsigned long>(status));
}

}  // namespace zor15::platform
