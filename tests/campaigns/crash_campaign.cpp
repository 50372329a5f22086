// The crash campaign: kill -9 at random moments while the program creates its
// database for the first time and while batches are imported, then check that
// nothing is half done: integrity holds, every batch is all or nothing, every
// batch reported committed is there, and every folder still starts.
//
//   zor15_crash_campaign [--creation-kills N] [--import-kills N] [--seed S]
//   zor15_crash_campaign --import-loop DIR FIRST   (the importing worker)
#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zor15/commands.hpp"
#include "zor15/store.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

constexpr int BATCH_SIZE = 100;

zor15::Moment noon() {
  using namespace std::chrono;
  return sys_days{year{2026} / January / 15} + hours{3};
}

std::string batch_prefix(int batch) {
  return "B" + std::to_string(batch) + "-";
}

zor15::CommandBatch make_batch(int batch) {
  zor15::CommandBatch result{"zor15-command-v1", {}};
  for (int index = 0; index < BATCH_SIZE; ++index) {
    const std::string id = batch_prefix(batch) + std::to_string(index);
    result.commands.push_back({id, "main", "add_case", "取込 " + id});
  }
  return result;
}

// The worker: imports batch after batch and reports each one once committed.
int import_loop(const fs::path& data_dir, int first) {
  zor15::CaseStore store(data_dir, noon());
  for (int batch = first;; ++batch) {
    store.import_batch(make_batch(batch), noon());
    std::printf("%d\n", batch);
    std::fflush(stdout);
  }
}

// ---- Processes ----------------------------------------------------------------

struct Child {
  pid_t pid = -1;
  int output = -1;  // the read end of the child's standard output
};

Child spawn(const std::vector<std::string>& argv) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) std::exit(2);
  Child child;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::close(pipe_ends[0]);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  child.output = pipe_ends[0];
  return child;
}

// Kills the child after the delay unless it ended first; true when the kill
// landed on a running process. The child's output is appended to `output`.
bool kill_after(Child& child, microseconds delay, std::string& output) {
  const auto deadline = Clock::now() + delay;
  bool ended = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{child.output, POLLIN, 0};
    if (left.count() <= 0) break;
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
      // Sub-millisecond remainder: finish it off precisely.
      if (Clock::now() < deadline) std::this_thread::sleep_until(deadline);
      break;
    }
    char buffer[4096];
    const ssize_t length = ::read(child.output, buffer, sizeof buffer);
    if (length <= 0) {
      ended = true;
      break;
    }
    output.append(buffer, static_cast<std::size_t>(length));
  }
  if (!ended) ::kill(child.pid, SIGKILL);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  char buffer[4096];
  for (ssize_t length; (length = ::read(child.output, buffer, sizeof buffer)) > 0;)
    output.append(buffer, static_cast<std::size_t>(length));
  ::close(child.output);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

