#pragma once
// Helpers of the in-process window tests: an interpreter of the test's own in
// which the message boxes and the file dialog are recording stand-ins, and a
// way to run one test again at a chosen wall-clock time.
#include <gtest/gtest.h>
#include <tcl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "zor15/gui.hpp"
#include "zor15/tk.hpp"

namespace zor15::testing {

namespace fs = std::filesystem;

// Instants in UTC for faketime (run with TZ=UTC).
inline constexpr const char* NOON_UTC = "2026-01-15 03:00:00";   // 12:00 in Japan
inline constexpr const char* QUIET_UTC = "2026-01-15 14:30:00";  // 23:30 in Japan

enum class Rerun { in_child, done, skipped };

// Runs the current test again in a child process whose clock starts at `utc`.
// In the parent the result says whether the child passed (its result is
// checked here) or skipped; in the child, in_child: it goes on with the body.
inline Rerun rerun_at(const char* utc, std::string& skip_reason) {
  if (std::getenv("ZOR15_TEST_CLOCK_CHILD")) return Rerun::in_child;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  ProcessOptions options;
  for (const auto& [name, value] : fake_clock(utc)) options.env[name] = value;
  options.env["TZ"] = "UTC";
  options.env["ZOR15_TEST_CLOCK_CHILD"] = "1";
  const ProcessResult result = run_process(
      {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + filter}, options);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  if (result.out.find("[  SKIPPED ] 1 test,") != std::string::npos) {
    const auto said = result.out.find("Skipped\n");
    if (said != std::string::npos)
      skip_reason = result.out.substr(said + 8, result.out.find('\n', said + 8) - said - 8);
    return Rerun::skipped;
  }
  // A filter that matched nothing would pass silently.
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test."), std::string::npos) << result.out;
  return Rerun::done;
}

#define ZOR15_RUN_AT(utc)                                                       \
  do {                                                                          \
    if (!::zor15::testing::clock_can_be_faked())                                \
      GTEST_SKIP() << "no faked clock on this platform";                        \
    std::string skip_reason;                                                    \
    const auto rerun = ::zor15::testing::rerun_at(utc, skip_reason);            \
    if (rerun == ::zor15::testing::Rerun::skipped) GTEST_SKIP() << skip_reason; \
    if (rerun == ::zor15::testing::Rerun::done) return;                         \
  } while (false)

// 12:00 in Japan, for store operations that take a moment.
inline Moment noon(int minutes = 0) {
  using namespace std::chrono;
  return sys_days{year{2026} / January / 15} + hours{3} + std::chrono::minutes{minutes};
}

// Tk on X needs a display; Windows (and Wine, which reads DISPLAY itself) always has one.
inline void require_display() {
#ifndef _WIN32
  if (!std::getenv("DISPLAY")) {
    throw std::runtime_error("DISPLAY is not set: run the window tests under xvfb-run");
  }
#endif
}

using Boxes = std::vector<std::vector<std::string>>;

// The arguments a message box is expected to be called with.
inline std::vector<std::string> box(const char* icon, const std::string& title,
                                    const std::string& message) {
  return {"-parent", ".", "-icon", icon, "-title", title, "-message", message, "-type", "ok"};
}

// An interpreter with Tk in which tk_messageBox and tk_getOpenFile only record
// their calls. Every box also records the rows the case list holds at that moment.
class Window {
 public:
  Window() {
    require_display();
    interp_ = std::make_unique<tk::Interp>();
    static const char* const stand_ins = R"tcl(
      namespace eval ::zor15_test {
        variable boxes {}
        variable rows_at_box {}
        variable dialogs {}
        variable next_file {}
      }
      proc tk_messageBox {args} {
        lappend ::zor15_test::boxes $args
        set rows {}
        if {[winfo exists .nb.cases.case_tree]} {
          foreach item [.nb.cases.case_tree children {}] {
            lappend rows [.nb.cases.case_tree item $item -values]
          }
        }
        lappend ::zor15_test::rows_at_box $rows
        return ok
      }
      proc tk_getOpenFile {args} {
        lappend ::zor15_test::dialogs $args
        return $::zor15_test::next_file
      }
    )tcl";
    if (Tcl_Eval(tcl(), stand_ins) != TCL_OK) throw tk::TclError(Tcl_GetStringResult(tcl()));
  }

  Tcl_Interp* tcl() const { return interp_->get(); }

  std::string eval(std::initializer_list<tk::Arg> words) const {
    return tk::eval_text(tcl(), words);
  }
  // The result of a command as a list of texts.
  std::vector<std::string> list(std::initializer_list<tk::Arg> words) const {
    return texts(tk::eval(tcl(), words));
  }
  std::vector<std::string> texts(const tk::Obj& value) const {
    std::vector<std::string> result;
    for (const tk::Obj& item : tk::elements(tcl(), value.get())) {
      result.push_back(tk::to_text(tcl(), item.get()));
    }
    return result;
  }
  std::vector<std::vector<std::string>> nested(const tk::Obj& value) const {
    std::vector<std::vector<std::string>> result;
    for (const tk::Obj& item : tk::elements(tcl(), value.get())) result.push_back(texts(item));
    return result;
  }

