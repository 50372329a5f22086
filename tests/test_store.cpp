// The case store: data directory, construction, schema, add_case and list_cases,
// all against real SQLite files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#ifndef _WIN32
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <stdexcept>

#include "support/support.hpp"
#include "zor15/files.hpp"
#include "zor15/safety.hpp"
#include "zor15/store.hpp"

namespace {
using zor15::testing::NOON_JST;
using zor15::testing::QUIET_JST;
using zor15::testing::repeat;
using zor15::testing::thrown_message;
namespace fs = std::filesystem;
using namespace std::chrono;
using zor15::CaseRecord;
using zor15::CaseStore;
using zor15::testing::TempDir;

// Compared whole against the thrown text, so any change to the store's wording for a title refusal
// breaks every refused row in AddCase.
constexpr const char* TITLE_MESSAGE = "案件名は1〜200文字で入力してください。";
constexpr const char* ROLE_MESSAGE = "登録済み14役から選んでください。";

#ifdef _WIN32
// Windows refuses to delete a file that is still open.
void expect_no_open_handle(const fs::path& database) {
  std::error_code error;
  // Removal succeeds only when no handle holds the file, so an error here means the store left the
  // database open; on success the file is gone afterwards.
  fs::remove(database, error);
  EXPECT_FALSE(error) << error.message();
}
#else
void expect_no_open_handle(const fs::path& database) {
  // Each entry in /proc/self/fd is a link to what that descriptor holds; the canonical path makes
  // the comparison exact even when the data directory path has links or relative parts.
  const auto target = fs::canonical(database);
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // Entries that cannot be read give an empty path, which never equals the target, so their
    // errors are ignored.
    std::error_code ignored;
    EXPECT_NE(fs::read_symlink(entry.path(), ignored), target) << entry.path();
  }
}
#endif

// The table name is concatenated into the statement because SQLite cannot bind an identifier;
// callers pass only the fixed names used here.
int count_rows(const fs::path& database, const std::string& table) {
  return zor15::testing::query_number(database, "SELECT COUNT(*) FROM " + table);
}

// ---- Data directory --------------------------------------------------------
// (Windows reads LOCALAPPDATA and the profile folder instead: windows/test_windows_platform.cpp.)
#ifndef _WIN32

class Environment : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary HOME, so default_data_dir and the store never reach the real
  // home; the flag 1 overwrites any existing value.
  void SetUp() override { ::setenv("HOME", home_.path().c_str(), 1); }
  TempDir home_;
};

