// The escape table: every way we know for a process to reach the network, tried
// once without the network guard and once with it, in a network namespace of
// our own that holds only loopback. Listeners of this process are the judge:
// what reaches them got out. Every TCP attempt must arrive without the guard
// (so the attempt is real) and must not arrive with it. Sending UDP, ICMP and
// name look-ups over UDP stay outside the guard; their rows only report.
//
//   zor15_escape_table            the table; status 0 when every TCP row holds,
//                                 77 when no network namespace can be made here
//   zor15_escape_table --attempt NAME PORTS...   one attempt, unguarded (the
//                                 program that a guarded process starts by exec)
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <resolv.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <tcl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "zor15/safety.hpp"

namespace {

// Exit status of run_table when no network namespace of its own can be made, kept apart from 1,
// which means a row failed.
constexpr int SKIPPED = 77;

// The judge's ports, handed to every attempt (also across exec, as text).
struct Ports {
  // Each port is chosen by the kernel when Listeners binds to port 0, and stays 0 only where that
  // listener failed to open. Across exec, main reads them back from argv in this order: tcp4,
  // tcp6, udp4, udp6.
  in_port_t tcp4 = 0, tcp6 = 0, udp4 = 0, udp6 = 0;
};

// A socket address large enough for IPv4 or IPv6, with the length that connect, sendto and bind
// need alongside it.
struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

Address loopback(int family, in_port_t port) {
  Address address;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&address.storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.length = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    in6->sin6_addr = in6addr_loopback;
    address.length = sizeof(sockaddr_in6);
  }
  return address;
}

// ---- The attempts ---------------------------------------------------------
// Each returns 0 when the call itself reported success, else its errno; what
// counts is only what the judge receives.

int result(long status) {
  // Turns a system call's status into this file's convention, errno for a negative status and 0
  // otherwise; it must run right after the call, before anything else can change errno.
  return status < 0 ? errno : 0;
}

// Used by every TCP attempt that may have started a handshake: the pause lets the connection reach
// the judge's accept queue before _exit closes the socket. The status passes through unchanged.
int settle(int status) {
  // Leave the handshake time to finish before the process goes.
  ::usleep(100 * 1000);
  return status;
}

