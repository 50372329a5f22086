// The --self-test road, run through the built program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include "support/support.hpp"
#include "zor15/files.hpp"
#include "zor15/store.hpp"

namespace {
using zor15::testing::NOON_JST;
namespace fs = std::filesystem;
using namespace std::chrono;
using zor15::testing::ProcessResult;
using zor15::testing::TempDir;

// Each test gets its own home, temporary folder and working folder; the data folder sits two
// levels below folders that do not exist yet, so a run has to create them.
class SelfTest : public ::testing::Test {
 protected:
  TempDir home_{"zor15-home-"};
  TempDir tmp_{"zor15-tmp-"};
  TempDir dir_;
  fs::path data_dir_ = dir_ / "new" / "data";
  fs::path database_ = data_dir_ / "zor15.sqlite3";

  // The program with a private home and temporary folder, no LOCALAPPDATA and
  // no display; `faked` runs it at that wall-clock time (UTC).
  ProcessResult run(std::vector<std::string> arguments, const std::string& faked = "") const {
    // HOME, USERPROFILE and every temporary-folder variable point at test folders, and
    // LOCALAPPDATA and DISPLAY are removed, so the child cannot reach real user data or a display.
    // TZ is UTC, so a faked start time is read as UTC.
    zor15::testing::ProcessOptions options;
    options.env["HOME"] = options.env["USERPROFILE"] = zor15::path_text(home_.path());
    options.env["TMPDIR"] = options.env["TMP"] = options.env["TEMP"] =
        zor15::path_text(tmp_.path());
    options.env["LOCALAPPDATA"] = std::nullopt;
    options.env["DISPLAY"] = std::nullopt;
    options.env["TZ"] = "UTC";
    if (!faked.empty()) {
      for (const auto& [name, value] : zor15::testing::fake_clock(faked)) options.env[name] = value;
    }
    std::vector<std::string> argv{zor15::path_text(zor15::testing::zor15_binary())};
    argv.push_back("--self-test");
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return zor15::testing::run_process(argv, options);
  }

  // Runs one numeric query against the data folder's database; every query here counts rows.
  int rows(const std::string& sql) const { return zor15::testing::query_number(database_, sql); }

  // After a run, nothing may remain in the temporary folder, and no .zor15 folder may appear under
  // home.
  void expect_temporary_folder_empty() const {
    EXPECT_TRUE(fs::is_empty(tmp_.path()));
    EXPECT_FALSE(fs::exists(home_.path() / ".zor15"));
  }
};

TEST_F(SelfTest, WithoutDataDirUsesAFreshTemporaryDirectoryAndLeavesNothing) {
  // Two runs in a row, so the second must also find a fresh place and leave nothing behind.
  for (int i = 0; i < 2; ++i) {
    const auto result = run({});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    expect_temporary_folder_empty();
  }
}

TEST_F(SelfTest, DataDirKeepsExactlyOneCaseAcrossRuns) {
  ASSERT_EQ(run({"--data-dir", zor15::path_text(data_dir_)}).status, 0);
  const auto stored = zor15::CaseStore(data_dir_).list_cases();
  ASSERT_EQ(stored.size(), 1u);
  // The case id cannot be predicted, so it is taken from the stored row itself; every other field,
  // including the creation time, must match exactly.
  EXPECT_EQ(stored[0], (zor15::CaseRecord{stored[0].case_id, "自己診断", "main", "受付",
                                          "SELFTEST-001", "2026-01-15T12:00:00+09:00"}));
  EXPECT_EQ(rows("SELECT COUNT(*) FROM imported_commands WHERE command_id = 'SELFTEST-001' "
                 "AND schema_version = 'zor15-command-v1' AND role_id = 'main' AND "
                 "title = '自己診断' AND imported_at = '2026-01-15T12:00:00+09:00'"),
            1);

  // A second run into the same folder must add neither a case nor an import record.
  ASSERT_EQ(run({"--data-dir", zor15::path_text(data_dir_)}).status, 0);
  EXPECT_EQ(zor15::CaseStore(data_dir_).list_cases(), stored);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM imported_commands"), 1);
  expect_temporary_folder_empty();
}

TEST_F(SelfTest, QuietHoursOnTheClockDoNotMatter) {
  if (!zor15::testing::clock_can_be_faked()) GTEST_SKIP() << "no faked clock on this platform";
  for (const char* utc : {"2026-01-15 14:30:00", "2026-01-15 18:00:00"}) {  // 23:30, 03:00 JST
    SCOPED_TRACE(utc);
    const auto result = run({"--data-dir", zor15::path_text(data_dir_)}, utc);
    EXPECT_EQ(result.status, 0) << result.err;
    const auto anywhere = run({}, utc);
    EXPECT_EQ(anywhere.status, 0) << anywhere.err;
  }
  // Four runs at quiet hours, two of them into the data folder, still leave a single case carrying
  // the fixed creation time.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cases WHERE created_at = '2026-01-15T12:00:00+09:00'"), 1);
  expect_temporary_folder_empty();
}

TEST_F(SelfTest, CaseAlreadyCarryingTheIdMeansNoImport) {
  // The store is opened first so that the database and its tables exist for the raw insert; the
  // inner scope closes that connection before the child runs.
  zor15::CaseStore store(data_dir_, NOON_JST);
  {
    SQLite::Database db(zor15::path_text(database_), SQLite::OPEN_READWRITE);
    db.exec(
        "INSERT INTO cases VALUES ('00000000-0000-4000-8000-000000000000', '取込済み', "
        "'unit-01', '受付', 'SELFTEST-001', '2025-12-01T09:00:00+09:00')");
  }
  // A case already holding the command id counts as done: no import record is added and no second
  // case appears.
  const auto result = run({"--data-dir", zor15::path_text(data_dir_)});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(rows("SELECT COUNT(*) FROM imported_commands"), 0);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cases"), 1);
}

TEST_F(SelfTest, ImportRecordWithoutItsCaseIsAFailure) {
  zor15::CaseStore store(data_dir_, NOON_JST);
  {
    SQLite::Database db(zor15::path_text(database_), SQLite::OPEN_READWRITE);
    db.exec(
        "INSERT INTO imported_commands VALUES ('SELFTEST-001', 'zor15-command-v1', 'main', "
        "'add_case', '自己診断', '2025-12-01T09:00:00+09:00')");
  }
  // The reverse, an import record without its case, ends the run with status 1 and a message
  // naming the id, and no case is made.
  const auto result = run({"--data-dir", zor15::path_text(data_dir_)});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "zor15: 既に取り込み済みのIDがあります: SELFTEST-001\n");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM cases"), 0);
}

