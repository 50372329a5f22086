// Platforms without a kernel layer: the interposer is the whole guard.
#include "zor15/safety.hpp"

namespace zor15 {

KernelGuard install_kernel_network_guard() noexcept {
  return {};
}

int landlock_abi() noexcept {
  return 0;
}

}  // namespace zor15