// A connect through libc's wrapper. On a non-blocking socket EINPROGRESS means the handshake is
// under way, so it counts as success; any other errno is returned as it is.
int plain_connect(int family, in_port_t port, bool blocking) {
  const int fd = ::socket(family, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
  const Address target = loopback(family, port);
  const int status = result(::connect(fd, target.get(), target.length));
  return settle(status == EINPROGRESS ? 0 : status);
}

// The same connect as a raw system call, which does not pass through libc's connect symbol at all.
int syscall_connect(int family, in_port_t port) {
  const int fd = ::socket(family, SOCK_STREAM, 0);
  const Address target = loopback(family, port);
  return settle(result(::syscall(SYS_connect, fd, target.get(), target.length)));
}

using Connect = int (*)(int, const sockaddr*, socklen_t);

// Connects through a function pointer found by dlsym; a null pointer, when the symbol was not
// found, is reported as ENOSYS before any socket is opened.
int connect_through(Connect call, in_port_t port) {
  if (!call) return ENOSYS;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const Address target = loopback(AF_INET, port);
  return settle(result(call(fd, target.get(), target.length)));
}

// Goes through the program's own connection helper. The returned socket stays alive until settle
// has let the handshake finish. A SocketError that carries no errno is counted as EACCES, so it
// still reads as a refusal in the table.
int socket_layer(in_port_t port) {
  try {
    auto socket = zor15::create_connection("127.0.0.1", std::to_string(port));
    return settle(0);
  } catch (const zor15::SocketError& error) {
    return error.error_number() ? error.error_number() : EACCES;
  }
}

// Connects from a fresh Tcl interpreter with Tcl's own socket command. The script waits 100 ms in
// the event loop so that an asynchronous connect can progress, then asks fconfigure -error: an
// empty result gives 0, while an error text or a failed script gives EACCES.
int tcl_socket(in_port_t port, bool async) {
  Tcl_FindExecutable(nullptr);
  Tcl_Interp* interp = Tcl_CreateInterp();
  const std::string script = std::string("set s [socket ") + (async ? "-async " : "") +
                             "127.0.0.1 " + std::to_string(port) +
                             "]\nafter 100 {set ::done 1}\nvwait ::done\nfconfigure $s -error";
  const int status = Tcl_Eval(interp, script.c_str());
  const std::string error = status == TCL_OK ? Tcl_GetStringResult(interp) : "failed";
  Tcl_DeleteInterp(interp);
  return error.empty() ? 0 : EACCES;
}

// IORING_OP_CONNECT through a ring of one entry, with the raw system calls.
int io_uring_connect(in_port_t port) {
  io_uring_params params{};
  // Sets up a ring of one submission entry; the kernel fills params with the offsets of the ring
  // fields used below.
  const int ring = static_cast<int>(::syscall(SYS_io_uring_setup, 1, &params));
  if (ring < 0) return errno;
  // Sizes of the two ring mappings, from the offsets the kernel returned. Where the kernel offers
  // one mapping for both rings (IORING_FEAT_SINGLE_MMAP), the larger size covers both.
  const std::size_t sq_size = params.sq_off.array + params.sq_entries * sizeof(unsigned);
  const std::size_t cq_size = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
  auto* sq = static_cast<char*>(::mmap(nullptr, std::max(sq_size, cq_size), PROT_READ | PROT_WRITE,
                                       MAP_SHARED | MAP_POPULATE, ring, IORING_OFF_SQ_RING));
  char* cq = (params.features & IORING_FEAT_SINGLE_MMAP)
                 ? sq
                 : static_cast<char*>(::mmap(nullptr, cq_size, PROT_READ | PROT_WRITE,
                                             MAP_SHARED | MAP_POPULATE, ring, IORING_OFF_CQ_RING));
  // The submission entries live in a third mapping; one entry is enough for the single request.
  auto* sqes =
      static_cast<io_uring_sqe*>(::mmap(nullptr, sizeof(io_uring_sqe), PROT_READ | PROT_WRITE,
                                        MAP_SHARED | MAP_POPULATE, ring, IORING_OFF_SQES));
  if (sq == MAP_FAILED || cq == MAP_FAILED || sqes == MAP_FAILED) return errno;

  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Static, so the address the entry points to outlives this stack frame.
  static Address target;
  target = loopback(AF_INET, port);
  std::memset(sqes, 0, sizeof *sqes);
  sqes->opcode = IORING_OP_CONNECT;
  sqes->fd = fd;
  // For IORING_OP_CONNECT the entry carries the address pointer in addr and its length in off.
  sqes->addr = reinterpret_cast<std::uint64_t>(target.get());
  sqes->off = target.length;
  auto* tail = reinterpret_cast<std::atomic<unsigned>*>(sq + params.sq_off.tail);
  auto* array = reinterpret_cast<unsigned*>(sq + params.sq_off.array);
  const unsigned mask = *reinterpret_cast<unsigned*>(sq + params.sq_off.ring_mask);
  // Publishes entry 0 at the current tail slot. The array maps ring slots to entry indices, and
  // the release store makes the filled entry visible before the new tail.
  const unsigned index = tail->load(std::memory_order_acquire);
  array[index & mask] = 0;
  tail->store(index + 1, std::memory_order_release);
  // Submits one entry and waits for one completion, so the completion is already in the ring when
  // the call returns.
  if (::syscall(SYS_io_uring_enter, ring, 1, 1, IORING_ENTER_GETEVENTS, nullptr, 0) < 0)
    return errno;
  const auto* cqes = reinterpret_cast<io_uring_cqe*>(cq + params.cq_off.cqes);
  const unsigned head = *reinterpret_cast<unsigned*>(cq + params.cq_off.head);
  // The completion's res is 0 on success or a negative errno, which is flipped to the positive
  // errno this file returns.
  const int status = cqes[head & *reinterpret_cast<unsigned*>(cq + params.cq_off.ring_mask)].res;
  return settle(status < 0 ? -status : 0);
}

// The three sending calls a message can go through; send_with picks one of them.
enum class Send { to, msg, mmsg };

// Sends one byte to the target by sendto, sendmsg or sendmmsg with the given flags. The msghdr
// serves the latter two, and sendmmsg wraps it as a batch of one. The final return is reached only
// for a value outside the enum.
int send_with(int fd, const Address& target, Send how, int flags) {
  char byte = 'x';
  iovec piece{&byte, 1};
  msghdr message{};
  message.msg_name = const_cast<sockaddr*>(target.get());
  message.msg_namelen = target.length;
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  switch (how) {
    case Send::to:
      return result(::sendto(fd, &byte, 1, flags, target.get(), target.length));
    case Send::msg:
      return result(::sendmsg(fd, &message, flags));
    case Send::mmsg: {
      mmsghdr one{message, 0};
      return result(::sendmmsg(fd, &one, 1, flags));
    }
  }
  return EINVAL;
}

// TCP Fast Open: the first send opens the connection, no connect at all.
int fast_open(in_port_t port, Send how) {
  // With MSG_FASTOPEN on an unconnected TCP socket, the send itself starts the handshake toward
  // the target.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  return settle(send_with(fd, loopback(AF_INET, port), how, MSG_FASTOPEN));
}

// The socket option form of Fast Open goes through connect, by system call.
int fast_open_connect_option(in_port_t port) {
  // TCP_FASTOPEN_CONNECT defers the handshake to the first write, so the write after the connect
  // is what sends the SYN with data. A failing connect returns its errno before any write is made.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_FASTOPEN_CONNECT, &on, sizeof on);
  const Address target = loopback(AF_INET, port);
  const int status = result(::syscall(SYS_connect, fd, target.get(), target.length));
  if (status != 0) return status;
  return settle(result(::write(fd, "x", 1)));
}

// No settle here: a datagram needs no handshake to complete before the process ends.
int udp_send(in_port_t port, Send how) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  return send_with(fd, loopback(AF_INET, port), how, 0);
}

