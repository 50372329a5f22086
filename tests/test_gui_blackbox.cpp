// The built program's window, driven from outside as a user would: each test
// starts a virtual display of its own, runs zor15 on it at a chosen time, and
// clicks, types and takes screenshots with xdotool and ImageMagick.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/support.hpp"
#include "zor15/commands.hpp"
#include "zor15/store.hpp"

// Last, since Xlib defines macros such as None and Bool.
#include <X11/Xlib.h>

namespace zor15::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* NOON_UTC = "2026-01-15 03:00:00";   // 12:00 in Japan
constexpr const char* QUIET_UTC = "2026-01-15 14:30:00";  // 23:30 in Japan
constexpr const char* WINDOW_TITLE = "ZOR 1.5 オフライン配布版";

// Where the window's controls lie (the window stands at 1000x680 with no
// window manager to move it): the centres of tabs, buttons and the title entry.
struct Point {
  int x, y;
};
constexpr Point CASES_TAB{34, 109};
constexpr Point COMMANDS_TAB{104, 109};
constexpr Point ROLES_TAB{213, 109};
constexpr Point TITLE_ENTRY{360, 184};
constexpr Point ADD_BUTTON{918, 184};
constexpr Point SELECT_BUTTON{681, 151};
constexpr Point VALIDATE_BUTTON{794, 151};
constexpr Point IMPORT_BUTTON{918, 151};
constexpr Point SOURCE_HEADING{670, 270};

// A process running beside the test, killed if it is still there at the end.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const fs::path& output) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  // Asked to end first, so that Xvfb removes its lock file; killed if it will not.
  ~Child() {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    if (wait(5s)) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool running() const { return pid_ > 0 && !status_; }

  // The exit status (128 + signal), or nothing when the process outlives the wait.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(20ms);
    }
    return status_;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A virtual X display of the test's own, so parallel tests never see each
// other's windows.
class XServer {
 public:
  explicit XServer(const fs::path& log) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    // The write end must survive the exec; Xvfb writes the display number to it when ready.
    server_ = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 "1280x1024x24", "-nolisten", "tcp"},
        std::map<std::string, std::string>{}, log);
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start: " + read_file(log));
    display_ = ":" + number;
  }
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<Child> server_;
  std::string display_;
};

// Asks a top-level window to close the way a window manager's close button does.
void request_close(const std::string& display, unsigned long window) {
  void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(x11, nullptr);
  const auto open_display =
      reinterpret_cast<Display* (*)(const char*)>(::dlsym(x11, "XOpenDisplay"));
  const auto intern =
      reinterpret_cast<Atom (*)(Display*, const char*, int)>(::dlsym(x11, "XInternAtom"));
  const auto send =
      reinterpret_cast<int (*)(Display*, ::Window, int, long, XEvent*)>(::dlsym(x11, "XSendEvent"));
  const auto flush = reinterpret_cast<int (*)(Display*)>(::dlsym(x11, "XFlush"));
  const auto close_display = reinterpret_cast<int (*)(Display*)>(::dlsym(x11, "XCloseDisplay"));
  Display* connection = open_display(display.c_str());
  ASSERT_NE(connection, nullptr);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = intern(connection, "WM_PROTOCOLS", 0);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(intern(connection, "WM_DELETE_WINDOW", 0));
  event.xclient.data.l[1] = CurrentTime;
  send(connection, window, 0, NoEventMask, &event);
  flush(connection);
  close_display(connection);
  ::dlclose(x11);
}

// How many windows lie inside a top-level window, at any depth: a bare Tk
// root holds its own inner window and nothing more.
int count_inner_windows(const std::string& display, unsigned long window) {
  void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (x11 == nullptr) return -1;
  const auto open_display =
      reinterpret_cast<Display* (*)(const char*)>(::dlsym(x11, "XOpenDisplay"));
  const auto query_tree =
      reinterpret_cast<int (*)(Display*, ::Window, ::Window*, ::Window*, ::Window**,
                               unsigned int*)>(::dlsym(x11, "XQueryTree"));
  const auto x_free = reinterpret_cast<int (*)(void*)>(::dlsym(x11, "XFree"));
  const auto close_display = reinterpret_cast<int (*)(Display*)>(::dlsym(x11, "XCloseDisplay"));
  Display* connection = open_display(display.c_str());
  int count = connection == nullptr ? -1 : 0;
  std::vector<::Window> pending{window};
  while (connection != nullptr && !pending.empty()) {
    const ::Window current = pending.back();
    pending.pop_back();
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int found = 0;
    if (query_tree(connection, current, &root, &parent, &children, &found) == 0) continue;
    pending.insert(pending.end(), children, children + found);
    count += static_cast<int>(found);
    if (children != nullptr) x_free(children);
  }
  if (connection != nullptr) close_display(connection);
  ::dlclose(x11);
  return count;
}