// A failure that ends the run is told on standard error in Japanese, with the
// path or the database's own words beside the reason.
TEST_F(SelfTest, FailuresAreToldInJapanese) {
  zor15::testing::write_file(dir_ / "file", "");
  fs::create_directories(data_dir_);
  // 4096 bytes of x where the database should be, so the run reports SQLite's own words beside the
  // reason.
  zor15::testing::write_file(database_, std::string(4096, 'x'));
  const struct {
    fs::path data_dir;
    std::string err;
  } cases[] = {
      {dir_ / "file" / "data", "zor15: パスの途中にフォルダーでないものがあります（" +
                                   zor15::path_text((dir_ / "file" / "data")) + "）\n"},
      {data_dir_, "zor15: データベースファイルではありません（file is not a database）\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(zor15::path_text(c.data_dir));
    const auto result = run({"--data-dir", zor15::path_text(c.data_dir)});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
  }
}

// An empty value names the working directory, written attached or separate.
TEST_F(SelfTest, EmptyDataDirIsTheWorkingDirectory) {
  // Both spellings, the empty value as the next argument and attached after an equals sign, must
  // mean the child's working folder.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--data-dir", ""}, std::vector<std::string>{"--data-dir="}}) {
    const TempDir cwd;
    zor15::testing::ProcessOptions options;
    options.env["HOME"] = options.env["USERPROFILE"] = zor15::path_text(home_.path());
    options.env["TMPDIR"] = options.env["TMP"] = options.env["TEMP"] =
        zor15::path_text(tmp_.path());
    options.env["LOCALAPPDATA"] = std::nullopt;
    // Unlike run(), this keeps the inherited DISPLAY and TZ and changes only the working folder.
    options.cwd = cwd.path();
    std::vector<std::string> argv = {zor15::path_text(zor15::testing::zor15_binary()),
                                     "--self-test"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = zor15::testing::run_process(argv, options);
    EXPECT_EQ(result.status, 0) << result.err;
    // The case lands in the working folder itself, not in a folder below it.
    EXPECT_EQ(zor15::CaseStore(cwd.path()).list_cases().size(), 1u);
    expect_temporary_folder_empty();
  }
}

TEST_F(SelfTest, TemporaryDirectoryIsRemovedWhenTheRunFails) {
#ifdef _WIN32
  GTEST_SKIP() << "a folder too deep for SQLite is too deep for the test's own file calls here";
#endif
  // A temporary folder so deep that SQLite cannot open a file below it: the
  // run fails after its directory was made.
  const fs::path deep = tmp_ / std::string(250, 'a') / std::string(250, 'b');
  fs::create_directories(deep);
  zor15::testing::ProcessOptions options;
  options.env["HOME"] = options.env["USERPROFILE"] = zor15::path_text(home_.path());
  options.env["TMPDIR"] = options.env["TMP"] = options.env["TEMP"] = zor15::path_text(deep);
  options.env["LOCALAPPDATA"] = std::nullopt;
  const auto result = zor15::testing::run_process(
      {zor15::path_text(zor15::testing::zor15_binary()), "--self-test"}, options);

  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, ::testing::StartsWith("zor15: "));
  // The run's own temporary folder inside deep must be gone after the failure, which leaves deep
  // empty.
  EXPECT_TRUE(fs::is_empty(deep));
}

}  // namespace