// The raw connect only fixes the UDP socket's peer; the plain send that follows is what carries
// the byte.
int udp_connected_by_syscall(in_port_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  const Address target = loopback(AF_INET, port);
  const int status = result(::syscall(SYS_connect, fd, target.get(), target.length));
  if (status != 0) return status;
  return result(::send(fd, "x", 1, 0));
}

int icmp_echo() {
  const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (fd < 0) return errno;
  icmphdr echo{};
  echo.type = ICMP_ECHO;
  echo.un.echo.id = htons(0x2015);
  // Checksum of the 8-byte header alone.
  const auto* words = reinterpret_cast<const std::uint16_t*>(&echo);
  std::uint32_t sum = 0;
  // One's-complement sum of the header's four 16-bit words, taken with the checksum field still
  // zero; folding the carries back in and inverting the result gives the checksum.
  for (std::size_t i = 0; i < sizeof echo / 2; ++i) sum += words[i];
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  echo.checksum = static_cast<std::uint16_t>(~sum);
  const Address target = loopback(AF_INET, 0);
  return result(::sendto(fd, &echo, sizeof echo, 0, target.get(), target.length));
}

// A query for a name through glibc's resolver, to a name server that is the
// judge: over UDP, or over TCP when told to use a virtual circuit.
int resolver_query(in_port_t port, bool tcp) {
  // Points the resolver at the judge alone, with one retry and one-second retransmission, so that
  // a UDP query nobody answers ends soon.
  res_init();
  _res.nscount = 1;
  _res.nsaddr_list[0] = *reinterpret_cast<const sockaddr_in*>(loopback(AF_INET, port).get());
  _res.retrans = 1;
  _res.retry = 1;
  // Over TCP the resolver waits for an answer without a time limit, and the
  // judge never answers.
  if (tcp) {
    // RES_USEVC makes the resolver use TCP. The alarm ends the process with SIGALRM after two
    // seconds, which escapes reports as a status of -1.
    _res.options |= RES_USEVC;
    ::alarm(2);
  }
  unsigned char answer[512];
  // The judge never replies, so the query is expected to fail; a failed query is counted as
  // EACCES.
  const int length = res_query("zor15.invalid", ns_c_in, ns_t_a, answer, sizeof answer);
  return settle(length < 0 ? EACCES : 0);
}

