// The offline persistence smoke test behind --self-test.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>

#include "zor15/commands.hpp"
#include "zor15/json.hpp"
#include "zor15/main.hpp"
#include "zor15/roles.hpp"
#include "zor15/store.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zor15 {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t EXPECTED_ROLE_COUNT = 14;
constexpr int ROLE_TABLE_BROKEN = 10;
constexpr int CASE_NOT_FOUND = 11;
constexpr std::string_view SELF_TEST_COMMAND_ID = "SELFTEST-001";
constexpr std::string_view TEMP_PREFIX = "zor15-selftest-";

// Noon in Japan, so the quiet hours never refuse the self-test.
Moment safe_moment() {
  using namespace std::chrono;
  return sys_days{2026y / January / 15} + 3h;  // 12:00:00 JST
}

json::Value self_test_document() {
  json::Object command{
      {"id", "SELFTEST-001"},      {"role", "main"}, {"action", "add_case"}, {"title", "自己診断"},
      {"payload", json::Object{}},
  };
  return json::Object{
      {"schema_version", "zor15-command-v1"},
      {"commands", json::Array{std::move(command)}},
  };
}

// A fresh directory under the platform's temporary folder, removed with
// everything in it when the self-test leaves, by any road.
class TemporaryDirectory {
 public:
  TemporaryDirectory() : path_(create()) {}
  ~TemporaryDirectory() {
    std::error_code ignored;  // a destructor cannot report; nothing else to do
    fs::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const fs::path& path() const { return path_; }

 private:
#ifdef _WIN32
  static fs::path create() {
    const fs::path base = fs::temp_directory_path();
    const std::string stem = std::string(TEMP_PREFIX) + std::to_string(GetCurrentProcessId()) +
                             "-" + std::to_string(GetTickCount64()) + "-";
    for (unsigned attempt = 0;; ++attempt) {
      const fs::path candidate = base / (stem + std::to_string(attempt));
      if (fs::create_directory(candidate)) return candidate;
    }
  }
#else
  static fs::path create() {
    std::string pattern =
        (fs::temp_directory_path() / (std::string(TEMP_PREFIX) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw fs::filesystem_error("mkdtemp", fs::path(pattern),
                                 std::error_code(errno, std::generic_category()));
    return pattern;
  }
#endif

  fs::path path_;
};

bool holds_self_test_case(const CaseStore& store) {
  bool found = false;
  store.for_each_case([&found](const CaseRow& row) {
    found = found || row.source_command_id == SELF_TEST_COMMAND_ID;
  });
  return found;
}

// `fresh`: the folder was made empty just now, so its new database holds no case.
int run_on(const fs::path& data_dir, Moment moment, bool fresh) {
  CaseStore store(data_dir, moment);
  const CommandBatch batch = validate_document(self_test_document());
  if (fresh || !holds_self_test_case(store)) store.import_batch(batch, moment);
  const CaseStore second(data_dir, moment);
  return holds_self_test_case(second) ? 0 : CASE_NOT_FOUND;
}

}  // namespace

int self_test(std::optional<fs::path> data_dir) {
  if (ROLE_PRESETS.size() != EXPECTED_ROLE_COUNT) return ROLE_TABLE_BROKEN;
  const Moment moment = safe_moment();
  if (data_dir) return run_on(*data_dir, moment, false);
  const TemporaryDirectory temporary;
  return run_on(temporary.path(), moment, true);
}

}  // namespace zor15
