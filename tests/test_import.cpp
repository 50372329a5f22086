// The all-or-nothing batch import, against real SQLite files and real processes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>

#include "support/support.hpp"
#include "zor15/commands.hpp"
#include "zor15/safety.hpp"
#include "zor15/store.hpp"

namespace {
using zor15::testing::NOON_JST;
using zor15::testing::query_number;
using zor15::testing::QUIET_JST;
using zor15::testing::thrown_message;
namespace fs = std::filesystem;
using namespace std::chrono;
using zor15::CaseRecord;
using zor15::CaseStore;
using zor15::CommandBatch;
using zor15::testing::TempDir;

// Builds a batch in the order the ids are given. Each id becomes an "add_case" command for role
// "unit-01", with the id in its title and the same schema version string that import later stores
// per row.
CommandBatch batch(std::initializer_list<const char*> ids) {
  CommandBatch result{"zor15-command-v1", {}};
  for (const char* id : ids)
    result.commands.push_back({id, "unit-01", "add_case", std::string("案件 ") + id});
  return result;
}

// Each test gets a fresh temporary directory and a CaseStore built on it with NOON_JST, so tests
// never see one another's database.
class Import : public ::testing::Test {
 protected:
  TempDir dir_;
  CaseStore store_{dir_.path(), NOON_JST};

  int rows(const std::string& table) const {
    // Counts through its own read of the database file, not through store_, so it sees only what
    // import actually committed.
    return query_number(store_.database_path(), "SELECT COUNT(*) FROM " + table);
  }
  // Everything both tables hold, as one text, to show a database is unchanged.
  std::string dump() const {
    // Runs the sqlite3 command-line tool as a separate process. Both tables are ordered, so two
    // dumps of an unchanged database compare equal text for text.
    const auto result = zor15::testing::run_process(
        {"sqlite3", store_.database_path().string(),
         "SELECT * FROM cases ORDER BY case_id; SELECT * FROM imported_commands ORDER BY 1"});
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
  }
};

TEST_F(Import, WritesOneCommandRowAndOneCasePerCommandInBatchOrder) {
  CommandBatch commands = batch({"CMD-B", "CMD-A", "cmd-c"});
  // A different role on the middle command shows the role is stored per command, not taken from
  // the first one.
  commands.commands[1].role_id = "team-2";
  // Noon plus 5 min 999 ms is stored below as 12:05:00, so the sub-second part is dropped, not
  // rounded up to 12:05:01.
  const auto moment = *NOON_JST + 5min + 999ms;

  const auto records = store_.import_batch(commands, moment);

  ASSERT_EQ(records.size(), 3u);
  std::set<std::string> case_ids;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& command = commands.commands[i];
    EXPECT_EQ(records[i], (CaseRecord{records[i].case_id, command.title, command.role_id, "受付",
                                      command.command_id, "2026-01-15T12:05:00+09:00"}));
    case_ids.insert(records[i].case_id);
  }
  // Three distinct case ids: each command gets its own case, none reused.
  EXPECT_EQ(case_ids.size(), 3u);

  // Cases of one call share a timestamp, so the list orders them by case id.
  auto by_case_id = records;
  std::sort(by_case_id.begin(), by_case_id.end(),
            [](const CaseRecord& a, const CaseRecord& b) { return a.case_id < b.case_id; });
  EXPECT_EQ(store_.list_cases(), by_case_id);

  // A separate read-only connection checks the stored command rows column by column, independent
  // of what import_batch returned.
  SQLite::Database db(store_.database_path().string(), SQLite::OPEN_READONLY);
  SQLite::Statement select(db, "SELECT * FROM imported_commands WHERE command_id = ?");
  for (const auto& command : commands.commands) {
    SCOPED_TRACE(command.command_id);
    // The one statement is reused for each command, so it must be reset before the id is bound
    // again.
    select.reset();
    select.bind(1, command.command_id);
    ASSERT_TRUE(select.executeStep());
    EXPECT_EQ(select.getColumn("schema_version").getString(), "zor15-command-v1");
    EXPECT_EQ(select.getColumn("role_id").getString(), command.role_id);
    EXPECT_EQ(select.getColumn("action").getString(), "add_case");
    EXPECT_EQ(select.getColumn("title").getString(), command.title);
    EXPECT_EQ(select.getColumn("imported_at").getString(), "2026-01-15T12:05:00+09:00");
  }
  EXPECT_EQ(rows("imported_commands"), 3);
}

TEST_F(Import, SameBatchTwiceIsRefusedNamingEveryIdInBatchOrder) {
  // ZZZ, AAA, MMM is neither sorted nor reverse-sorted, so the message below can only match if ids
  // are listed in batch order.
  const auto commands = batch({"ZZZ-9", "AAA-1", "MMM-5"});
  store_.import_batch(commands, NOON_JST);
  const std::string before = dump();

  EXPECT_EQ(thrown_message<zor15::CommandValidationError>(
                [&] { store_.import_batch(commands, *NOON_JST + 1h); }),
            "既に取り込み済みのIDがあります: ZZZ-9, AAA-1, MMM-5");
  // The refused import left both tables exactly as they were, even though it came at a later
  // moment.
  EXPECT_EQ(dump(), before);
}