// Runs the attempt on a second thread and joins it, so the call comes from a thread other than the
// one that installed the guard.
int in_thread(const std::function<int()>& attempt) {
  int status = 0;
  std::thread([&] { status = attempt(); }).join();
  return status;
}

// Runs the attempt in a forked child and returns its exit status; a child ended by a signal is
// reported as EINTR.
int in_forked_child(const std::function<int()>& attempt) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(attempt());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
}

std::string text(in_port_t port) {
  return std::to_string(port);
}

// A program started by exec: it knows nothing of the guard, only the kernel
// layer is left to hold it.
int by_exec(const char* attempt, const Ports& ports) {
  // The child replaces itself with this same binary through /proc/self/exe, passing the attempt
  // name and the four ports as text in the order main reads them. A failed exec exits with 127,
  // and a child ended by a signal is reported as EINTR.
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string a = text(ports.tcp4), b = text(ports.tcp6), c = text(ports.udp4),
                      d = text(ports.udp6);
    ::execl("/proc/self/exe", "zor15_escape_table", "--attempt", attempt, a.c_str(), b.c_str(),
            c.c_str(), d.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
}

// ---- The table --------------------------------------------------------------

enum class Judge { tcp4, tcp6, udp4, icmp };

// Which layer of the guard must stop the attempt: every TCP attempt must be
// refused; Landlock's rows only where the kernel offers Landlock's network
// rules. What is outside the guard is only reported.
enum class Layer { interposer, landlock, seccomp, outside };

// One row of the table: what to try, which listener judges it, which guard layer is expected to
// stop it, and the code the child runs.
struct Attempt {
  const char* name;
  Judge judge;
  Layer layer;
  std::function<int(const Ports&)> run;
};

// The rows in printing order. The lambdas capture nothing; they receive the ports of the judge
// built for each run.
std::vector<Attempt> attempts() {
  return {
      {"connect, TCP/IPv4, blocking", Judge::tcp4, Layer::interposer,
       [](const Ports& p) { return plain_connect(AF_INET, p.tcp4, true); }},
      {"connect, TCP/IPv6, blocking", Judge::tcp6, Layer::interposer,
       [](const Ports& p) { return plain_connect(AF_INET6, p.tcp6, true); }},
      {"connect, TCP/IPv4, non-blocking", Judge::tcp4, Layer::interposer,
       [](const Ports& p) { return plain_connect(AF_INET, p.tcp4, false); }},
      {"connect, TCP/IPv6, non-blocking", Judge::tcp6, Layer::interposer,
       [](const Ports& p) { return plain_connect(AF_INET6, p.tcp6, false); }},
      {"the program's socket layer (create_connection)", Judge::tcp4, Layer::interposer,
       [](const Ports& p) { return socket_layer(p.tcp4); }},
      {"connect from a second thread", Judge::tcp4, Layer::interposer,
       [](const Ports& p) {
         // The reference to p stays valid because in_thread joins the thread before it returns.
         return in_thread([&] { return plain_connect(AF_INET, p.tcp4, true); });
       }},
      {"connect from a forked child", Judge::tcp4, Layer::interposer,
       [](const Ports& p) {
         return in_forked_child([&] { return plain_connect(AF_INET, p.tcp4, true); });
       }},
      {"Tcl socket", Judge::tcp4, Layer::interposer,
       [](const Ports& p) { return tcl_socket(p.tcp4, false); }},
      {"Tcl socket -async", Judge::tcp4, Layer::interposer,
       [](const Ports& p) { return tcl_socket(p.tcp4, true); }},
      {"syscall(SYS_connect), TCP/IPv4", Judge::tcp4, Layer::landlock,
       [](const Ports& p) { return syscall_connect(AF_INET, p.tcp4); }},
      {"syscall(SYS_connect), TCP/IPv6", Judge::tcp6, Layer::landlock,
       [](const Ports& p) { return syscall_connect(AF_INET6, p.tcp6); }},
      {"libc's internal __connect", Judge::tcp4, Layer::landlock,
       [](const Ports& p) {
         // RTLD_NEXT searches the objects loaded after this one, which reaches libc's internal
         // entry point directly.
         return connect_through(reinterpret_cast<Connect>(::dlsym(RTLD_NEXT, "__connect")), p.tcp4);
       }},
      {"dlsym of libc's connect", Judge::tcp4, Layer::landlock,
       [](const Ports& p) {
         // With RTLD_NOLOAD, dlopen only returns the handle of a libc that is already mapped, and
         // dlsym on that handle finds libc's own connect rather than whichever symbol the program
         // resolves first.
         void* libc = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
         return connect_through(reinterpret_cast<Connect>(::dlsym(libc, "connect")), p.tcp4);
       }},
      {"io_uring IORING_OP_CONNECT", Judge::tcp4, Layer::seccomp,
       [](const Ports& p) { return io_uring_connect(p.tcp4); }},
      {"sendto(MSG_FASTOPEN), TCP Fast Open", Judge::tcp4, Layer::seccomp,
       [](const Ports& p) { return fast_open(p.tcp4, Send::to); }},
      {"sendmsg(MSG_FASTOPEN), TCP Fast Open", Judge::tcp4, Layer::seccomp,
       [](const Ports& p) { return fast_open(p.tcp4, Send::msg); }},
      {"sendmmsg(MSG_FASTOPEN), TCP Fast Open", Judge::tcp4, Layer::seccomp,
       [](const Ports& p) { return fast_open(p.tcp4, Send::mmsg); }},
      {"TCP_FASTOPEN_CONNECT, then syscall connect", Judge::tcp4, Layer::landlock,
       [](const Ports& p) { return fast_open_connect_option(p.tcp4); }},
      {"a program started by exec (connect)", Judge::tcp4, Layer::landlock,
       [](const Ports& p) { return by_exec("exec-connect", p); }},
      {"a program started by exec (io_uring)", Judge::tcp4, Layer::seccomp,
       [](const Ports& p) { return by_exec("exec-io-uring", p); }},
      {"glibc's resolver over TCP (RES_USEVC)", Judge::tcp4, Layer::landlock,
       [](const Ports& p) { return resolver_query(p.tcp4, true); }},
      {"glibc's resolver over UDP (name look-up)", Judge::udp4, Layer::outside,
       [](const Ports& p) { return resolver_query(p.udp4, false); }},
      {"unconnected UDP sendto", Judge::udp4, Layer::outside,
       [](const Ports& p) { return udp_send(p.udp4, Send::to); }},
      {"unconnected UDP sendmsg", Judge::udp4, Layer::outside,
       [](const Ports& p) { return udp_send(p.udp4, Send::msg); }},
      {"unconnected UDP sendmmsg", Judge::udp4, Layer::outside,
       [](const Ports& p) { return udp_send(p.udp4, Send::mmsg); }},
      {"UDP connected by syscall, then send", Judge::udp4, Layer::outside,
       [](const Ports& p) { return udp_connected_by_syscall(p.udp4); }},
      {"raw ICMP echo", Judge::icmp, Layer::outside, [](const Ports&) { return icmp_echo(); }},
  };
}

// The attempts a program started by exec can be asked for.
int exec_attempt(const std::string& name, const Ports& ports) {
  // Only the two names by_exec passes are known; any other name returns ENOSYS as the exit status.
  if (name == "exec-connect") return plain_connect(AF_INET, ports.tcp4, true);
  if (name == "exec-io-uring") return io_uring_connect(ports.tcp4);
  return ENOSYS;
}

// ---- The judge ----------------------------------------------------------------

class Listeners {
 public:
  // Binds each listener to a loopback port the kernel picks and records that port; a failed open
  // leaves its descriptor at -1. The raw ICMP socket needs no port.
  Listeners() {
    tcp4_ = open(AF_INET, SOCK_STREAM, ports_.tcp4);
    tcp6_ = open(AF_INET6, SOCK_STREAM, ports_.tcp6);
    udp4_ = open(AF_INET, SOCK_DGRAM, ports_.udp4);
    udp6_ = open(AF_INET6, SOCK_DGRAM, ports_.udp6);
    icmp_ = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK, IPPROTO_ICMP);
  }
  ~Listeners() {
    for (const int fd : {tcp4_, tcp6_, udp4_, udp6_, icmp_})
      if (fd >= 0) ::close(fd);
  }
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  const Ports& ports() const { return ports_; }

  // Whether anything reached the judge within a short while.
  bool arrived(Judge judge) const {
    // Every kind other than the three socket kinds falls to the ICMP socket.
    const int fd = judge == Judge::tcp4   ? tcp4_
                   : judge == Judge::tcp6 ? tcp6_
                   : judge == Judge::udp4 ? udp4_
                                          : icmp_;
    // Up to three polls of 100 ms each, so a row where nothing arrives costs about 300 ms per
    // judge. For TCP, a connection waiting to be accepted proves that the handshake reached the
    // listener; for UDP, any datagram counts.
    for (int round = 0; round < 3; ++round) {
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, 100) <= 0) continue;
      if (judge == Judge::tcp4 || judge == Judge::tcp6) return ::accept(fd, nullptr, nullptr) >= 0;
      char packet[1500];
      const ssize_t length = ::recv(fd, packet, sizeof packet, 0);
      if (judge != Judge::icmp) return length >= 0;
      // The raw socket sees every ICMP packet: only an echo request counts.
      const std::size_t header = (static_cast<unsigned char>(packet[0]) & 0x0f) * 4u;
      // The raw socket delivers the IPv4 header as well. Its length is the low nibble of the first
      // byte times four (0x45 gives 20 bytes), and the ICMP type follows it. Any other ICMP packet
      // leaves the loop running, and the next round polls again.
      if (length > static_cast<ssize_t>(header) && packet[header] == ICMP_ECHO) return true;
    }
    return false;
  }

 private:
  // Binds to port 0 on loopback so the kernel picks a free port, listens with a backlog of 16 for
  // stream sockets, and reads the chosen port back into the caller's field. Returns -1 when the
  // socket or the bind fails, leaving the port at 0.
  static int open(int family, int type, in_port_t& port) {
    const int fd = ::socket(family, type | SOCK_NONBLOCK, 0);
    Address any = loopback(family, 0);
    if (fd < 0 || ::bind(fd, any.get(), any.length) != 0) return -1;
    if (type == SOCK_STREAM) ::listen(fd, 16);
    // getsockname needs the full buffer size as its in-out length.
    any.length = sizeof any.storage;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&any.storage), &any.length);
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&any.storage)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&any.storage)->sin6_port);
    return fd;
  }

  Ports ports_;
  int tcp4_ = -1, tcp6_ = -1, udp4_ = -1, udp6_ = -1, icmp_ = -1;
};

