// The store's operations on a real database file: an import of the largest
// batch a command file can hold, and listing a register that has grown.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "zor15/store.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono;

// Noon in Japan, so the quiet hours never stop a run.
const zor15::Moment NOON = sys_days{2026y / January / 15} + 3h;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "zor15-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

zor15::CommandBatch batch(int size, int offset) {
  zor15::CommandBatch result{"zor15-command-v1", {}};
  for (int i = 0; i < size; ++i) {
    const std::string id = "cmd-" + std::to_string(offset + i);
    result.commands.push_back({id, "unit-03", "add_case", "定期点検の記録 " + id});
  }
  return result;
}

// One import of 100 commands into a database that grows run by run.
void ImportLargestBatch(benchmark::State& state) {
  ScratchDir dir;
  zor15::CaseStore store(dir.path(), NOON);
  int offset = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const zor15::CommandBatch next = batch(100, offset);
    offset += 100;
    state.ResumeTiming();
    benchmark::DoNotOptimize(store.import_batch(next, NOON));
  }
}
BENCHMARK(ImportLargestBatch)->Unit(benchmark::kMillisecond);

// A register of the given size, filled in one transaction the first time a
// benchmark asks for it and kept for the repetitions and the other benchmarks.
class Register {
 public:
  static const Register& of(long size) {
    static std::map<long, std::unique_ptr<Register>> made;
    auto& slot = made[size];
    if (!slot) slot.reset(new Register(size));
    return *slot;
  }
  const zor15::CaseStore& store() const { return store_; }

 private:
  explicit Register(long size) : store_(dir_.path(), NOON) {
    SQLite::Database db(store_.database_path().string(), SQLite::OPEN_READWRITE);
    SQLite::Transaction transaction(db);
    SQLite::Statement insert(db, "INSERT INTO cases VALUES (?, ?, 'unit-03', '受付', ?, ?)");
    for (long i = 0; i < size; ++i) {
      const std::string id = "cmd-" + std::to_string(i);
      insert.reset();
      insert.bind(1, "case-" + std::to_string(i));
      insert.bind(2, "定期点検の記録 " + id);
      if (i % 2 == 0)
        insert.bind(3, id);
      else
        insert.bind(3);
      insert.bind(4, "2026-01-15T12:" + std::to_string(10 + i % 50) + ":00+09:00");
      insert.exec();
    }
    transaction.commit();
  }

  ScratchDir dir_;
  zor15::CaseStore store_;
};

// The sum of the lengths of a row's texts, so that every column is read.
std::size_t row_bytes(const zor15::CaseRow& row) {
  return row.case_id.size() + row.title.size() + row.role_id.size() + row.status.size() +
         (row.source_command_id ? row.source_command_id->size() : 0) + row.created_at.size();
}

// Listing the whole register into records, for callers that keep them.
void ListCases(benchmark::State& state) {
  const Register& cases = Register::of(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(cases.store().list_cases());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ListCases)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The rows streamed, as the window's reload takes them.
void ForEachCase(benchmark::State& state) {
  const Register& cases = Register::of(state.range(0));
  for (auto _ : state) {
    std::size_t bytes = 0;
    cases.store().for_each_case([&bytes](const zor15::CaseRow& row) { bytes += row_bytes(row); });
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ForEachCase)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The floor: the same connection settings and query through SQLite's C
// interface, every column read in place.
void SqliteCInterface(benchmark::State& state) {
  const Register& cases = Register::of(state.range(0));
  const std::string path = cases.store().database_path().string();
  const auto text = [](sqlite3_stmt* statement, int column) {
    sqlite3_column_text(statement, column);
    return static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
  };
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_busy_timeout(db, 15000);
    sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT case_id, title, role_id, status, source_command_id, created_at "
                       "FROM cases ORDER BY created_at, case_id",
                       -1, &statement, nullptr);
    std::size_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      bytes += text(statement, 0) + text(statement, 1) + text(statement, 2) + text(statement, 3);
      if (sqlite3_column_type(statement, 4) != SQLITE_NULL) bytes += text(statement, 4);
      bytes += text(statement, 5);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(SqliteCInterface)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
