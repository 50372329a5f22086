"""ZOR 1.5 beside the plain tools doing the same work, alternated in one run.

Run through bench/side-by-side, which builds what this needs. Builds the
inputs (registers of 1,000, 10,000 and 100,000 cases, the 1 MiB command file,
a file of 100 commands), then runs the program's side and the other side in
turn, every process pinned to one CPU, and prints the medians and their
ratios (program / other side) as a Markdown table.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SELECT = ("SELECT case_id, title, role_id, status, source_command_id, created_at "
          "FROM cases ORDER BY created_at, case_id")
SCHEMA = """CREATE TABLE IF NOT EXISTS cases (
  case_id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  role_id TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('受付')),
  source_command_id TEXT UNIQUE,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS imported_commands (
  command_id TEXT PRIMARY KEY,
  schema_version TEXT NOT NULL,
  role_id TEXT NOT NULL,
  action TEXT NOT NULL CHECK (action = 'add_case'),
  title TEXT NOT NULL,
  imported_at TEXT NOT NULL
);
"""


class Run:
    def __init__(self, seconds, max_rss_kib, out):
        self.seconds = seconds
        self.max_rss_kib = max_rss_kib
        self.out = out


def run_measured(argv, stdin_path=None, cwd=None, allow_status=(0,)):
    """One whole process, reaped here with wait4 for its own peak RSS."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        process = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, cwd=cwd)
        out = process.stdout.read()
        process.stdout.close()
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - start
        process.returncode = os.waitstatus_to_exitcode(status)
    finally:
        if stdin_path:
            stdin.close()
    if process.returncode not in allow_status:
        raise RuntimeError("%s ended with %d" % (argv, process.returncode))
    return Run(seconds, usage.ru_maxrss, out.decode("utf-8", "replace"))


def peak_kib(argv, stdin_path=None, cwd=None, allow_status=(0,)):
    """The peak resident size of one process, as GNU time reports it. (The
    rusage of a child of this Python process would count the pages of the
    Python process it was forked from.)"""
    with tempfile.NamedTemporaryFile("r", suffix=".rss") as report:
        run_measured(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv, stdin_path, cwd,
                     allow_status)
        return int(report.read().split()[-1])


def median(values):
    return statistics.median(values)


class Table:
    def __init__(self):
        self.rows = []

    def add(self, work, ours, theirs, ratio, goal, met):
        self.rows.append((work, ours, theirs, ratio, goal, met))
        print("  %s: %s | %s | %s" % (work, ours, theirs, ratio), file=sys.stderr, flush=True)

    def markdown(self):
        lines = ["| work | ZOR 1.5 | the other side | ratio | goal | met |",
                 "|---|---|---|---|---|---|"]
        for row in self.rows:
            lines.append("| " + " | ".join(row) + " |")
        return "\n".join(lines)


def verdict(value, limit, smaller_is_better=True):
    if smaller_is_better:
        return "yes" if value <= limit else "no (%.0f %% over)" % ((value / limit - 1) * 100)
    return "yes" if value >= limit else "no (%.0f %% short)" % ((1 - value / limit) * 100)


# ---- inputs -----------------------------------------------------------------

def escaped_title():
    return "\\u65e5\\ud83d\\ude00" * 100