TEST_F(Environment, DefaultDataDirFollowsLocalAppDataOrHome) {
  struct Case {
    std::optional<std::string> local_app_data;
    fs::path expected;
  };
  // A non-empty LOCALAPPDATA wins, so "/srv/appdata" gives /srv/appdata/ZOR15/data; an empty value
  // is treated like an unset one, and both fall back to HOME/.zor15/data.
  const Case cases[] = {
      {"/srv/appdata", fs::path("/srv/appdata") / "ZOR15" / "data"},
      {"", home_.path() / ".zor15" / "data"},
      {std::nullopt, home_.path() / ".zor15" / "data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local_app_data.value_or("(unset)"));
    // setenv with "" and unsetenv are kept apart so that the empty and the absent variable are
    // each tested.
    if (c.local_app_data)
      ::setenv("LOCALAPPDATA", c.local_app_data->c_str(), 1);
    else
      ::unsetenv("LOCALAPPDATA");
    EXPECT_EQ(zor15::default_data_dir(), c.expected);
  }
  // Checked once after all three cases: asking for the path must not create the directory.
  EXPECT_FALSE(fs::exists(home_.path() / ".zor15"));  // nothing is created by asking
}

TEST_F(Environment, HomeFallsBackToThePasswordDatabase) {
  ::unsetenv("LOCALAPPDATA");
  // getpwuid returns storage that a later call may overwrite, so pw_dir is copied into expected at
  // once.
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  const fs::path expected = fs::path(user->pw_dir) / ".zor15" / "data";
  ::setenv("HOME", "", 1);
  // An empty HOME and an unset one must both fall back to the password database entry of the real
  // user.
  EXPECT_EQ(zor15::default_data_dir(), expected);
  ::unsetenv("HOME");
  EXPECT_EQ(zor15::default_data_dir(), expected);
}

TEST_F(Environment, EmptyDataDirMeansTheDefault) {
  ::unsetenv("LOCALAPPDATA");
  const CaseStore store(fs::path(""), NOON_JST);
  const fs::path expected = home_.path() / ".zor15" / "data";
  EXPECT_EQ(store.data_dir(), expected);
  EXPECT_EQ(store.database_path(), expected / "zor15.sqlite3");
  // Construction alone, with no add_case, leaves the database file at the default place.
  EXPECT_TRUE(fs::is_regular_file(expected / "zor15.sqlite3"));
}

#endif

// ---- Construction ----------------------------------------------------------

class Construction : public ::testing::Test {
 protected:
  TempDir dir_;
  // Members are initialised in declaration order, so dir_ exists before data_dir_ is built from
  // it; data_dir_ sits two levels down so a test can see whether construction made any directory.
  fs::path data_dir_ = dir_ / "nested" / "data";
  fs::path database_ = data_dir_ / "zor15.sqlite3";
};

TEST_F(Construction, QuietHoursWithoutDatabaseCreateNothing) {
  try {
    CaseStore store(data_dir_, QUIET_JST);
    FAIL() << "construction was not refused";
  } catch (const zor15::QuietHoursError& error) {
    EXPECT_STREQ(error.what(), "23:00〜07:00（日本時間）は保存操作を停止しています。");
  }
  // Checks the first level, so not even the parent directory may be created before the refusal.
  EXPECT_FALSE(fs::exists(dir_ / "nested"));
}

TEST_F(Construction, CreatesDirectoriesAndAnEmptyDatabase) {
  const CaseStore store(data_dir_, NOON_JST);
  EXPECT_EQ(store.database_path(), database_);
  // count_rows would throw if a table were absent, so a zero here also proves both tables exist.
  EXPECT_EQ(count_rows(database_, "cases"), 0);
  EXPECT_EQ(count_rows(database_, "imported_commands"), 0);
  EXPECT_TRUE(store.list_cases().empty());
}

TEST_F(Construction, ExistingDatabaseOpensAtAnyHourButRefusesSavingInQuietHours) {
  // The temporary store is destroyed at the end of this statement, so the database is closed
  // before the night store opens it.
  CaseStore(data_dir_, NOON_JST).add_case("既存の案件", "main", NOON_JST);

  CaseStore night(data_dir_, QUIET_JST);
  EXPECT_EQ(night.list_cases().size(), 1u);
  EXPECT_THROW(night.add_case("夜の案件", "main", QUIET_JST), zor15::QuietHoursError);
  // The refused add must leave the row count at the one added at noon.
  EXPECT_EQ(count_rows(database_, "cases"), 1);
}

// What a first creation leaves behind when it is killed at each of its steps.
// Every state must give a store that works, with nothing lost.
TEST_F(Construction, FirstCreationKilledAtAnyStepStillStarts) {
  // leave reproduces on disk the state that a creation killed at that step would leave behind.
  struct KillPoint {
    const char* name;
    void (*leave)(const fs::path& database);
  };
  const KillPoint points[] = {
      {"before the file exists", [](const fs::path&) {}},
      {"after SQLite created the empty file",
       [](const fs::path& database) { zor15::testing::write_file(database, ""); }},
#ifndef _WIN32  // a child killed mid-write needs fork
      {"while the schema was written (a hot journal beside a written file)",
       [](const fs::path& database) {
         // A child with a tiny page cache spills its uncommitted pages into
         // the file, so the file is written and the journal hot when it dies.
         const pid_t child = ::fork();
         if (child == 0) {
           SQLite::Database db(zor15::path_text(database),
                               SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
           // A one-page cache forces SQLite to spill uncommitted pages into the main file before
           // the commit.
           db.exec("PRAGMA cache_size = 1");
           db.exec("BEGIN");
           db.exec("CREATE TABLE cases (case_id TEXT)");
           db.exec("CREATE TABLE filler (x TEXT)");
           // 200 rows of 2000 characters each, about 400 KB, far beyond one cache page; SIGKILL
           // then ends the child with no destructor or rollback, so the journal stays hot.
           for (int i = 0; i < 200; ++i)
             db.exec("INSERT INTO filler VALUES (printf('%.2000c', 'x'))");
           ::kill(::getpid(), SIGKILL);
         }
         int status = 0;
         ::waitpid(child, &status, 0);
         // WIFSIGNALED shows the child was killed rather than having exited, so the state below
         // came from the kill.
         ASSERT_TRUE(WIFSIGNALED(status));
         ASSERT_GT(fs::file_size(database), 0u);
         // The path is copied before appending, so database itself keeps its name.
         ASSERT_TRUE(fs::exists(fs::path(database) += "-journal"));
       }},
#endif
      {"after the commit",
       [](const fs::path& database) { CaseStore(database.parent_path(), NOON_JST); }},
  };
  for (const KillPoint& point : points) {
    SCOPED_TRACE(point.name);
    TempDir dir;
    const fs::path database = dir / "zor15.sqlite3";
    point.leave(database);
    // An ASSERT inside leave returns only from the lambda, so its fatal failure is checked here to
    // stop before building on a state that never arose.
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    const CaseStore store(dir.path(), NOON_JST);
    EXPECT_TRUE(store.list_cases().empty());
    // Fresh temporary stores for the add and the list show that each reopening works, not just the
    // first store.
    CaseStore(dir.path(), NOON_JST).add_case("再起動後の案件", "main", NOON_JST);
    EXPECT_EQ(CaseStore(dir.path(), NOON_JST).list_cases().size(), 1u);
    // integrity_check yields a single row 'ok' for a sound file, so a count of 1 means no
    // corruption remains.
    EXPECT_EQ(zor15::testing::query_number(database,
                                           "SELECT count(*) FROM pragma_integrity_check "
                                           "WHERE integrity_check = 'ok'"),
              1);
  }
}

// An empty file holds nothing, so it is no database: in quiet hours the start
// is refused as for a missing one, and the file stays as it was.
TEST_F(Construction, EmptyFileInQuietHoursIsRefusedLikeAMissingDatabase) {
  fs::create_directories(data_dir_);
  zor15::testing::write_file(database_, "");
  EXPECT_THROW(CaseStore(data_dir_, QUIET_JST), zor15::QuietHoursError);
  // The size stays zero: the refused start wrote nothing into the file.
  EXPECT_EQ(fs::file_size(database_), 0u);
}

// A database that cannot be examined is not a missing one: the store neither
// claims there is none nor tries to create one over it.
TEST_F(Construction, DatabaseThatCannotBeExaminedIsTheFileSystemsError) {
#ifdef _WIN32
  GTEST_SKIP() << "a folder without the right to search it is a POSIX permission";
#endif
  CaseStore(data_dir_, NOON_JST).add_case("既存の案件", "main", NOON_JST);
  const auto before = zor15::testing::read_file(database_);
  // Owner write without execute removes search rights, so stat on the database inside fails with
  // EACCES.
  fs::permissions(data_dir_, fs::perms::owner_write);  // no search: stat fails
  {
    zor15::testing::PermissionsBind bind;
    // Both moments must give the same filesystem error naming the database, because the file was
    // never found to be missing.
    for (const auto moment : {NOON_JST, QUIET_JST}) {
      try {
        CaseStore store(data_dir_, moment);
        FAIL() << "construction passed a database it could not examine";
      } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::permission_denied);
        EXPECT_EQ(error.path1(), database_);
      }
    }
  }
  // Search rights are restored so the file can be read below and TempDir can remove the tree.
  fs::permissions(data_dir_, fs::perms::owner_all);
  EXPECT_EQ(zor15::testing::read_file(database_), before);
}

