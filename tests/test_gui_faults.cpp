// The database-fault table: faults of the database and its folder put in place
// while the window runs. Each must give a Japanese box at adding a case and at
// importing, lose nothing already stored, and leave a window that works again
// once the fault is removed. Each fault runs in a process of its own.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "test_gui_support.hpp"

namespace zor15::testing {
namespace {

using Texts = std::vector<std::string>;

const std::string BATCH = R"({"schema_version": "zor15-command-v1", "commands": [
  {"id": "FAULT-001", "role": "main", "action": "add_case", "title": "取込一件目", "payload": {}},
  {"id": "FAULT-002", "role": "unit-05", "action": "add_case", "title": "取込二件目", "payload": {}}
]})";

constexpr const char* BOX_PREFIX = "データベースを操作できません: ";

class DatabaseFault;

struct Fault {
  const char* name;
  // The Japanese reason the box must give, before SQLite's own words.
  const char* reason;
  std::function<void(DatabaseFault&)> apply;
  std::function<void(DatabaseFault&)> remove;
  bool needs_own_mount = false;  // the data folder is a small tmpfs
};

void PrintTo(const Fault& fault, std::ostream* out) {
  *out << fault.name;
}

class DatabaseFault : public WindowTest, public ::testing::WithParamInterface<Fault> {
 public:
  fs::path folder() const { return data_dir(); }
  fs::path database() const { return data_dir() / "zor15.sqlite3"; }

  void hold_permissions() { bind_ = std::make_unique<PermissionsBind>(); }
  void release_permissions() { bind_.reset(); }

  // Another process holds the write lock until it is told to let go.
  void hold_lock() {
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    holder_ = ::fork();
    if (holder_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      try {
        SQLite::Database db(database().string(), SQLite::OPEN_READWRITE);
        db.exec("BEGIN EXCLUSIVE");
        (void)!::write(ready[1], "x", 1);
        char byte;
        (void)!::read(release[0], &byte, 1);
      } catch (...) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
  }
  void release_lock() {
    ::close(release_);
    ::waitpid(holder_, nullptr, 0);
  }

  // Garbage over the file's header; the header comes back on removal.
  void spoil_header() {
    header_ = read_file(database()).substr(0, 100);
    std::fstream file(database(), std::ios::in | std::ios::out | std::ios::binary);
    file.write(std::string(100, '\x5a').data(), 100);
  }
  void restore_header() {
    std::fstream file(database(), std::ios::in | std::ios::out | std::ios::binary);
    file.write(header_.data(), static_cast<std::streamsize>(header_.size()));
  }

  void rename_table(const char* from, const char* to) {
    SQLite::Database db(database().string(), SQLite::OPEN_READWRITE);
    db.exec(std::string("ALTER TABLE ") + from + " RENAME TO " + to);
  }

  // Fills the small file system of the data folder to the last byte.
  void fill_disk() {
    std::ofstream filler(data_dir() / "filler", std::ios::binary);
    const std::string block(4096, '\0');
    while (filler.write(block.data(), block.size())) filler.flush();
  }
  void free_disk() { fs::remove(data_dir() / "filler"); }

  // A mount namespace of the process's own, so that the tmpfs goes with it;
  // false where mounting is not allowed.
  bool mount_small_disk(std::string& why_not) {
    fs::create_directories(data_dir());
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", data_dir().c_str(), "tmpfs", 0, "size=256k") != 0) {
      why_not = std::strerror(errno);
      return false;
    }
    return true;
  }

  void add(const std::string& title) {
    tk::set_var(window().tcl(), window().cget(TITLE_ENTRY, "-textvariable"), title);
    invoke(ADD_BUTTON);
  }
  void import() {
    window().answer_dialog(temp("batch.json"));
    invoke(SELECT_BUTTON);
    invoke(VALIDATE_BUTTON);
    invoke(IMPORT_BUTTON);
  }

 private:
  std::unique_ptr<PermissionsBind> bind_;
  pid_t holder_ = -1;
  int release_ = -1;
  std::string header_;
};