  std::string cget(const std::string& widget, const char* option) const {
    return eval({widget, "cget", option});
  }
  // One option of `pack info` or `grid info`.
  std::string manager_option(const char* manager, const std::string& widget,
                             const std::string& option) const {
    const std::vector<std::string> info = list({manager, "info", widget});
    for (std::size_t index = 0; index + 1 < info.size(); index += 2) {
      if (info[index] == option) return info[index + 1];
    }
    return "<none>";
  }
  std::vector<std::vector<std::string>> rows(const std::string& tree) const {
    std::vector<std::vector<std::string>> result;
    for (const std::string& item : list({tree, "children", ""})) {
      result.push_back(list({tree, "item", item, "-values"}));
    }
    return result;
  }

  std::vector<std::vector<std::string>> boxes() const {
    return nested(tk::get_var_obj(tcl(), "::zor15_test::boxes"));
  }
  // For each box, the rows of the case list when it was shown.
  std::vector<std::vector<std::vector<std::string>>> rows_at_boxes() const {
    std::vector<std::vector<std::vector<std::string>>> result;
    for (const tk::Obj& rows :
         tk::elements(tcl(), tk::get_var_obj(tcl(), "::zor15_test::rows_at_box").get())) {
      result.push_back(nested(rows));
    }
    return result;
  }
  void clear_boxes() const {
    tk::set_var(tcl(), "::zor15_test::boxes", "");
    tk::set_var(tcl(), "::zor15_test::rows_at_box", "");
  }
  std::vector<std::vector<std::string>> dialogs() const {
    return nested(tk::get_var_obj(tcl(), "::zor15_test::dialogs"));
  }
  // What the file dialog answers next; empty means cancelled.
  void answer_dialog(const fs::path& path) const {
    tk::set_var(tcl(), "::zor15_test::next_file", tk::path(path));
  }

 private:
  std::unique_ptr<tk::Interp> interp_;
};

// Paths of the window's widgets and variables.
inline const std::string CASE_FORM = ".nb.cases.add";
inline const std::string TITLE_ENTRY = CASE_FORM + ".title";
inline const std::string ROLE_COMBO = CASE_FORM + ".role";
inline const std::string ADD_BUTTON = CASE_FORM + ".add";
inline const std::string CASE_TREE = ".nb.cases.case_tree";
inline const std::string CASE_SCROLL = ".nb.cases.case_scroll";
inline const std::string CASE_DETAIL = ".nb.cases.detail";
inline const std::string FIND_BAR = ".nb.cases.find";
inline const std::string FILTER_ENTRY = FIND_BAR + ".filter";
inline const std::string CASE_COUNT = FIND_BAR + ".count";
inline const std::string COMMAND_BAR = ".nb.commands.bar";
inline const std::string PATH_ENTRY = COMMAND_BAR + ".path";
inline const std::string SELECT_BUTTON = COMMAND_BAR + ".select";
inline const std::string VALIDATE_BUTTON = COMMAND_BAR + ".validate";
inline const std::string IMPORT_BUTTON = COMMAND_BAR + ".import";
inline const std::string PREVIEW = ".nb.commands.preview";
inline const std::string PREVIEW_AREA = ".nb.commands.preview_area";
inline const std::string ROLES_TREE = ".nb.roles.tree";
inline const std::string ROLES_DETAIL = ".nb.roles.detail";

// A test with a window of its own over a data directory of its own.
class WindowTest : public ::testing::Test {
 protected:
  fs::path data_dir() const { return temp_ / "data"; }
  fs::path temp(const fs::path& name) const { return temp_ / name; }
  // A database made at a moment outside quiet hours, so that opening the
  // window does not depend on the clock.
  CaseStore create_database() const { return CaseStore(data_dir(), noon()); }

  Window& window() {
    if (!window_) window_ = std::make_unique<Window>();
    return *window_;
  }

  // The settings file defaults to a path where nothing is, so the working
  // directory's file never plays a part.
  Zor15App& open(std::optional<fs::path> role_settings = std::nullopt) {
    app_ = std::make_unique<Zor15App>(window().tcl(), data_dir(),
                                      role_settings ? *role_settings : temp_ / "no-settings.json");
    return *app_;
  }
  // As the command line leaves --role-settings out.
  Zor15App& open_without_settings_option() {
    app_ = std::make_unique<Zor15App>(window().tcl(), data_dir(), std::nullopt);
    return *app_;
  }
  Zor15App& app() { return *app_; }
  void close() { app_.reset(); }

  // The text of the preview widget, without the newline Tk keeps at its end.
  std::string preview() { return window().eval({PREVIEW, "get", "1.0", "end-1c"}); }
  std::string title_text() {
    return tk::get_var(window().tcl(), window().cget(TITLE_ENTRY, "-textvariable"));
  }

  void invoke(const std::string& button) { window().eval({button, "invoke"}); }

 private:
  TempDir temp_;
  std::unique_ptr<Window> window_;
  std::unique_ptr<Zor15App> app_;
};

}  // namespace zor15::testing
