#pragma once
// The operating system's side of the network guard and the socket layer: one
// body per platform, in safety_posix.cpp and safety_windows.cpp.
#include <string>

namespace zor15::platform {

// Makes the socket calls usable (Winsock's start-up); safe to call again.
void start_sockets();
// Puts the guard in front of every connect route of the process. Called once
// per installation, before the flag is set; the hooks read the flag.
void install_connect_hooks();
// A new socket descriptor, or -1 with the error in last_socket_error().
int open_socket(int family, int type, int protocol);
void close_descriptor(int fd);
int last_socket_error();
// The system's description of a socket error number.
std::string socket_error_text(int error_number);
// The description of a failed getaddrinfo's status.
std::string lookup_error_text(int status);

}  // namespace zor15::platform