TEST_F(Construction, SymbolicLinkToADatabaseCountsAsTheDatabase) {
  CaseStore(dir_ / "real", NOON_JST).add_case("リンク先", "main", NOON_JST);
  fs::create_directories(data_dir_);
  std::error_code error;
  // The error_code form lets the test skip instead of throwing where links cannot be made.
  fs::create_symlink(dir_ / "real" / "zor15.sqlite3", database_, error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();

  // Opening in quiet hours succeeds only if the link counts as an existing database.
  const CaseStore store(data_dir_, QUIET_JST);
  ASSERT_EQ(store.list_cases().size(), 1u);
  EXPECT_EQ(store.list_cases()[0].title, "リンク先");
}

TEST_F(Construction, DatabaseRemovedLaterIsNotRebuilt) {
  const CaseStore store(data_dir_, NOON_JST);
  fs::remove(database_);
  // The error shows the listing opens the path afresh and finds no schema; creation is not run
  // again.
  EXPECT_THAT([&] { store.list_cases(); },
              ::testing::ThrowsMessage<SQLite::Exception>(::testing::HasSubstr("no such table")));
}

TEST_F(Construction, RegularFileInPlaceOfTheDataDirectoryFails) {
  zor15::testing::write_file(dir_ / "occupied", "x");
  EXPECT_THROW(CaseStore(dir_ / "occupied", NOON_JST), fs::filesystem_error);
  // The occupying file keeps its content: construction fails without writing over it.
  EXPECT_EQ(zor15::testing::read_file(dir_ / "occupied"), "x");
}

// ---- Schema ----------------------------------------------------------------

// The sqlite3 shell is a Debian package; the Windows build has none beside it.
#ifndef _WIN32
// The schema as the sqlite3 shell shows it, white space folded.
std::string shown_schema(const fs::path& database) {
  const auto result = zor15::testing::run_process({"sqlite3", database.string(), ".schema"});
  EXPECT_EQ(result.status, 0) << result.err;
  std::string folded;
  for (char c : result.out) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    // Leading white space and every space after another are skipped, so "( \n  case_id" folds to
    // "( case_id".
    if (space && (folded.empty() || folded.back() == ' ')) continue;
    folded += space ? ' ' : c;
  }
  while (!folded.empty() && folded.back() == ' ') folded.pop_back();
  return folded;
}

