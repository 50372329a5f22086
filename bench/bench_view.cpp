// The case list's view at the size an office's register reaches: choosing
// the rows a filter leaves and putting them in a column's order. The window
// adds one Tk call per change on top (bench/side_by_side view).
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "zor15/gui.hpp"

namespace {

const char* const TOPICS[] = {"定期点検の記録", "予算の見直し", "顧客への回答", "契約更新",
                              "Monthly report"};
const char* const ROLES[] = {"主統括", "自由任務", "01", "02", "第1部隊", "第2部隊"};

// The rows' texts and the view that reads them in place, as the window's
// view reads the Tcl values of its tree.
class Register {
 public:
  explicit Register(long count) {
    texts_.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
      const std::string number = std::to_string(i);
      texts_.push_back({std::string(TOPICS[i % 5]) + " " + number, ROLES[i % 6], "受付",
                        i % 2 ? "手動" : "CMD-" + number, "2026-01-15T12:00:" + number + "+09:00"});
    }
    list_.reset(texts_.size());
  }
  Register(const Register&) = delete;
  Register& operator=(const Register&) = delete;
  zor15::CaseList& list() { return list_; }

 private:
  std::vector<std::array<std::string, 5>> texts_;
  zor15::CaseList list_{[this](std::size_t row, zor15::CaseColumn column) -> std::string_view {
    return texts_[row][static_cast<std::size_t>(column)];
  }};
};

void Filter(benchmark::State& state, const char* needle) {
  Register rows(state.range(0));
  zor15::CaseList& list = rows.list();
  for (auto _ : state) benchmark::DoNotOptimize(list.shown(needle, std::nullopt));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK_CAPTURE(Filter, few_rows, "cmd-4242")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Filter, japanese, "顧客")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Filter, everything, "")->Arg(100000)->Unit(benchmark::kMillisecond);

// The first filter after a reload also makes the search keys.
void FirstFilterAfterReload(benchmark::State& state) {
  Register rows(state.range(0));
  zor15::CaseList& list = rows.list();
  for (auto _ : state) {
    list.reset(list.size());
    benchmark::DoNotOptimize(list.shown("cmd-4242", std::nullopt));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(FirstFilterAfterReload)->Arg(100000)->Unit(benchmark::kMillisecond);

void Sort(benchmark::State& state, zor15::CaseColumn column, bool descending) {
  Register rows(state.range(0));
  zor15::CaseList& list = rows.list();
  for (auto _ : state) {
    benchmark::DoNotOptimize(list.shown("", zor15::CaseOrder{column, descending}));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK_CAPTURE(Sort, title, zor15::CaseColumn::title, false)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Sort, source_descending, zor15::CaseColumn::source, true)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Sort, created, zor15::CaseColumn::created, false)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