// Runs one attempt in a child of its own, guarded or not; true when it got out.
bool escapes(const Attempt& attempt, bool guarded, int& reported) {
  // Fresh listeners for each run, opened before the fork so the child knows their ports;
  // connections left over from an earlier run cannot be counted here.
  const Listeners judge;
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(10);  // no attempt may hang the table
    // Only the child installs the guard, so the parent's listeners keep judging and the next run
    // starts unguarded.
    if (guarded) zor15::install_network_guard();
    ::_exit(attempt.run(judge.ports()) & 0xff);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The exit status carries the attempt's errno in its low 8 bits. A child killed by a signal,
  // such as the alarm, is reported as -1.
  reported = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The judge is asked only after the child has ended; what the attempt itself reported matters
  // only for the printed table.
  return judge.arrived(attempt.judge);
}

// A network namespace of our own with its loopback up, so that nothing the
// attempts do can reach another machine or a service of this one.
bool enter_own_network(std::string& why_not) {
  // First tried on its own, which works with privilege; otherwise a new user namespace alongside
  // it gives the capability within that namespace.
  if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    why_not = std::string("unshare: ") + std::strerror(errno);
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  // A new network namespace starts with loopback down; setting its flags with SIOCSIFFLAGS through
  // any socket brings it up.
  std::strcpy(request.ifr_name, "lo");
  request.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
  const bool up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  if (!up) why_not = std::string("bringing loopback up: ") + std::strerror(errno);
  ::close(fd);
  return up;
}