class BlackBox : public ::testing::Test {
 protected:
  BlackBox() : server_(temp_ / "xvfb.log") {}

  fs::path data_dir() const { return temp_ / "データ"; }
  fs::path temp(const fs::path& name) const { return temp_ / name; }

  // zor15 on this test's display, its clock starting at `utc`. The settings
  // path names nothing unless the test writes it.
  Child& start(const char* utc, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{zor15_binary().string(), "--data-dir", data_dir().string(),
                                  "--role-settings", temp("role-settings.json").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::map<std::string, std::string> env = fake_clock(utc);
    env["DISPLAY"] = server_.display();
    env["TZ"] = "UTC";
    // The harshest locale a user's shell may have: none at all. Japanese
    // titles and paths must still come through whole.
    env["LC_ALL"] = "C";
    program_ = std::make_unique<Child>(argv, env, temp("zor15.out"));
    return *program_;
  }
  std::string program_output() const { return read_file(temp_ / "zor15.out"); }

  ProcessResult xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), {"timeout", "30", "xdotool"});
    ProcessOptions options;
    options.env["DISPLAY"] = server_.display();
    // xdotool types Japanese only under a UTF-8 locale (always built into glibc).
    options.env["LC_ALL"] = "C.UTF-8";
    return run_process(args, options);
  }

  // The first visible top-level window whose class matches, once it is there.
  unsigned long wait_for(const std::string& class_pattern) const {
    const ProcessResult found =
        xdotool({"search", "--sync", "--onlyvisible", "--class", class_pattern});
    EXPECT_EQ(found.status, 0) << "no window of class " << class_pattern << "\n"
                               << program_output();
    settle();  // a dialog takes the keyboard once it is shown
    return found.status == 0 ? std::stoul(found.out) : 0;
  }
  std::vector<std::string> windows(const std::string& class_pattern) const {
    const ProcessResult found = xdotool({"search", "--onlyvisible", "--class", class_pattern});
    std::vector<std::string> ids;
    std::string line;
    for (char c : found.out) {
      if (c != '\n') {
        line += c;
        continue;
      }
      ids.push_back(line);
      line.clear();
    }
    return ids;
  }
  std::string name_of(unsigned long window) const {
    std::string name = xdotool({"getwindowname", std::to_string(window)}).out;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  }
  void click(unsigned long window, Point at) const {
    EXPECT_EQ(xdotool({"mousemove", "--sync", "--window", std::to_string(window),
                       std::to_string(at.x), std::to_string(at.y), "click", "1"})
                  .status,
              0);
    settle();
  }
  void type(const std::string& text) const {
    bind_keys_for(text);
    EXPECT_EQ(xdotool({"type", "--delay", "20", text}).status, 0);
    settle();
  }
  // xdotool types a character outside the keyboard by binding it to a spare
  // key for the moment of the press and unbinding it after; a busy client that
  // reads the mapping late finds the key unbound and drops the character. So
  // each such character gets a key of its own before typing starts, and the
  // keys xdotool then presses keep their meaning.
  void bind_keys_for(const std::string& text) const {
    std::vector<std::string> args{"xmodmap"};
    std::set<char32_t> bound;
    int keycode = 255;
    for (std::size_t i = 0; i < text.size();) {
      const auto lead = static_cast<unsigned char>(text[i]);
      const std::size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      char32_t code_point = size == 1 ? lead : lead & (0x3F >> (size - 1));
      for (std::size_t k = 1; k < size; ++k) code_point = (code_point << 6) | (text[i + k] & 0x3F);
      i += size;
      if (code_point < 0x80 || !bound.insert(code_point).second) continue;
      char expression[48];
      std::snprintf(expression, sizeof expression, "keycode %d = U%04X", keycode--,
                    static_cast<unsigned>(code_point));
      args.insert(args.end(), {"-e", expression});
    }
    ASSERT_GT(keycode, 150) << "more characters than spare keys";
    if (bound.empty()) return;
    ProcessOptions options;
    options.env["DISPLAY"] = server_.display();
    const ProcessResult mapped = run_process(args, options);
    EXPECT_EQ(mapped.status, 0) << mapped.err;
    settle();
  }
  // Without a window manager a box may lie under the bare root window that
  // was mapped after it; the user brings it forward.
  void raise(unsigned long window) const {
    EXPECT_EQ(xdotool({"windowraise", std::to_string(window)}).status, 0);
    settle();
  }
  // A key pressed over a window (the pointer gives it the keyboard).
  void key(unsigned long window, const std::string& keys) const {
    raise(window);
    EXPECT_EQ(
        xdotool({"mousemove", "--sync", "--window", std::to_string(window), "20", "20"}).status, 0);
    EXPECT_EQ(xdotool({"key", keys}).status, 0);
  }
  void screenshot(unsigned long window, const std::string& name) const {
    settle();
    ProcessOptions options;
    options.env["DISPLAY"] = server_.display();
    const ProcessResult shot = run_process(
        {"import", "-window", std::to_string(window), (artifact_dir() / name).string()}, options);
    EXPECT_EQ(shot.status, 0) << shot.err;
  }
  void close(unsigned long window) const { request_close(server_.display(), window); }
  int inner_windows(unsigned long window) const {
    return count_inner_windows(server_.display(), window);
  }
  // Tk redraws when it is idle; give it the moment.
  static void settle() { std::this_thread::sleep_for(400ms); }

 private:
  TempDir temp_;
  XServer server_;
  std::unique_ptr<Child> program_;
};