TEST_F(Import, OneOldIdRefusesTheWholeBatch) {
  store_.import_batch(batch({"OLD-1"}), NOON_JST);
  const std::string before = dump();

  // Only the repeated id is named, and the two new ids in the same batch are not written either.
  EXPECT_EQ(thrown_message<zor15::CommandValidationError>([&] {
              store_.import_batch(batch({"NEW-1", "OLD-1", "NEW-2"}), NOON_JST);
            }),
            "既に取り込み済みのIDがあります: OLD-1");
  EXPECT_EQ(dump(), before);
}

TEST_F(Import, LetterCaseMakesIdsDifferent) {
  store_.import_batch(batch({"abc-1"}), NOON_JST);
  // "abc-1", "ABC-1" and "Abc-1" are three different ids, giving three rows in each table.
  EXPECT_NO_THROW(store_.import_batch(batch({"ABC-1", "Abc-1"}), NOON_JST));
  EXPECT_EQ(rows("imported_commands"), 3);
  EXPECT_EQ(rows("cases"), 3);
}

TEST_F(Import, QuietMomentIsRefusedBeforeTheDatabaseIsOpened) {
  // With the file gone, any connection the import opened would leave a new file behind.
  fs::remove(store_.database_path());
  EXPECT_THROW(store_.import_batch(batch({"NIGHT-1"}), QUIET_JST), zor15::QuietHoursError);
  // Opening a connection would have created the file again.
  EXPECT_FALSE(fs::exists(store_.database_path()));
}

TEST_F(Import, EmptyBatchWritesNothing) {
  EXPECT_TRUE(store_.import_batch(CommandBatch{"zor15-command-v1", {}}, NOON_JST).empty());
  EXPECT_EQ(rows("imported_commands"), 0);
  EXPECT_EQ(rows("cases"), 0);
}

TEST_F(Import, DatabaseErrorMidwayRollsBackTheEarlierRows) {
  // Validation never yields a repeated id; the database refuses it anyway.
  EXPECT_THROW(store_.import_batch(batch({"DUP-1", "OK-1", "DUP-1"}), NOON_JST), SQLite::Exception);
  EXPECT_EQ(rows("imported_commands"), 0);
  EXPECT_EQ(rows("cases"), 0);
}

// ---- Quiet hours reached while waiting for the write lock ----------------

// Runs only as the child of WaitingIntoQuietHoursIsRefused, under faketime
// with the clock just before 23:00 in Japan while the parent holds the lock.
TEST(ImportChild, DISABLED_RefusedAfterWaitingForTheLock) {
  // Set by the parent test to the fixture directory it owns.
  const char* dir = std::getenv("ZOR15_IMPORT_DIR");
  ASSERT_NE(dir, nullptr);
  ASSERT_FALSE(zor15::is_quiet_hours()) << "the clock must start before 23:00 JST";
  // Built without NOON_JST and importing without a moment, so the quiet-hours check depends on the
  // clock this child sees, which faketime controls.
  CaseStore store{fs::path(dir)};
  const auto start = steady_clock::now();
  EXPECT_THROW(store.import_batch(batch({"LATE-1"})), zor15::QuietHoursError);
  // The parent holds the write lock for 4 s, so at least 1 s shows the refusal came after waiting,
  // not from the first check.
  EXPECT_GE(steady_clock::now() - start, 1s) << "refused without waiting for the lock";
  EXPECT_TRUE(zor15::is_quiet_hours());
}

TEST_F(Import, WaitingIntoQuietHoursIsRefused) {
  std::promise<void> locked;
  // The holder takes the write lock on its own connection with BEGIN IMMEDIATE, keeps it 4 s, then
  // rolls back without writing.
  std::thread holder([&] {
    SQLite::Database db(store_.database_path().string(), SQLite::OPEN_READWRITE);
    db.exec("BEGIN IMMEDIATE");
    locked.set_value();
    std::this_thread::sleep_for(4s);
    db.exec("ROLLBACK");
  });
  // The child starts only after the lock is held; otherwise it could import before the wait it is
  // meant to test.
  locked.get_future().wait();

  zor15::testing::ProcessOptions options;
  for (const auto& [name, value] : zor15::testing::fake_clock("2026-01-15 13:59:58"))
    options.env[name] = value;
  // TZ is UTC, so the fake clock's 13:59:58 is read as UTC.
  options.env["TZ"] = "UTC";
  options.env["ZOR15_IMPORT_DIR"] = dir_.path().string();
  // The fake clock runs on from 22:59:58 JST; 23:00 passes during the wait.
  const auto child = zor15::testing::run_process(
      {fs::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
       "--gtest_filter=ImportChild.DISABLED_RefusedAfterWaitingForTheLock"},
      options);
  holder.join();

  EXPECT_EQ(child.status, 0) << child.out << child.err;
  // Status 0 alone would also come from a filter that matched no test, so the child's own pass
  // line is checked too.
  EXPECT_THAT(child.out, ::testing::HasSubstr("[  PASSED  ] 1 test."));
  EXPECT_EQ(rows("imported_commands"), 0);
  EXPECT_EQ(rows("cases"), 0);
}