int run(const std::vector<std::string>& argv) {
  Child child = spawn(argv);
  char buffer[4096];
  while (::read(child.output, buffer, sizeof buffer) > 0) {
  }
  ::close(child.output);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ---- Checks -------------------------------------------------------------------

bool integrity_ok(const fs::path& database) {
  if (!fs::exists(database)) return true;
  try {
    SQLite::Database db(database.string(), SQLite::OPEN_READWRITE);
    return db.execAndGet("PRAGMA integrity_check").getString() == "ok";
  } catch (const SQLite::Exception&) {
    return false;
  }
}

// The folder starts: the self-test, which constructs the store and imports
// into it, ends with status 0.
bool still_starts(const fs::path& data_dir) {
  return run({ZOR15_BINARY, "--self-test", "--data-dir", data_dir.string()}) == 0;
}

// ---- The two campaigns --------------------------------------------------------

struct Figures {
  std::map<std::string, int> left;  // what the kills left behind, by kind
  int kills = 0;                    // kills that landed on a running process
  int finished = 0;                 // runs that ended before the kill
  int unusable = 0;                 // folders that no longer start or fail the integrity check
  int partial = 0;                  // batches neither whole nor absent
  int lost = 0;                     // batches reported committed but missing
};

// What a first creation left: nothing, an empty file, a file with a journal
// beside it, or a file alone.
std::string left_behind(const fs::path& database) {
  if (!fs::exists(database)) return "no file";
  if (fs::file_size(database) == 0)
    return fs::exists(fs::path(database) += "-journal") ? "empty file and journal" : "empty file";
  return fs::exists(fs::path(database) += "-journal") ? "written file and journal" : "written file";
}

microseconds typical_self_test(const fs::path& root) {
  std::vector<microseconds> runs;
  for (int i = 0; i < 3; ++i) {
    const fs::path dir = root / ("calibrate-" + std::to_string(i));
    const auto start = Clock::now();
    run({ZOR15_BINARY, "--self-test", "--data-dir", dir.string()});
    runs.push_back(std::chrono::duration_cast<microseconds>(Clock::now() - start));
  }
  std::sort(runs.begin(), runs.end());
  return runs[1];
}

Figures creation_campaign(const fs::path& root, int kills, std::mt19937& random) {
  Figures figures;
  const microseconds span = typical_self_test(root);
  std::printf("first creation: a self-test takes about %lld µs; killing at random moments in it\n",
              static_cast<long long>(span.count()));
  std::uniform_int_distribution<long long> moment(0, span.count());
  for (int attempt = 0; figures.kills < kills && attempt < kills * 5; ++attempt) {
    const fs::path dir = root / ("creation-" + std::to_string(attempt)) / "data";
    Child child = spawn({ZOR15_BINARY, "--self-test", "--data-dir", dir.string()});
    std::string output;
    if (kill_after(child, microseconds(moment(random)), output))
      ++figures.kills;
    else
      ++figures.finished;
    ++figures.left[left_behind(dir / zor15::DATABASE_FILE_NAME)];
    const bool intact = integrity_ok(dir / zor15::DATABASE_FILE_NAME);
    if (!intact || !still_starts(dir)) {
      ++figures.unusable;
      std::printf("  unusable: %s (%s)\n", dir.c_str(), intact ? "does not start" : "integrity");
    }
    fs::remove_all(dir.parent_path());
  }
  return figures;
}

std::set<int> reported_batches(const std::string& output) {
  std::set<int> batches;
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
    batches.insert(std::stoi(output.substr(start, end - start)));
  return batches;
}

// Counts of each batch's stored cases and import rows; checks them against
// what the workers reported.
void check_batches(const fs::path& database, const std::set<int>& reported, int next,
                   Figures& figures) {
  SQLite::Database db(database.string(), SQLite::OPEN_READONLY);
  SQLite::Statement count(db,
                          "SELECT (SELECT count(*) FROM cases WHERE source_command_id LIKE ?1), "
                          "(SELECT count(*) FROM imported_commands WHERE command_id LIKE ?1)");
  for (int batch = 0; batch < next; ++batch) {
    count.reset();
    count.bind(1, batch_prefix(batch) + "%");
    count.executeStep();
    const int cases = count.getColumn(0).getInt();
    const int commands = count.getColumn(1).getInt();
    const bool whole = cases == BATCH_SIZE && commands == BATCH_SIZE;
    if (!whole && (cases != 0 || commands != 0)) {
      ++figures.partial;
      std::printf("  partial batch %d: %d cases, %d import rows\n", batch, cases, commands);
    }
    if (reported.count(batch) && !whole) {
      ++figures.lost;
      std::printf("  batch %d reported committed but missing\n", batch);
    }
  }
}

// The next batch number: one past the highest batch stored.
int next_batch(const fs::path& database) {
  if (!fs::exists(database)) return 0;
  SQLite::Database db(database.string(), SQLite::OPEN_READONLY);
  return db
      .execAndGet(
          "SELECT coalesce(max(CAST(substr(command_id, 2, instr(command_id, '-') - 2) "
          "AS INTEGER)) + 1, 0) FROM imported_commands")
      .getInt();
}

Figures import_campaign(const fs::path& root, int kills, std::mt19937& random) {
  Figures figures;
  const fs::path dir = root / "imports" / "data";
  zor15::CaseStore(dir, noon());
  const fs::path database = dir / zor15::DATABASE_FILE_NAME;
  std::set<int> reported;
  std::uniform_int_distribution<long long> moment(0, 400000);
  int batches = 0;
  while (figures.kills < kills) {
    const int first = next_batch(database);
    Child child = spawn({"/proc/self/exe", "--import-loop", dir.string(), std::to_string(first)});
    std::string output;
    if (kill_after(child, microseconds(moment(random)), output))
      ++figures.kills;
    else
      ++figures.finished;
    for (const int batch : reported_batches(output)) reported.insert(batch);
    if (!integrity_ok(database)) {
      ++figures.unusable;
      std::printf("  integrity check failed after kill %d\n", figures.kills);
      break;
    }
    batches = next_batch(database);
  }
  check_batches(database, reported, batches + 1, figures);
  if (!still_starts(dir)) ++figures.unusable;
  std::printf("imports: %d batches stored, %zu reported committed by the workers\n", batches,
              reported.size());
  return figures;
}

void print(const char* name, const Figures& figures) {
  std::printf(
      "%s: %d kills landed, %d runs ended first, %d unusable folders, %d partial batches, "
      "%d committed batches missing\n",
      name, figures.kills, figures.finished, figures.unusable, figures.partial, figures.lost);
  for (const auto& [kind, count] : figures.left)
    std::printf("  left behind: %s: %d\n", kind.c_str(), count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--import-loop")
    return import_loop(argv[2], std::stoi(argv[3]));

  int creation_kills = 20, import_kills = 10;
  unsigned seed = std::random_device{}();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--creation-kills") creation_kills = std::stoi(argv[i + 1]);
    if (option == "--import-kills") import_kills = std::stoi(argv[i + 1]);
    if (option == "--seed") seed = static_cast<unsigned>(std::stoul(argv[i + 1]));
  }
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);

  char pattern[] = "/tmp/zor15-crash-XXXXXX";
  if (!::mkdtemp(pattern)) return 2;
  const fs::path root = pattern;
  const Figures creation = creation_campaign(root, creation_kills, random);
  print("first creation", creation);
  const Figures imports = import_campaign(root, import_kills, random);
  print("imports", imports);
  fs::remove_all(root);

  const bool good =
      creation.unusable == 0 && imports.unusable == 0 && imports.partial == 0 && imports.lost == 0;
  std::printf("%s\n", good ? "every folder starts, no batch half done" : "FAILED");
  return good ? 0 : 1;
}