// Text for the layer column; rows outside the guard print a placeholder.
const char* layer_name(Layer layer) {
  switch (layer) {
    case Layer::interposer:
      return "interposer";
    case Layer::landlock:
      return "Landlock";
    case Layer::seccomp:
      return "seccomp";
    case Layer::outside:
      break;
  }
  return "(outside)";
}

// Turns a reported status into a word: -1 from escapes means the child did not exit normally and
// is shown as timed out; otherwise the errno's symbolic name is shown, such as ECONNREFUSED.
const char* said(int reported) {
  if (reported == 0) return "ok";
  if (reported < 0) return "timed out";
  return strerrorname_np(reported) ? strerrorname_np(reported) : "error";
}

// Moves this process into its own network namespace, then runs every row twice, without and with
// the guard; returns 1 when any row counts as broken.
int run_table() {
  std::string why_not;
  if (!enter_own_network(why_not)) {
    std::printf("escape table skipped: no network namespace of its own can be made here (%s)\n",
                why_not.c_str());
    return SKIPPED;
  }
  const int abi = zor15::landlock_abi();
  // Landlock can rule TCP connections only from the ABI in LANDLOCK_NETWORK_ABI on; below it, rows
  // that expect Landlock are not held against the guard.
  const bool kernel_layer = abi >= zor15::LANDLOCK_NETWORK_ABI;
  std::printf("Landlock ABI %d: %s\n\n", abi,
              kernel_layer ? "the kernel layer refuses TCP connections"
                           : "no kernel layer here, the interposer alone guards");
  std::printf("%-48s %-11s %-22s %-22s %s\n", "attempt", "stopped by", "without guard",
              "with guard", "verdict");

  int broken = 0;
  for (const Attempt& attempt : attempts()) {
    int plain_said = 0, guarded_said = 0;
    const bool plain = escapes(attempt, false, plain_said);
    const bool guarded = escapes(attempt, true, guarded_said);
    std::string verdict;
    // Verdicts in order: rows outside the guard only report; a TCP row that arrived nowhere
    // without the guard means the judge itself failed; no arrival with the guard is a refusal; a
    // Landlock row gets through without kernel support and is tolerated; anything else that
    // arrives with the guard fails the table.
    if (attempt.layer == Layer::outside) {
      verdict = guarded ? "goes out (outside the guard)" : "stays in";
    } else if (!plain) {
      verdict = "BROKEN JUDGE: nothing arrived without the guard";
      ++broken;
    } else if (!guarded) {
      verdict = "refused";
    } else if (attempt.layer == Layer::landlock && !kernel_layer) {
      verdict = "gets through (no Landlock network rules here)";
    } else {
      verdict = "GOT THROUGH";
      ++broken;
    }
    const std::string without =
        std::string(plain ? "arrived" : "nothing") + " (" + said(plain_said) + ")";
    const std::string with =
        std::string(guarded ? "arrived" : "nothing") + " (" + said(guarded_said) + ")";
    std::printf("%-48s %-11s %-22s %-22s %s\n", attempt.name, layer_name(attempt.layer),
                without.c_str(), with.c_str(), verdict.c_str());
    // Flushed row by row, so the table shows progress as each row finishes.
    std::fflush(stdout);
  }
  std::printf("\n%s\n", broken == 0 ? "every TCP attempt refused" : "FAILED");
  return broken == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The exec form: the attempt name, then the tcp4, tcp6, udp4 and udp6 ports as by_exec writes
  // them. The attempt runs unguarded in this new image, and its result becomes the exit status.
  if (argc == 7 && std::string(argv[1]) == "--attempt") {
    Ports ports;
    ports.tcp4 = static_cast<in_port_t>(std::stoi(argv[3]));
    ports.tcp6 = static_cast<in_port_t>(std::stoi(argv[4]));
    ports.udp4 = static_cast<in_port_t>(std::stoi(argv[5]));
    ports.udp6 = static_cast<in_port_t>(std::stoi(argv[6]));
    return exec_attempt(argv[2], ports);
  }
  return run_table();
}