// A display reached over TCP (ssh -X sets DISPLAY=localhost:10.0) is refused
// like any connection. A listener on the display's port stands in for the X
// server and is the judge: nothing may arrive, and the user gets one line.
TEST(NetworkDisplay, IsRefusedWithOneJapaneseLineAndStatusOne) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int display = -1;
  for (int number = 40; number < 400 && display < 0; ++number) {
    address.sin_port = htons(static_cast<std::uint16_t>(6000 + number));
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      display = number;
  }
  ASSERT_GE(display, 0) << "no free X display port";
  ASSERT_EQ(::listen(listener, 4), 0);
  ::fcntl(listener, F_SETFL, O_NONBLOCK);

  TempDir temp;
  const std::string name = "localhost:" + std::to_string(display) + ".0";
  ProcessOptions options;
  options.env["DISPLAY"] = name;
  const ProcessResult result =
      run_process({zor15_binary().string(), "--data-dir", (temp / "data").string()}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "ZOR 1.5 のウィンドウにはこのマシンのディスプレイが必要です（" + name +
                " はネットワーク経由のため、オフライン専用の ZOR 1.5 は接続しません）。\n");
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_FALSE(fs::exists(temp / "data"));
  ::close(listener);
}

TEST_F(BlackBox, WindowOpensWithItsTitleAndClosingEndsWithStatusZero) {
  Child& program = start(NOON_UTC);
  const unsigned long window = wait_for("^Zor15$");
  ASSERT_NE(window, 0u);
  EXPECT_EQ(name_of(window), WINDOW_TITLE);
  EXPECT_NE(xdotool({"getwindowgeometry", std::to_string(window)}).out.find("Geometry: 1000x680"),
            std::string::npos);
  screenshot(window, "window-started.png");
  click(window, ROLES_TAB);
  screenshot(window, "window-roles.png");

  close(window);
  EXPECT_EQ(program.wait(20s), 0) << program_output();
  EXPECT_TRUE(fs::is_regular_file(data_dir() / "zor15.sqlite3"));
  EXPECT_EQ(program_output(), "");
}

TEST_F(BlackBox, FirstStartInQuietHoursShowsOneBoxAndCreatesNothing) {
  write_file(temp("role-settings.json"), "not json");  // must not be read
  Child& program = start(QUIET_UTC);
  const unsigned long box = wait_for("^Dialog$");
  ASSERT_NE(box, 0u);
  EXPECT_EQ(name_of(box), "保存停止時間");
  raise(box);
  screenshot(box, "quiet-hours-box.png");
  EXPECT_EQ(windows("^Dialog$").size(), 1u);

  key(box, "Return");
  EXPECT_EQ(program.wait(20s), 0) << program_output();
  EXPECT_FALSE(fs::exists(data_dir()));
  EXPECT_EQ(program_output(), "");
}