TEST(Schema, HoldsExactlyTheTwoTables) {
  TempDir dir;
  const CaseStore store(dir.path(), NOON_JST);
  // Compared as exact text, so any added table, index, column or constraint fails this test.
  EXPECT_EQ(shown_schema(store.database_path()),
            "CREATE TABLE cases ( case_id TEXT PRIMARY KEY, title TEXT NOT NULL, role_id TEXT "
            "NOT NULL, status TEXT NOT NULL CHECK (status IN ('受付')), source_command_id TEXT "
            "UNIQUE, created_at TEXT NOT NULL ); CREATE TABLE imported_commands ( command_id TEXT "
            "PRIMARY KEY, schema_version TEXT NOT NULL, role_id TEXT NOT NULL, action TEXT NOT "
            "NULL CHECK (action = 'add_case'), title TEXT NOT NULL, imported_at TEXT NOT NULL );");
}

#endif

TEST(Schema, ConstraintsRefuseBrokenRows) {
  TempDir dir;
  const CaseStore store(dir.path(), NOON_JST);
  // Opened directly, without the store, so only the schema's own constraints stand between these
  // rows and the file.
  SQLite::Database db(zor15::path_text(store.database_path()), SQLite::OPEN_READWRITE);
  // The seed rows give the duplicate case id and the duplicate source and command CMD-1 to collide
  // with.
  db.exec(
      "INSERT INTO cases VALUES ('c1', 't', 'main', '受付', 'CMD-1', 'x');"
      "INSERT INTO imported_commands VALUES ('CMD-1', 'v', 'main', 'add_case', 't', 'x')");
  // Each row breaks exactly one constraint, so each exception is owed to that constraint alone.
  const char* broken[] = {
      "INSERT INTO cases VALUES ('c1', 't', 'main', '受付', NULL, 'x')",     // same case id
      "INSERT INTO cases VALUES ('c2', NULL, 'main', '受付', NULL, 'x')",    // no title
      "INSERT INTO cases VALUES ('c2', 't', 'main', '完了', NULL, 'x')",     // other status
      "INSERT INTO cases VALUES ('c2', 't', 'main', '受付', 'CMD-1', 'x')",  // same source
      "INSERT INTO cases VALUES ('c2', 't', 'main', '受付', NULL, NULL)",    // no timestamp
      "INSERT INTO imported_commands VALUES ('CMD-1', 'v', 'main', 'add_case', 't', 'x')",
      "INSERT INTO imported_commands VALUES ('CMD-2', 'v', 'main', 'delete', 't', 'x')",
      "INSERT INTO imported_commands VALUES ('CMD-2', NULL, 'main', 'add_case', 't', 'x')",
  };
  for (const char* sql : broken) {
    SCOPED_TRACE(sql);
    EXPECT_THROW(db.exec(sql), SQLite::Exception);
  }
  // Hand-made cases never collide on their empty source.
  db.exec(
      "INSERT INTO cases VALUES ('c3', 't', 'main', '受付', NULL, 'x');"
      "INSERT INTO cases VALUES ('c4', 't', 'main', '受付', NULL, 'x')");
}

