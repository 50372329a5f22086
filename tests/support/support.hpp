#pragma once
// Shared helpers of the tests: temporary directories, files and child processes.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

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

// Runs argv[0] (looked up in PATH when it has no slash) and waits for it.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The built program, and a folder where tests leave artifacts such as screenshots.
std::filesystem::path zor15_binary();
std::filesystem::path artifact_dir();
std::filesystem::path source_dir();

}  // namespace zor15::testing