def large_command_file(path):
    """The largest command file the rules let through: 100 commands, titles of
    200 characters written as escapes, indentation up to just under 1 MiB (the
    document of bench_json's large case)."""
    padding = " " * (8500 // 5)
    commands = []
    for i in range(100):
        cid = "cmd-%03d" % i
        commands.append(
            padding + '{"id": "' + cid + '",\n' + padding + ' "role": "unit-00",\n' +
            padding + ' "action": "add_case",\n' + padding + ' "title": "' +
            escaped_title() + '",\n' + padding + ' "payload": {}}')
    text = ('{"schema_version": "zor15-command-v1",\n "commands": [\n' +
            ",\n".join(commands) + "\n]}\n")
    with open(path, "w", encoding="ascii") as file:
        file.write(text)


ROLE_IDS = ["main", "unit-00", "unit-01", "unit-02", "unit-03", "unit-04", "unit-05",
            "unit-06", "unit-07", "unit-08", "quota", "team-1", "team-2", "team-3"]


def hundred_commands():
    return [("CMD-%03d" % i, ROLE_IDS[i % 14], "定期点検の記録 %d" % i) for i in range(100)]


def hundred_command_file(path):
    document = {"schema_version": "zor15-command-v1",
                "commands": [{"id": cid, "role": role, "action": "add_case", "title": title,
                              "payload": {}} for cid, role, title in hundred_commands()]}
    with open(path, "w", encoding="utf-8") as file:
        json.dump(document, file, ensure_ascii=False, indent=1)


def sql_text(value):
    return "'" + value.replace("'", "''") + "'"


def import_script(path):
    """The statements of one import through the sqlite3 shell: the program's
    connection settings, its write transaction, its check for ids already
    imported, and the two rows per command."""
    stamp = "2026-01-15T12:00:00+09:00"
    commands = hundred_commands()
    lines = [".bail on", "PRAGMA busy_timeout = 15000;", "PRAGMA foreign_keys = ON;",
             "BEGIN IMMEDIATE;",
             "SELECT command_id FROM imported_commands WHERE command_id IN (" +
             ",".join(sql_text(cid) for cid, _, _ in commands) + ");"]
    for i, (cid, role, title) in enumerate(commands):
        lines.append("INSERT INTO imported_commands (command_id, schema_version, role_id, "
                     "action, title, imported_at) VALUES (%s, 'zor15-command-v1', %s, "
                     "'add_case', %s, '%s');" % (sql_text(cid), sql_text(role),
                                                 sql_text(title), stamp))
        lines.append("INSERT INTO cases (case_id, title, role_id, status, source_command_id, "
                     "created_at) VALUES (lower(hex(randomblob(16))), %s, %s, '受付', %s, "
                     "'%s');" % (sql_text(title), sql_text(role), sql_text(cid), stamp))
    lines.append("COMMIT;")
    with open(path, "w", encoding="utf-8") as file:
        file.write("\n".join(lines) + "\n")


def self_test_script(path):
    """What --self-test does, through the sqlite3 shell: the schema in a new
    file, one command imported, the case read back."""
    stamp = "2026-01-15T12:00:00+09:00"
    lines = [".bail on", "PRAGMA busy_timeout = 15000;", "PRAGMA foreign_keys = ON;",
             "BEGIN;", SCHEMA, "COMMIT;", SELECT + ";",
             "BEGIN IMMEDIATE;",
             "SELECT command_id FROM imported_commands WHERE command_id IN ('SELFTEST-001');",
             "INSERT INTO imported_commands VALUES ('SELFTEST-001', 'zor15-command-v1', "
             "'main', 'add_case', '自己診断', '%s');" % stamp,
             "INSERT INTO cases VALUES (lower(hex(randomblob(16))), '自己診断', 'main', '受付', "
             "'SELFTEST-001', '%s');" % stamp,
             "COMMIT;", SELECT + ";"]
    with open(path, "w", encoding="utf-8") as file:
        file.write("\n".join(lines) + "\n")


# ---- the works ----------------------------------------------------------------

def alternate(rounds, ours, theirs):
    """Runs ours() and theirs() in turn, the first side changing every round."""
    a, b = [], []
    for index in range(rounds):
        if index % 2 == 0:
            a.append(ours())
            b.append(theirs())
        else:
            b.append(theirs())
            a.append(ours())
    return a, b


def floats(text):
    return [float(line) for line in text.split()]


class Bench:
    def __init__(self, build, work, rounds, table):
        build = os.path.abspath(build)
        self.tool = os.path.join(build, "bench", "side_by_side")
        self.zor15 = os.path.join(build, "zor15")
        self.bench_store = os.path.join(build, "bench", "bench_store")
        self.work = work
        self.rounds = rounds
        self.table = table
        self.registers = {}

    def path(self, *names):
        return os.path.join(self.work, *names)

    def prepare(self, sizes):
        for size in sizes:
            folder = self.path("register-%d" % size)
            os.makedirs(folder)
            subprocess.run([self.tool, "fill", folder, str(size)], check=True)
            self.registers[size] = folder
        with open(self.path("roles.txt"), "w", encoding="utf-8") as file:
            file.write(subprocess.run([self.tool, "roles"], check=True, capture_output=True,
                                      text=True).stdout)
        large_command_file(self.path("large.json"))
        hundred_command_file(self.path("hundred.json"))
        import_script(self.path("import.sql"))
        self_test_script(self.path("self-test.sql"))
        empty = self.path("empty")
        os.makedirs(empty)
        subprocess.run(["sqlite3", os.path.join(empty, "zor15.sqlite3")], input=SCHEMA,
                       text=True, check=True)

    def timed_inside(self, argv, cwd=None):
        """A process that times its own work: run under GNU time for its peak."""
        with tempfile.NamedTemporaryFile("r", suffix=".rss") as report:
            result = run_measured(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv,
                                  cwd=cwd)
            result.max_rss_kib = int(report.read().split()[-1])
        return result

    # -- window reload --
    def reload(self, size, reloads):
        folder = self.registers[size]
        database = os.path.join(folder, "zor15.sqlite3")
        cwd = self.path("window-cwd")  # no role-settings.json there: the default roles
        os.makedirs(cwd, exist_ok=True)
        ours, theirs = alternate(
            self.rounds,
            lambda: self.timed_inside([self.tool, "reload", folder, str(reloads)], cwd),
            lambda: self.timed_inside(["wish", os.path.join(HERE, "peers", "reload.tcl"),
                                       database, self.path("roles.txt"), str(reloads)], cwd))
        our_ms = median([ms for r in ours for ms in floats(r.out)])
        their_ms = median([ms for r in theirs for ms in floats(r.out)])
        ratio = our_ms / their_ms
        self.table.add("window reload, %s cases (`refresh_cases`)" % format(size, ","),
                       "%.1f ms" % our_ms,
                       "pure-Tcl script (`wish` + `libsqlite3-tcl`, same tree and rows): %.1f ms"
                       % their_ms, "%.2f" % ratio, "≤ 0.8", verdict(ratio, 0.8))
        if size >= 100000:
            our_rss = median([r.max_rss_kib for r in ours]) / 1024
            their_rss = median([r.max_rss_kib for r in theirs]) / 1024
            self.table.add("window peak memory, %s cases" % format(size, ","),
                           "%.0f MiB" % our_rss, "%.0f MiB" % their_rss,
                           "%.2f" % (our_rss / their_rss), "≤ 1.0",
                           verdict(our_rss / their_rss, 1.0))

    # -- finding a case in the window --
    def view(self, size):
        folder = self.registers[size]
        database = os.path.join(folder, "zor15.sqlite3")
        cwd = self.path("window-cwd")
        os.makedirs(cwd, exist_ok=True)
        rounds = 3
        ours, theirs = alternate(
            self.rounds,
            lambda: self.timed_inside([self.tool, "view", folder, str(rounds)], cwd),
            lambda: self.timed_inside(["wish", os.path.join(HERE, "peers", "view.tcl"),
                                       database, self.path("roles.txt"), str(rounds)], cwd))

        def changes(results):
            found = {}
            for result in results:
                for line in result.out.splitlines():
                    what, ms = line.split()
                    found.setdefault(what, []).append(float(ms))
            return found

        our_ms, their_ms = changes(ours), changes(theirs)
        for what, label in (("filter-few", "filter typed, a few rows left"),
                            ("filter-half", "filter typed, half the rows left"),
                            ("filter-none", "filter emptied, every row back"),
                            ("sort-title", "heading clicked: by title"),
                            ("sort-created", "heading clicked: by creation time"),
                            ("sort-filtered", "filter and heading: a tenth of the rows")):
            mine, other = median(our_ms[what]), median(their_ms[what])
            self.table.add("case list %s, %s cases" % (label, format(size, ",")),
                           "%.1f ms" % mine,
                           "pure-Tcl script (same tree, the tree emptied and refilled): %.1f ms"
                           % other, "%.2f" % (mine / other), "≤ 1.0", verdict(mine / other, 1.0))

    # -- listing in process --
    def list_in_process(self, size):
        out = self.path("bench_store.json")
        subprocess.run([self.bench_store,
                        "--benchmark_filter=^(ForEachCase|SqliteCInterface|ListCases)/%d$" % size,
                        "--benchmark_repetitions=%d" % max(9, self.rounds),
                        "--benchmark_enable_random_interleaving=true",
                        "--benchmark_min_time=0.2",
                        "--benchmark_out=" + out, "--benchmark_out_format=json"],
                       check=True, stdout=subprocess.DEVNULL)
        with open(out, encoding="utf-8") as file:
            results = json.load(file)["benchmarks"]
        times = {}
        for result in results:
            if result.get("run_type") != "iteration":
                continue
            name = result["name"].split("/")[0]
            times.setdefault(name, []).append(result["real_time"])
        stream = median(times["ForEachCase"])
        records = median(times["ListCases"])
        floor = median(times["SqliteCInterface"])
        self.table.add("`for_each_case` in process, %s cases (what the window uses)"
                       % format(size, ","), "%.1f ms" % stream,
                       "same query through SQLite's C interface: %.1f ms" % floor,
                       "%.2f" % (stream / floor), "≤ 1.1", verdict(stream / floor, 1.1))
        self.table.add("`list_cases` in process, %s cases (records gathered)" % format(size, ","),
                       "%.1f ms" % records,
                       "same query through SQLite's C interface: %.1f ms" % floor,
                       "%.2f" % (records / floor), "—", "—")

    def side_by_side(self, ours, theirs):
        """Each side given as (argv, stdin path or None, set-up or None): timed
        runs alternated, then a few runs under GNU time for the peaks."""
        def timed(side, allow):
            argv, stdin_path, setup = side
            return lambda: run_measured(argv(setup() if setup else None), stdin_path,
                                        allow_status=allow)

        def peak(side, allow):
            argv, stdin_path, setup = side
            return lambda: peak_kib(argv(setup() if setup else None), stdin_path,
                                    allow_status=allow)

        # The sqlite3 shell ends its help with status 1.
        a, b = alternate(self.rounds, timed(ours, (0,)), timed(theirs, (0, 1)))
        c, d = alternate(3, peak(ours, (0,)), peak(theirs, (0, 1)))
        return (a, c), (b, d)

    # -- listing as a whole process --
    def list_process(self, size):
        folder = self.registers[size]
        ours, theirs = self.side_by_side(
            (lambda _: [self.tool, "list", folder], None, None),
            (lambda _: ["sqlite3", os.path.join(folder, "zor15.sqlite3"), SELECT], None, None))
        self.add_process_row("listing as a whole process, %s cases" % format(size, ","),
                             ours, theirs, "`sqlite3` CLI, same SELECT", None, None)

    def add_process_row(self, work, ours, theirs, peer, time_goal, rss_goal):
        """ours and theirs: (timed runs, peaks in KiB from separate runs)."""
        our_ms = median([r.seconds for r in ours[0]]) * 1e3
        their_ms = median([r.seconds for r in theirs[0]]) * 1e3
        our_rss = median(ours[1]) / 1024
        their_rss = median(theirs[1]) / 1024
        ratio = our_ms / their_ms
        rss_ratio = our_rss / their_rss
        goal = "—"
        met = "—"
        if time_goal:
            goal = "time ≤ %.1f, memory ≤ %.1f" % (time_goal, rss_goal)
            met = "time %s; memory %s" % (verdict(ratio, time_goal), verdict(rss_ratio, rss_goal))
        self.table.add(work, "%.1f ms, %.1f MiB" % (our_ms, our_rss),
                       "%s: %.1f ms, %.1f MiB" % (peer, their_ms, their_rss),
                       "%.2f / %.2f" % (ratio, rss_ratio), goal, met)

    # -- import --
    def fresh_copy(self, name):
        folder = self.path(name)
        if os.path.exists(folder):
            shutil.rmtree(folder)
        shutil.copytree(self.path("empty"), folder)
        return folder

    def import_process(self):
        a, b = self.side_by_side(
            (lambda folder: [self.tool, "import", folder, self.path("hundred.json")], None,
             lambda: self.fresh_copy("import-ours")),
            (lambda folder: ["sqlite3", os.path.join(folder, "zor15.sqlite3")],
             self.path("import.sql"), lambda: self.fresh_copy("import-theirs")))
        self.add_process_row("import of 100 commands, whole process", a, b,
                             "`sqlite3` CLI, same statements, journal and sync settings",
                             None, None)
        self.fsyncs()

    def fsyncs(self):
        if not shutil.which("strace"):
            return

        def count(argv, stdin_path=None):
            log = self.path("strace.log")
            stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
            subprocess.run(["strace", "-f", "-qq", "-e", "trace=fsync,fdatasync,sync_file_range",
                            "-o", log] + argv, stdin=stdin, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=True)
            if stdin_path:
                stdin.close()
            with open(log, encoding="utf-8") as file:
                return sum(1 for line in file if "sync" in line)

        ours = count([self.tool, "import", self.fresh_copy("import-ours"),
                      self.path("hundred.json")])
        folder = self.fresh_copy("import-theirs")
        theirs = count(["sqlite3", os.path.join(folder, "zor15.sqlite3")],
                       self.path("import.sql"))
        self.table.add("fsync calls of one import", str(ours), str(theirs),
                       "%.2f" % (ours / theirs), "= 1", "yes" if ours == theirs else "no")

    # -- whole-program runs --
    def self_test(self):
        # The program makes and removes a temporary folder of its own; the
        # shell is given a new folder each time.
        a, b = self.side_by_side(
            (lambda _: [self.zor15, "--self-test"], None, None),
            (lambda folder: ["sqlite3", os.path.join(folder, "zor15.sqlite3")],
             self.path("self-test.sql"), lambda: self.new_folder("self-test-theirs")))
        self.add_process_row("`zor15 --self-test`, whole process", a, b,
                             "`sqlite3` CLI: same schema in a new file, one import, read back",
                             1.2, 1.3)

    def new_folder(self, name):
        folder = self.path(name)
        if os.path.exists(folder):
            shutil.rmtree(folder)
        os.makedirs(folder)
        return folder

    def help(self):
        a, b = self.side_by_side((lambda _: [self.zor15, "--help"], None, None),
                                 (lambda _: ["sqlite3", "-help"], None, None))
        self.add_process_row("`zor15 --help`, whole process", a, b, "`sqlite3 -help`", 1.2, 1.3)

    # -- validation --
    def validation(self, passes):
        path = self.path("large.json")
        size = os.path.getsize(path)
        ours, theirs = alternate(
            self.rounds,
            lambda: self.timed_inside([self.tool, "validate", path, str(passes)]),
            lambda: self.timed_inside(["/usr/bin/python3", os.path.join(HERE, "peers",
                                                                         "validate.py"),
                                       path, str(passes)]))
        our_rate = size / median([s for r in ours for s in floats(r.out)]) / 1e6
        their_rate = size / median([s for r in theirs for s in floats(r.out)]) / 1e6
        self.table.add("validate the %.2f MiB command file (read, parse, check)" % (size / 2**20),
                       "%.0f MB/s" % our_rate,
                       "Python's `json.loads` plus the same checks: %.0f MB/s" % their_rate,
                       "%.1f× faster" % (our_rate / their_rate), "≥ 1500 MB/s",
                       verdict(our_rate, 1500, smaller_is_better=False))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the bench build folder")
    parser.add_argument("--rounds", type=int, default=15, help="alternations per work")
    parser.add_argument("--cpu", type=int, default=None, help="the CPU to pin to (default: the last)")
    parser.add_argument("--quick", action="store_true", help="fewer rounds, no 100,000 register")
    parser.add_argument("--out", help="also write the table to this file")
    args = parser.parse_args()

    cpu = args.cpu if args.cpu is not None else max(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {cpu})  # every process started from here inherits it
    rounds = 5 if args.quick else args.rounds
    sizes = [1000, 10000] if args.quick else [1000, 10000, 100000]

    table = Table()
    with tempfile.TemporaryDirectory(prefix="zor15-side-by-side-") as work:
        bench = Bench(args.build, work, rounds, table)
        print("building the inputs in %s ..." % work, file=sys.stderr, flush=True)
        bench.prepare(sizes)
        for size in sizes:
            bench.reload(size, 3 if size >= 100000 else 5)
        bench.view(sizes[-1])
        bench.list_in_process(sizes[-1])
        bench.list_process(sizes[-1])
        bench.import_process()
        bench.self_test()
        bench.help()
        bench.validation(50)

    header = ("Pinned to CPU %d, %d alternations per work, medians; ratio = ZOR 1.5 / the other "
              "side (time / peak memory for whole processes)." % (cpu, rounds))
    text = header + "\n\n" + table.markdown() + "\n"
    print(text)
    if args.out:
        with open(args.out, "w", encoding="utf-8") as file:
            file.write(text)


if __name__ == "__main__":
    main()