// ---- add_case and list_cases -----------------------------------------------

class AddCase : public ::testing::Test {
 protected:
  TempDir dir_;
  // Declared after dir_, so the directory exists before the store is built in it at noon.
  CaseStore store_{dir_.path(), NOON_JST};

  int cases() const { return count_rows(store_.database_path(), "cases"); }
};

TEST_F(AddCase, TitlesAreStrippedThenChecked) {
  // 200 copies of a three-byte character: 600 bytes but 200 code points, so the limit is counted
  // in code points.
  const std::string two_hundred = repeat("案", 200);
  struct Case {
    const char* name;
    std::string title;
    std::optional<std::string> stored;  // absent: refused with the title message
  };
  // Stripping comes before the checks: " \t" plus 200 plus "\n " strips to 200 and is stored,
  // while one more gives 201 and is refused; a line break at the end is stripped, but one inside
  // is a control character.
  const Case table[] = {
      {"spaces around", "  報告書の確認\u3000", "報告書の確認"},
      {"200 code points with white space", " \t" + two_hundred + "\n ", two_hundred},
      {"201 code points", two_hundred + "案", std::nullopt},
      {"inner tab", "報告\t確認", std::nullopt},
      {"inner line break", "報告\n確認", std::nullopt},
      {"only line break at the end", "報告確認\n", "報告確認"},
      {"U+001C inside", "報告\x1c確認", std::nullopt},
      {"U+007F is no control character", "報告\x7f", "報告\x7f"},
      {"empty", "", std::nullopt},
      {"white space only", " \t\u3000\n", std::nullopt},
      {"U+001C only", "\x1c", std::nullopt},
      {"no UTF-8", "\xff\xfe", std::nullopt},
  };
  // Running count of stored rows; a refused title must leave the table at this number.
  int stored = 0;
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    if (!c.stored) {
      EXPECT_EQ(thrown_message<std::invalid_argument>(
                    [&] { store_.add_case(c.title, "main", NOON_JST); }),
                TITLE_MESSAGE);
      EXPECT_EQ(cases(), stored);
      continue;
    }
    const CaseRecord record = store_.add_case(c.title, "main", NOON_JST);
    ++stored;
    EXPECT_EQ(record.title, *c.stored);
    EXPECT_EQ(cases(), stored);
  }
}

TEST_F(AddCase, RoleIdsAreTheFourteenExactly) {
  // Five accepted ids, each returned unchanged in role_id.
  for (const char* role : {"main", "unit-00", "unit-08", "quota", "team-3"}) {
    SCOPED_TRACE(role);
    EXPECT_EQ(store_.add_case("案件", role, NOON_JST).role_id, role);
  }
  // Case differences, unlisted ids, empty, a leading space and a non-ASCII name are all refused;
  // ids are not stripped.
  for (const char* role : {"MAIN", "Unit-00", "unit-09", "", " main", "主統括"}) {
    SCOPED_TRACE(role);
    EXPECT_EQ(
        thrown_message<std::invalid_argument>([&] { store_.add_case("案件", role, NOON_JST); }),
        ROLE_MESSAGE);
  }
  EXPECT_EQ(cases(), 5);
}

