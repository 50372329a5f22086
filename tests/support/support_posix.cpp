// The POSIX side of the test helpers: temporary folders, child processes and
// the faked clock.
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "support/support.hpp"

// The parent's environment, which child_environment copies before applying the options.
extern char** environ;

namespace zor15::testing {
namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
  // mkdtemp replaces the six X's in place and creates the directory with rights for the owner
  // only; on failure the constructor throws.
  std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

namespace {

// The map keeps one value per name and keeps the names sorted, and options.env is applied after
// the copy. For example, with {"TZ": "UTC", "HOME": nullopt}, TZ is set or replaced and HOME is
// left out. Entries that have no '=' are dropped.
std::vector<std::string> child_environment(const ProcessOptions& options) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value)
      vars[name] = *value;
    else
      vars.erase(name);
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : vars) result.push_back(name + "=" + value);
  return result;
}

// The pointers point into strings and stay valid only while that vector lives unchanged; the
// trailing nullptr ends the list as execvpe expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // O_CLOEXEC closes the original pipe descriptors on exec, and dup2 clears that flag on its
  // copies, so only descriptors 0, 1 and 2 reach the new program.
  if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  std::vector<std::string> args = argv;
  std::vector<std::string> env = child_environment(options);
  // The arrays are built before fork, so between fork and exec the child only calls dup2, chdir,
  // execvpe and _exit.
  auto arg_ptrs = pointers(args);
  auto env_ptrs = pointers(env);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // Exit codes 126 (chdir failed) and 127 (exec failed) let a caller tell these failures apart
    // in result.status.
    if (options.cwd && ::chdir(options.cwd->c_str()) != 0) ::_exit(126);
    ::execvpe(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (!options.input.empty()) {
    // Inputs of the tests are small; a pipe buffer holds them.
    [[maybe_unused]] auto n = ::write(in_pipe[1], options.input.data(), options.input.size());
  }
  ::close(in_pipe[1]);

  ProcessResult result;
  // Both pipes are polled together, so a child blocked on a full stderr pipe cannot stall while
  // the parent waits on stdout.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR also lead to a read; it returns zero or an error, and then that pipe
      // is closed and taken out of the poll with fd -1.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      ::close(fds[i].fd);
      fds[i].fd = -1;
      --open_count;
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by signal 9 gives 128 + 9 = 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::map<std::string, std::string> fake_clock(const std::string& local_start) {
  // ASan wants to come first among the libraries; here libfaketime does.
  std::string asan = "verify_asan_link_order=0";
  // Any ASAN_OPTIONS the tests already run with are kept, and this setting is appended after a
  // colon.
  if (const char* old = std::getenv("ASAN_OPTIONS")) asan = std::string(old) + ":" + asan;
  return {{"LD_PRELOAD", "/usr/$LIB/faketime/libfaketime.so.1"},
          {"FAKETIME", "@" + local_start},
          {"ASAN_OPTIONS", asan}};
}

namespace {

// These capabilities all have numbers below 32, so the first 32-bit word of the capability sets
// holds them.
constexpr unsigned OVERRIDE_CAPABILITIES =
    (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

// Gives true only when capset changed the effective set. When the process lacks the capabilities,
// or the set already has the wanted bits, it gives false, so the destructor restores only what the
// constructor dropped.
bool change_effective(bool keep_overrides) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned before = data[0].effective;
  if (keep_overrides)
    data[0].effective |= OVERRIDE_CAPABILITIES & data[0].permitted;
  else
    data[0].effective &= ~OVERRIDE_CAPABILITIES;
  if (data[0].effective == before) return false;
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

PermissionsBind::PermissionsBind() : dropped_(change_effective(false)) {}

PermissionsBind::~PermissionsBind() {
  if (dropped_) change_effective(true);
}

bool clock_can_be_faked() {
  return true;
}

}  // namespace zor15::testing