TEST_P(DatabaseFault, IsToldInJapaneseLosesNothingAndTheWindowRecovers) {
  ZOR15_RUN_AT(NOON_UTC);
  const Fault& fault = GetParam();
  if (fault.needs_own_mount) {
    std::string why_not;
    if (!mount_small_disk(why_not))
      GTEST_SKIP() << "no small tmpfs can be mounted here (" << why_not << ")";
  }
  write_file(temp("batch.json"), BATCH);
  {
    CaseStore store = create_database();
    for (const char* title : {"一件目", "二件目", "三件目"}) store.add_case(title, "main", noon());
  }
  const std::vector<CaseRecord> stored = CaseStore(data_dir(), noon()).list_cases();
  open();
  ASSERT_EQ(window().rows(CASE_TREE).size(), 3u);

  fault.apply(*this);
  add("故障中の案件");
  import();
  const auto boxes = window().boxes();
  ASSERT_EQ(boxes.size(), 2u) << ::testing::PrintToString(boxes);
  for (const Texts& shown : boxes) {
    ASSERT_EQ(shown.size(), 10u);
    EXPECT_EQ(shown[3], "error");
    EXPECT_EQ(shown[5], "データベースエラー");
    EXPECT_EQ(shown[7].rfind(std::string(BOX_PREFIX) + fault.reason + "（", 0), 0u) << shown[7];
  }
  fault.remove(*this);

  // Nothing stored before the fault has gone, and nothing half done was kept.
  EXPECT_EQ(CaseStore(data_dir(), noon()).list_cases(), stored);
  EXPECT_EQ(query_number(database(), "SELECT count(*) FROM imported_commands"), 0);
  EXPECT_EQ(query_number(database(),
                         "SELECT count(*) FROM pragma_integrity_check "
                         "WHERE integrity_check = 'ok'"),
            1);

  window().clear_boxes();
  add("復旧後の案件");
  import();
  EXPECT_EQ(window().boxes(),
            (std::vector<Texts>{box("info", "取込完了", "2件を一括保存しました。")}));
  EXPECT_EQ(window().rows(CASE_TREE).size(), 6u);
}

const Fault FAULTS[] = {
    {"DataFolderReadOnly", "データベースに書き込めません",
     [](DatabaseFault& t) {
       fs::permissions(t.folder(), fs::perms::owner_read | fs::perms::owner_exec);
       t.hold_permissions();
     },
     [](DatabaseFault& t) {
       t.release_permissions();
       fs::permissions(t.folder(), fs::perms::owner_all);
     }},
    {"DatabaseFileReadOnly", "データベースに書き込めません",
     [](DatabaseFault& t) {
       fs::permissions(t.database(), fs::perms::owner_read);
       t.hold_permissions();
     },
     [](DatabaseFault& t) {
       t.release_permissions();
       fs::permissions(t.database(), fs::perms::owner_read | fs::perms::owner_write);
     }},
    {"LockHeldPastTheBusyTimeout", "データベースが他の処理に使われています",
     [](DatabaseFault& t) { t.hold_lock(); }, [](DatabaseFault& t) { t.release_lock(); }},
    {"GarbageBytesInTheFile", "データベースファイルではありません",
     [](DatabaseFault& t) { t.spoil_header(); }, [](DatabaseFault& t) { t.restore_header(); }},
    {"MissingTable", "データベースの操作に失敗しました",
     [](DatabaseFault& t) { t.rename_table("cases", "cases_away"); },
     [](DatabaseFault& t) { t.rename_table("cases_away", "cases"); }},
    // Removed while the window runs: the next connection makes an empty file
    // in its place; the file put back replaces it.
    {"DatabaseFileRemoved", "データベースの操作に失敗しました",
     [](DatabaseFault& t) { fs::rename(t.database(), t.folder().parent_path() / "moved.sqlite3"); },
     [](DatabaseFault& t) {
       fs::rename(t.folder().parent_path() / "moved.sqlite3", t.database());
     }},
    {"FullDisk", "ディスクの空き容量が足りません", [](DatabaseFault& t) { t.fill_disk(); },
     [](DatabaseFault& t) { t.free_disk(); }, true},
};

INSTANTIATE_TEST_SUITE_P(Table, DatabaseFault, ::testing::ValuesIn(FAULTS),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zor15::testing