TEST_F(AddCase, ChecksComeInOrderQuietHoursTitleRole) {
  try {
    // Both the title and the role are bad, yet quiet hours are reported first.
    store_.add_case("", "nobody", QUIET_JST);
    FAIL() << "not refused";
  } catch (const zor15::QuietHoursError&) {
  }
  // At noon the empty title is reported before the bad role.
  EXPECT_EQ(thrown_message<std::invalid_argument>([&] { store_.add_case("", "nobody", NOON_JST); }),
            TITLE_MESSAGE);
  // Thrown as the plain invalid-value error, not as a command validation error.
  try {
    // Handlers are tried in order, so CommandValidationError comes first to catch it even if it
    // derives from std::invalid_argument.
    store_.add_case("", "main", NOON_JST);
  } catch (const zor15::CommandValidationError&) {
    ADD_FAILURE() << "title refusal thrown as CommandValidationError";
  } catch (const std::invalid_argument&) {
  }
  EXPECT_EQ(cases(), 0);
}

TEST_F(AddCase, RecordIsStoredAsReturned) {
  // 03:00:00.999 UTC is stored as 12:00:00 at +09:00: nine hours on, and the milliseconds
  // truncated rather than rounded up.
  const auto moment = sys_days{2026y / January / 15} + 3h + 999ms;
  const CaseRecord record = store_.add_case(" 見積依頼 ", "quota", moment);

  // A lowercase version-4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      record.case_id,
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << record.case_id;
  // A direct add has no source command and always starts in the one status the schema allows.
  EXPECT_EQ(record, (CaseRecord{record.case_id, "見積依頼", "quota", "受付", std::nullopt,
                                "2026-01-15T12:00:00+09:00"}));
  EXPECT_EQ(store_.list_cases(), std::vector<CaseRecord>{record});
  // The one-argument constructor on the same directory reads back the same record, so nothing
  // lives only in memory.
  EXPECT_EQ(CaseStore(dir_.path()).list_cases(), std::vector<CaseRecord>{record});
}

TEST_F(AddCase, SameTitleTwiceMakesTwoCases) {
  const auto first = store_.add_case("同じ案件", "main", NOON_JST);
  const auto second = store_.add_case("同じ案件", "main", NOON_JST);
  // Titles are not deduplicated; each add draws a new case id.
  EXPECT_NE(first.case_id, second.case_id);
  EXPECT_EQ(store_.list_cases().size(), 2u);
}

TEST_F(AddCase, ListIsOrderedByTimestampThenCaseId) {
  std::vector<CaseRecord> added;
  added.push_back(store_.add_case("後の案件", "main", *NOON_JST + 61s));
  // Five cases at one moment can be ordered only by their random case ids, so expected is found by
  // sorting, not by insertion order.
  for (int i = 0; i < 5; ++i) added.push_back(store_.add_case("同時刻", "main", NOON_JST));
  added.push_back(store_.add_case("前の案件", "main", *NOON_JST - 3600s));

  auto expected = added;
  // Sorting the created_at strings matches time order here because all share one offset and a
  // fixed width.
  std::sort(expected.begin(), expected.end(), [](const CaseRecord& a, const CaseRecord& b) {
    return std::tie(a.created_at, a.case_id) < std::tie(b.created_at, b.case_id);
  });
  EXPECT_EQ(store_.list_cases(), expected);
  EXPECT_EQ(expected.front().title, "前の案件");
  EXPECT_EQ(expected.back().title, "後の案件");
}

TEST_F(AddCase, NoOperationLeavesTheFileOpen) {
  store_.add_case("案件", "main", NOON_JST);
  EXPECT_THROW(store_.add_case("", "main", NOON_JST), std::invalid_argument);
  store_.list_cases();
  // A visitor that gives up ends the listing with its own failure.
  EXPECT_THROW(
      store_.for_each_case([](const zor15::CaseRow&) { throw std::runtime_error("stop"); }),
      std::runtime_error);
  // Checked once after a success, a refusal, a listing and an aborted visit, so any of them
  // leaving a handle open fails.
  expect_no_open_handle(store_.database_path());
}

}  // namespace