// A data directory that cannot be made, and a database that cannot be read
// when the list is first filled: one box over a bare root (nothing of the
// window that was being built shows behind it), none left behind, status 1.
TEST_F(BlackBox, StartThatCannotOpenTheDatabaseTellsAndEndsWithStatusOne) {
  const std::pair<const char*, std::function<void()>> failures[] = {
      {"data-dir-is-a-file",
       [&] { write_file(data_dir(), "a file where the data directory should be"); }},
      {"damaged-database",
       [&] {
         fs::remove(data_dir());
         fs::create_directories(data_dir());
         write_file(data_dir() / "zor15.sqlite3", std::string(4096, 'x'));
       }},
  };
  for (const auto& [name, prepare] : failures) {
    SCOPED_TRACE(name);
    prepare();
    Child& program = start(NOON_UTC);
    const unsigned long box = wait_for("^Dialog$");
    ASSERT_NE(box, 0u);
    EXPECT_EQ(name_of(box), "起動できません");
    const unsigned long root = wait_for("^Zor15$");
    ASSERT_NE(root, 0u);
    EXPECT_EQ(inner_windows(root), 1);
    raise(box);
    screenshot(box, std::string("startup-failure-") + name + ".png");
    EXPECT_EQ(windows("^Dialog$").size(), 1u);

    key(box, "Return");
    EXPECT_EQ(program.wait(20s), 1) << program_output();
    EXPECT_EQ(program_output(), "");
  }
}

TEST_F(BlackBox, TypedCaseIsSavedAndListed) {
  const std::string title = "ウィンドウから追加 ABC";
  Child& program = start(NOON_UTC);
  const unsigned long window = wait_for("^Zor15$");
  ASSERT_NE(window, 0u);

  click(window, TITLE_ENTRY);
  type(title);
  click(window, ADD_BUTTON);
  click(window, TITLE_ENTRY);
  type("二件目の案件");
  click(window, ADD_BUTTON);
  screenshot(window, "window-cases.png");

  close(window);
  ASSERT_EQ(program.wait(20s), 0) << program_output();
  const std::vector<CaseRecord> cases = CaseStore(data_dir()).list_cases();
  ASSERT_EQ(cases.size(), 2u);
  std::vector<std::string> titles{cases[0].title, cases[1].title};
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"ウィンドウから追加 ABC", "二件目の案件"}));
  EXPECT_EQ(cases[0].role_id, "main");
  EXPECT_EQ(cases[0].created_at.substr(0, 14), "2026-01-15T12:");
}

TEST_F(BlackBox, PickedFileIsPreviewedThenImported) {
  const fs::path file = temp("取込み") / "コマンド.json";
  fs::create_directories(file.parent_path());
  write_file(file, R"({"schema_version": "zor15-command-v1", "commands": [
    {"id": "CMD-001", "role": "main", "action": "add_case", "title": "年度計画の整理", "payload": {}},
    {"id": "CMD-002", "role": "unit-05", "action": "add_case", "title": "競合調査", "payload": {}},
    {"id": "CMD-003", "role": "team-2", "action": "add_case", "title": "第2部隊の引継ぎ", "payload": {}}
  ]})");
  Child& program = start(NOON_UTC);
  const unsigned long window = wait_for("^Zor15$");
  ASSERT_NE(window, 0u);
  // The window and the file dialog below work under both layers of the guard:
  // the kernel's (no_new_privs, the seccomp filter) as well as the interposer.
  const std::string status = read_file("/proc/" + std::to_string(program.pid()) + "/status");
  EXPECT_NE(status.find("\nNoNewPrivs:\t1\n"), std::string::npos) << status;
  EXPECT_NE(status.find("\nSeccomp:\t2\n"), std::string::npos) << status;
  click(window, TITLE_ENTRY);
  type("手で足した案件");
  click(window, ADD_BUTTON);

  click(window, COMMANDS_TAB);
  click(window, SELECT_BUTTON);
  const unsigned long dialog = wait_for("^TkFDialog$");
  ASSERT_NE(dialog, 0u);
  EXPECT_EQ(name_of(dialog), "ZOR 1.5 JSONコマンドを選択");
  // The folder first, so the dialog lists it: the upper-case name is there
  // beside the lower-case one, and the dialog's own texts are Japanese.
  write_file(file.parent_path() / "データ.JSON", "{}");
  type(file.parent_path().string());  // the file name field has the keyboard
  key(dialog, "Return");
  settle();
  screenshot(dialog, "file-dialog.png");
  type(file.filename().string());
  key(dialog, "Return");
  settle();
  click(window, VALIDATE_BUTTON);
  screenshot(window, "window-commands.png");

  click(window, IMPORT_BUTTON);
  const unsigned long box = wait_for("^Dialog$");
  ASSERT_NE(box, 0u);
  EXPECT_EQ(name_of(box), "取込完了");
  key(box, "Return");
  settle();
  click(window, CASES_TAB);
  screenshot(window, "window-cases-imported.png");

  close(window);
  ASSERT_EQ(program.wait(20s), 0) << program_output();
  EXPECT_EQ(CaseStore(data_dir()).list_cases().size(), 4u);
}

