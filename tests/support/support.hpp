#pragma once
// Shared helpers of the tests: temporary directories, files and child processes.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zor15/safety.hpp"

namespace zor15::testing {

// A fresh directory under the system's temporary folder, removed with all its
// contents when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "zor15-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Moments for the store: noon on 15 January 2026 in Japan, and 23:30 that night.
inline const Moment NOON_JST =
    std::chrono::sys_days{std::chrono::year{2026} / std::chrono::January / 15} +
    std::chrono::hours{3};
inline const Moment QUIET_JST =
    std::chrono::sys_days{std::chrono::year{2026} / std::chrono::January / 15} +
    std::chrono::hours{14} + std::chrono::minutes{30};

// The piece written the given number of times.
std::string repeat(std::string_view piece, std::size_t times);

// The message of the Error that the call throws, or "(nothing thrown)".
template <typename Error, typename Call>
std::string thrown_message(Call&& call) {
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  }
  return "(nothing thrown)";
}

// The one whole number that a query on the database file gives, such as a count.
int query_number(const std::filesystem::path& database, const std::string& sql);

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// While it lives, file permissions bind this process even when it runs as the
// superuser: the capabilities that override them leave the effective set and
// come back at the end. Without the superuser's rights it changes nothing.
class PermissionsBind {
 public:
  PermissionsBind();
  ~PermissionsBind();
  PermissionsBind(const PermissionsBind&) = delete;
  PermissionsBind& operator=(const PermissionsBind&) = delete;

 private:
  bool dropped_ = false;
};

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

struct ProcessOptions {
  // Set (or, with std::nullopt, remove) these variables in the child's environment.
  std::map<std::string, std::optional<std::string>> env;
  std::optional<std::filesystem::path> cwd;
  std::string input;  // written to the child's standard input
};

// What a child's environment needs for its clock to start at `local_start`
// ("2026-01-15 14:30:00", read in the child's TZ) and run on from there.
// libfaketime is preloaded directly: the faketime wrapper names a semaphore
// after its process id, which a killed child leaves behind for a later
// process with the same id to trip over.
std::map<std::string, std::string> fake_clock(const std::string& local_start);
// Whether fake_clock works here: Windows has no library to preload, so the
// tests that need a chosen wall-clock time are skipped there (the rules they
// check run with moments passed in on every platform).
bool clock_can_be_faked();

// Runs argv[0] (looked up in PATH when it has no slash) and waits for it. The
// arguments and the environment are UTF-8 on every platform.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The built program, and a folder where tests leave artifacts such as screenshots.
std::filesystem::path zor15_binary();
std::filesystem::path artifact_dir();
std::filesystem::path source_dir();

}  // namespace zor15::testing
