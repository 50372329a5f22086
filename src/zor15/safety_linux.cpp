// The kernel's layer of the network guard on Linux: a Landlock ruleset that
// refuses every TCP connection and a seccomp filter for what Landlock does not
// see. Both hold against code that bypasses the C library's connect, and both
// survive fork and exec.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zor15/safety.hpp"

namespace zor15 {
namespace {

// The network part of the ruleset (Landlock ABI 4), spelled out here because
// older kernel headers stop at the file-system part.
struct NetworkRulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
};
constexpr std::uint64_t ACCESS_NET_CONNECT_TCP = 1ULL << 1;

#if defined(__x86_64__)
constexpr std::uint32_t NATIVE_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t NATIVE_ARCH = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t NATIVE_ARCH = 0;  // no filter where the numbers are not known here
#endif

bool refuse_tcp_connections() {
  const NetworkRulesetAttr attr{0, ACCESS_NET_CONNECT_TCP};
  // No rule follows: no port is allowed. Binding stays unhandled, so sockets
  // can still be created, bound and closed.
  const long ruleset = ::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0);
  if (ruleset < 0) return false;
  const bool applied = ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
  ::close(static_cast<int>(ruleset));
  return applied;
}

// A BPF program whose jumps name their targets; the offsets are worked out
// once every instruction is in place. Jumps only go forward.
class FilterProgram {
 public:
  enum Label { NEXT, ALLOW, DENY, FLAGS_IN_ARG2, FLAGS_IN_ARG3, LABEL_COUNT };

  void load(std::uint32_t offset) { add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
  void jump(std::uint16_t test, std::uint32_t value, Label if_true, Label if_false) {
    jumps_.push_back({code_.size(), if_true, if_false});
    add(BPF_JUMP(BPF_JMP | test | BPF_K, value, 0, 0));
  }
  void ret(std::uint32_t action) { add(BPF_STMT(BPF_RET | BPF_K, action)); }
  void mark(Label label) { labels_[label] = code_.size(); }

  std::vector<sock_filter> finish() {
    for (const Jump& jump : jumps_) {
      code_[jump.at].jt = offset(jump.at, jump.if_true);
      code_[jump.at].jf = offset(jump.at, jump.if_false);
    }
    return code_;
  }

 private:
  struct Jump {
    std::size_t at;
    Label if_true;
    Label if_false;
  };
  void add(sock_filter instruction) { code_.push_back(instruction); }
  std::uint8_t offset(std::size_t at, Label label) const {
    if (label == NEXT) return 0;
    return static_cast<std::uint8_t>(labels_[label] - at - 1);
  }

  std::vector<sock_filter> code_;
  std::vector<Jump> jumps_;
  std::size_t labels_[LABEL_COUNT] = {};
};

// The low 32 bits of a system call argument, where the flags of a send live.
constexpr std::uint32_t argument_low_word(int index) {
  const std::uint32_t start = offsetof(seccomp_data, args) + 8 * index;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return start + 4;
#else
  return start;
#endif
}

std::vector<sock_filter> fast_open_and_io_uring_filter() {
  using P = FilterProgram;
  P program;
  // Another system call table (32-bit calls, x32) would slip past the numbers
  // below; the program never uses one.
  program.load(offsetof(seccomp_data, arch));
  program.jump(BPF_JEQ, NATIVE_ARCH, P::NEXT, P::DENY);
  program.load(offsetof(seccomp_data, nr));
#if defined(__x86_64__)
  program.jump(BPF_JGE, 0x40000000, P::DENY, P::NEXT);  // __X32_SYSCALL_BIT
#endif
  // io_uring connects sockets without any system call of its own for it.
  for (const long call : {SYS_io_uring_setup, SYS_io_uring_enter, SYS_io_uring_register})
    program.jump(BPF_JEQ, static_cast<std::uint32_t>(call), P::DENY, P::NEXT);
  // TCP Fast Open connects with the first send, when its flags say so.
  program.jump(BPF_JEQ, SYS_sendto, P::FLAGS_IN_ARG3, P::NEXT);
  program.jump(BPF_JEQ, SYS_sendmsg, P::FLAGS_IN_ARG2, P::NEXT);
  program.jump(BPF_JEQ, SYS_sendmmsg, P::FLAGS_IN_ARG3, P::ALLOW);
  program.mark(P::FLAGS_IN_ARG2);
  program.load(argument_low_word(2));
  program.jump(BPF_JSET, MSG_FASTOPEN, P::DENY, P::ALLOW);
  program.mark(P::FLAGS_IN_ARG3);
  program.load(argument_low_word(3));
  program.jump(BPF_JSET, MSG_FASTOPEN, P::DENY, P::ALLOW);
  program.mark(P::ALLOW);
  program.ret(SECCOMP_RET_ALLOW);
  program.mark(P::DENY);
  program.ret(SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA));
  return program.finish();
}

bool refuse_fast_open_and_io_uring() {
  if (NATIVE_ARCH == 0) return false;
  std::vector<sock_filter> code = fast_open_and_io_uring_filter();
  const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  // Every thread of the process, not only this one.
  return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

}  // namespace

int landlock_abi() noexcept {
  const long abi =
      ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

KernelGuard install_kernel_network_guard() noexcept {
  KernelGuard guard;
  // Both layers need it: nothing started later may gain privileges that
  // would lift them.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return guard;
  guard.landlock_abi = landlock_abi();
  if (guard.landlock_abi >= LANDLOCK_NETWORK_ABI)
    guard.tcp_connect_refused = refuse_tcp_connections();
  guard.fast_open_refused = refuse_fast_open_and_io_uring();
  return guard;
}

}  // namespace zor15