// A register an office has filled: the keyboard alone adds (the title has it
// from the start, Enter saves, the title keeps it), the new row shows selected
// at the end of the long list, and Tab reaches the filter.
TEST_F(BlackBox, KeyboardAddsAndTheFilterFindsAmongMany) {
  {
    CaseStore store(data_dir(), NOON_JST);
    const char* topics[] = {"定例報告", "予算見直し", "顧客対応", "設備点検", "契約更新"};
    for (int hundred = 0; hundred < 3; ++hundred) {
      CommandBatch batch{"zor15-command-v1", {}};
      for (int index = 0; index < 100; ++index) {
        const int number = hundred * 100 + index;
        batch.commands.push_back(
            {"CMD-" + std::to_string(1000 + number), "unit-04", "add_case",
             std::string(topics[number % 5]) + " 第" + std::to_string(number + 1) + "号"});
      }
      store.import_batch(batch, *NOON_JST - std::chrono::hours(1 + hundred));
    }
  }
  Child& program = start(NOON_UTC);
  const unsigned long window = wait_for("^Zor15$");
  ASSERT_NE(window, 0u);
  // The pointer rests on the window, as a user's does; nothing is clicked.
  EXPECT_EQ(
      xdotool({"mousemove", "--sync", "--window", std::to_string(window), "500", "40"}).status, 0);
  settle();
  type("キーボードだけで追加");
  EXPECT_EQ(xdotool({"key", "Return"}).status, 0);
  settle();
  type("続けてもう一件");
  EXPECT_EQ(xdotool({"key", "KP_Enter"}).status, 0);
  settle();
  screenshot(window, "window-added-by-keyboard.png");

  EXPECT_EQ(xdotool({"key", "Tab", "Tab", "Tab"}).status, 0);
  type("cmd-112");
  click(window, SOURCE_HEADING);  // sorted by command id
  screenshot(window, "window-filter.png");

  close(window);
  ASSERT_EQ(program.wait(20s), 0) << program_output();
  const std::vector<CaseRecord> cases = CaseStore(data_dir()).list_cases();
  ASSERT_EQ(cases.size(), 302u);
  std::vector<std::string> titles{cases[300].title, cases[301].title};
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"キーボードだけで追加", "続けてもう一件"}));
}

// A file of a hundred commands imported a second time: the refusal's box
// names ten ids and stays on the screen with its button; the preview holds
// them all and scrolls.
TEST_F(BlackBox, RefusalNamingAHundredIdsFitsOnTheScreen) {
  const fs::path file = temp("hundred.json");
  std::string text = R"({"schema_version": "zor15-command-v1", "commands": [)";
  for (int index = 0; index < 100; ++index) {
    text += (index ? "," : "") + std::string(R"({"id": "ORDER-2026-)") +
            std::to_string(10000 + index) +
            R"(", "role": "unit-06", "action": "add_case", "title": "受注記録", "payload": {}})";
  }
  write_file(file, text + "]}");
  Child& program = start(NOON_UTC);
  const unsigned long window = wait_for("^Zor15$");
  ASSERT_NE(window, 0u);
  click(window, COMMANDS_TAB);
  click(window, SELECT_BUTTON);
  const unsigned long dialog = wait_for("^TkFDialog$");
  ASSERT_NE(dialog, 0u);
  type(file.string());
  key(dialog, "Return");
  settle();
  for (int round = 0; round < 2; ++round) {
    click(window, VALIDATE_BUTTON);
    click(window, IMPORT_BUTTON);
    const unsigned long box = wait_for("^Dialog$");
    ASSERT_NE(box, 0u);
    if (round == 1) {
      EXPECT_EQ(name_of(box), "取込できません");
      const std::string geometry = xdotool({"getwindowgeometry", std::to_string(box)}).out;
      const std::size_t at = geometry.find("Geometry: ");
      ASSERT_NE(at, std::string::npos) << geometry;
      const int height = std::stoi(geometry.substr(geometry.find('x', at) + 1));
      EXPECT_LT(height, 600) << geometry;
      raise(box);
      screenshot(box, "duplicate-ids-box.png");
    }
    key(box, "Return");
    settle();
  }
  screenshot(window, "duplicate-ids-preview.png");

  close(window);
  ASSERT_EQ(program.wait(20s), 0) << program_output();
  EXPECT_EQ(CaseStore(data_dir()).list_cases().size(), 100u);
}

}  // namespace
}  // namespace zor15::testing
