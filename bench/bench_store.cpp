// The store's operations on a real database file: an import of the largest
// batch a command file can hold, and listing a register that has grown.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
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

// Listing the whole register, as the window does after every save.
void ListCases(benchmark::State& state) {
  ScratchDir dir;
  zor15::CaseStore store(dir.path(), NOON);
  for (int offset = 0; offset < state.range(0); offset += 100) {
    store.import_batch(batch(100, offset), NOON);
  }
  for (auto _ : state) benchmark::DoNotOptimize(store.list_cases());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ListCases)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