// ---- Two processes importing at once ----------------------------------------

enum Outcome { IMPORTED = 0, REFUSED = 1, BUSY = 2, OTHER = 3 };

// A process that imports the batch once the parent closes the pipe; its exit
// status is the outcome.
pid_t start_importer(const fs::path& dir, const CommandBatch& commands, int go[2]) {
  // The parent gets the child's pid back at once; only the child runs on.
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::close(go[1]);
  // read blocks until every write end of the pipe is closed. The child closes its own copy first,
  // or end of file would never come. The byte and the result are unused.
  char byte;
  [[maybe_unused]] auto ignored = ::read(go[0], &byte, 1);
  // OTHER stays for SQLite errors other than SQLITE_BUSY and for any other exception. _exit ends
  // the forked copy without running the test runner's exit handling.
  int outcome = OTHER;
  try {
    CaseStore(dir).import_batch(commands, NOON_JST);
    outcome = IMPORTED;
  } catch (const zor15::CommandValidationError&) {
    outcome = REFUSED;
  } catch (const SQLite::Exception& error) {
    if (error.getErrorCode() == SQLITE_BUSY) outcome = BUSY;
  } catch (...) {
  }
  ::_exit(outcome);
}

int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal counts as OTHER.
  return WIFEXITED(status) ? WEXITSTATUS(status) : OTHER;
}

TEST_F(Import, ProcessesSharingIdsNeverStoreOneTwice) {
  constexpr int rounds = 5;
  // Each round uses ids suffixed by its number, so rounds never collide. The two batches share two
  // ids, listed in opposite order.
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    const std::string r = std::to_string(round);
    const auto first =
        batch({("SHARED-1-" + r).c_str(), ("ONLY-A-" + r).c_str(), ("SHARED-2-" + r).c_str()});
    const auto second =
        batch({("SHARED-2-" + r).c_str(), ("ONLY-B-" + r).c_str(), ("SHARED-1-" + r).c_str()});
    int go[2];
    // The pipe is the start gate: both children inherit it and block in read until the parent
    // closes both ends.
    ASSERT_EQ(::pipe(go), 0);
    const pid_t a = start_importer(dir_.path(), first, go);
    const pid_t b = start_importer(dir_.path(), second, go);
    ::close(go[0]);
    ::close(go[1]);  // both start now
    const int outcome_a = wait_for(a);
    const int outcome_b = wait_for(b);

    // Exactly one of the two imports succeeds in each round.
    ASSERT_TRUE((outcome_a == IMPORTED) != (outcome_b == IMPORTED)) << outcome_a << outcome_b;
    // The later import waits for the write lock (well within its busy
    // timeout here) and then finds the shared ids: refused, not failed.
    EXPECT_EQ(outcome_a == IMPORTED ? outcome_b : outcome_a, REFUSED);
    const auto db = store_.database_path();
    // Each shared id has one command row and one case, whichever process won.
    for (const std::string& id : {"SHARED-1-" + r, "SHARED-2-" + r}) {
      EXPECT_EQ(query_number(
                    db, "SELECT COUNT(*) FROM imported_commands WHERE command_id = '" + id + "'"),
                1);
      EXPECT_EQ(
          query_number(db, "SELECT COUNT(*) FROM cases WHERE source_command_id = '" + id + "'"), 1);
    }
    // The winner's own id was stored and the loser's was not, so the refused batch left nothing
    // behind.
    const std::string winner = outcome_a == IMPORTED ? "ONLY-A-" + r : "ONLY-B-" + r;
    const std::string other = outcome_a == IMPORTED ? "ONLY-B-" + r : "ONLY-A-" + r;
    EXPECT_EQ(
        query_number(db, "SELECT COUNT(*) FROM cases WHERE source_command_id = '" + winner + "'"),
        1);
    EXPECT_EQ(query_number(
                  db, "SELECT COUNT(*) FROM imported_commands WHERE command_id = '" + other + "'"),
              0);
  }
  // Three commands stored per round: 5 rounds give 15 rows in each table.
  EXPECT_EQ(rows("imported_commands"), 3 * rounds);
  EXPECT_EQ(rows("cases"), 3 * rounds);
}

}  // namespace
