// The program's side of the side-by-side runs (bench/side-by-side): each
// subcommand does one piece of work the way the program does it, so that a
// plain tool can do the same work beside it.
//   fill DIR N           a register of N cases in DIR (the shared input)
//   list DIR             every case, streamed, as a whole process
//   import DIR FILE      one command file checked and imported, as a whole process
//   validate FILE N      the file read, parsed and checked N times; prints seconds per pass
//   reload DIR N         the window over DIR, its case list reloaded N times;
//                        prints milliseconds per reload
//   view DIR N           the window over DIR, its list filtered and sorted N
//                        times each way; prints milliseconds per change of view
//   roles                the role ids and their display names, a tab between
#include <SQLiteCpp/SQLiteCpp.h>
#include <tcl.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "zor15/commands.hpp"
#include "zor15/files.hpp"
#include "zor15/gui.hpp"
#include "zor15/json.hpp"
#include "zor15/roles.hpp"
#include "zor15/store.hpp"
#include "zor15/tk.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono;

// Noon in Japan, so the quiet hours never stop a run.
const zor15::Moment NOON = sys_days{2026y / January / 15} + 3h;

double now_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Cases as a register that has grown over time looks: one a minute, every
// role in turn, every other one imported from a command file.
int fill(const fs::path& dir, long count) {
  zor15::CaseStore store(dir, NOON);
  SQLite::Database db(store.database_path().string(), SQLite::OPEN_READWRITE);
  SQLite::Transaction transaction(db);
  SQLite::Statement insert(db,
                           "INSERT INTO cases (case_id, title, role_id, status, "
                           "source_command_id, created_at) VALUES (?, ?, ?, ?, ?, ?)");
  const auto start = sys_days{2020y / January / 1};
  for (long i = 0; i < count; ++i) {
    char case_id[64];
    std::snprintf(case_id, sizeof case_id, "00000000-0000-4000-8000-%012ld", i);
    const std::string command = "CMD-" + std::to_string(i);
    const auto local = start + minutes{i};
    const year_month_day day{floor<days>(local)};
    const hh_mm_ss time{local - floor<days>(local)};
    char created[64];
    std::snprintf(created, sizeof created, "%04d-%02u-%02uT%02ld:%02ld:00+09:00",
                  static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                  static_cast<unsigned>(day.day()), static_cast<long>(time.hours().count()),
                  static_cast<long>(time.minutes().count()));
    insert.reset();
    insert.bind(1, case_id);
    insert.bind(2, "定期点検の記録 " + command);
    insert.bind(
        3, zor15::ROLE_PRESETS[static_cast<std::size_t>(i) % zor15::ROLE_PRESETS.size()].role_id);
    insert.bind(4, std::string(zor15::CASE_STATUS_RECEIVED));
    if (i % 2 == 0)
      insert.bind(5, command);
    else
      insert.bind(5);
    insert.bind(6, created);
    insert.exec();
  }
  transaction.commit();
  return 0;
}

int list(const fs::path& dir) {
  const zor15::CaseStore store(dir);
  std::size_t rows = 0;
  std::size_t bytes = 0;
  store.for_each_case([&](const zor15::CaseRow& row) {
    ++rows;
    bytes += row.title.size() + row.created_at.size();
  });
  std::printf("%zu %zu\n", rows, bytes);
  return 0;
}

int import(const fs::path& dir, const fs::path& file) {
  zor15::CaseStore store(dir, NOON);
  const zor15::CommandBatch batch = zor15::load_and_validate(file);
  std::printf("%zu\n", store.import_batch(batch, NOON).size());
  return 0;
}

int validate(const fs::path& file, long passes) {
  const std::string bytes = zor15::read_whole_file(file);
  for (long pass = 0; pass < passes; ++pass) {
    const double start = now_seconds();
    const zor15::CommandBatch batch =
        zor15::validate_document(zor15::json::parse(bytes, zor15::json::DuplicatePolicy::reject));
    const double seconds = now_seconds() - start;
    if (batch.commands.empty()) return 1;
    std::printf("%.9f\n", seconds);
  }
  return 0;
}

int reload(const fs::path& dir, long reloads) {
  zor15::tk::Interp interp;
  zor15::Zor15App app(interp.get(), dir, std::nullopt);
  zor15::tk::eval(interp.get(), {"update"});
  for (long i = 0; i < reloads; ++i) {
    const double start = now_seconds();
    app.refresh_cases();
    zor15::tk::eval(interp.get(), {"update", "idletasks"});
    std::printf("%.6f\n", (now_seconds() - start) * 1e3);
  }
  return 0;
}

// What a user does to find a case: types a filter that leaves a few rows,
// empties it again (every row back), and clicks headings. Each change is
// timed until the tree has redrawn.
int view(const fs::path& dir, long rounds) {
  zor15::tk::Interp interp;
  zor15::Zor15App app(interp.get(), dir, std::nullopt);
  Tcl_Interp* tcl = interp.get();
  zor15::tk::eval(tcl, {"update"});
  const auto timed = [&](const char* what, const auto& change) {
    for (long i = 0; i < rounds; ++i) {
      const double start = now_seconds();
      change();
      zor15::tk::eval(tcl, {"update", "idletasks"});
      std::printf("%s %.6f\n", what, (now_seconds() - start) * 1e3);
    }
  };
  const std::string filter = "::zor15::filter_var";
  timed("filter-few", [&] { zor15::tk::set_var(tcl, filter, "cmd-4242"); });
  timed("filter-half", [&] { zor15::tk::set_var(tcl, filter, "cmd-"); });
  timed("filter-none", [&] { zor15::tk::set_var(tcl, filter, ""); });
  timed("sort-title", [&] { app.sort_by(zor15::CaseColumn::title); });
  timed("sort-created", [&] { app.sort_by(zor15::CaseColumn::created); });
  timed("sort-filtered", [&] {
    zor15::tk::set_var(tcl, filter, "cmd-4");
    app.sort_by(zor15::CaseColumn::source);
  });
  return 0;
}

int roles() {
  for (const zor15::RolePreset& role : zor15::ROLE_PRESETS)
    std::printf("%s\t%s\n", role.role_id.c_str(), role.display_name.c_str());
  return 0;
}

int usage() {
  std::fputs(
      "usage: side_by_side fill DIR N | list DIR | import DIR FILE | validate FILE N | "
      "reload DIR N | view DIR N | roles\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "roles") return roles();
  if (argc < 3) return usage();
  const std::string_view work = argv[1];
  try {
    if (work == "list") return list(argv[2]);
    if (argc < 4) return usage();
    if (work == "fill") return fill(argv[2], std::atol(argv[3]));
    if (work == "import") return import(argv[2], argv[3]);
    if (work == "validate") return validate(argv[2], std::atol(argv[3]));
    if (work == "reload") return reload(argv[2], std::atol(argv[3]));
    if (work == "view") return view(argv[2], std::atol(argv[3]));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "side_by_side: %s\n", failure.what());
    return 1;
  }
  return usage();
}
