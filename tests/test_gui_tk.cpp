// The thin layer over Tcl/Tk: text and paths crossing the boundary unchanged,
// commands run as lists, and the barrier around C++ handlers.
#include <gtest/gtest.h>
#include <tcl.h>

#include <stdexcept>
#include <string>

#include "test_gui_support.hpp"
#include "zor15/files.hpp"
#include "zor15/tk.hpp"

namespace zor15::testing {
namespace {

using namespace std::string_literals;

class TkLayer : public ::testing::Test {
 protected:
  Window window;
  Tcl_Interp* tcl() const { return window.tcl(); }
};

// Titles that a script string would have broken, NUL and a character beyond
// the BMP (both of which Tcl holds in a form of its own).
const std::string AWKWARD_TEXTS[] = {
    "a{b}[c]$d\\e\"f'g 😀", "[exit 3]", "}{", "nul\0inside"s, "𠮷野家 🍣 U+10FFFF:\U0010FFFF", "",
};

TEST_F(TkLayer, TextSurvivesVariablesListsAndWidgets) {
  window.eval({"ttk::treeview", ".tree", "-columns", "value"});
  for (const std::string& text : AWKWARD_TEXTS) {
    SCOPED_TRACE(text);
    tk::set_var(tcl(), "::value", text);
    EXPECT_EQ(tk::get_var(tcl(), "::value"), text);

    // As a word of a command, never parsed as script.
    EXPECT_EQ(window.eval({"set", "::value", text}), text);

    const std::string item =
        window.eval({".tree", "insert", "", "end", "-values", tk::list({tk::text(tcl(), text)})});
    EXPECT_EQ(window.list({".tree", "item", item, "-values"}), std::vector<std::string>{text});
  }
}

// Tcl counts characters in its own form; a text that skipped the encoding
// must still count as its characters, and its first one must be whole.
TEST_F(TkLayer, TextsCountAsTheirCharacters) {
  const std::tuple<std::string, const char*, const char*> texts[] = {
      {"受付", "2", "受"},
      {"案件 abc", "6", "案"},
      {"é\\u00e9", "7", "é"},
      {"2026-01-15T12:00:00+09:00", "25", "2"},
  };
  for (const auto& [text, length, first] : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(window.eval({"string", "length", text}), length);
    EXPECT_EQ(window.eval({"string", "index", text, 0}), first);
  }
}

TEST_F(TkLayer, PathsKeepTheirBytes) {
  const fs::path path = zor15::utf8_path("/tmp/案件 {x} [y]/コマンド.json");
  EXPECT_EQ(tk::to_path(tk::path(path).get()), path);
  EXPECT_EQ(window.eval({"file", "tail", tk::path(path)}), "コマンド.json");
}

TEST_F(TkLayer, AFailingCommandThrowsItsMessage) {
  try {
    window.eval({"error", "失敗しました"});
    FAIL() << "no TclError";
  } catch (const tk::TclError& failure) {
    EXPECT_STREQ(failure.what(), "失敗しました");
  }
  EXPECT_THROW(tk::get_var(tcl(), "::never_set"), tk::TclError);
}

TEST_F(TkLayer, HandlersRunAndTheirFailuresStayBehindTheBarrier) {
  int calls = 0;
  std::string failure;
  tk::Command command(tcl(), "::handler", [&] {
    ++calls;
    if (!failure.empty()) throw std::logic_error(failure);
  });

  window.eval({"::handler"});
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(window.boxes().empty());

  // A failure reaches Tcl as success, told in an error box; the next call works.
  failure = "壊れました";
  EXPECT_NO_THROW(window.eval({"::handler"}));
  EXPECT_EQ(window.boxes(),
            Boxes{box("error", "エラー", "予期しないエラーが発生しました: 壊れました")});
  failure.clear();
  window.eval({"::handler"});
  EXPECT_EQ(calls, 3);
}

TEST_F(TkLayer, AHandlerThrowingAnythingIsCaught) {
  tk::Command command(tcl(), "::thrower", [] { throw 42; });
  EXPECT_NO_THROW(window.eval({"::thrower"}));
  EXPECT_EQ(window.boxes(), Boxes{box("error", "エラー", "予期しないエラーが発生しました。")});
}

TEST_F(TkLayer, ACommandGoesWithItsOwner) {
  {
    tk::Command command(tcl(), "::short_lived", [] {});
    EXPECT_EQ(window.eval({"info", "commands", "::short_lived"}), "::short_lived");
  }
  EXPECT_EQ(window.eval({"info", "commands", "::short_lived"}), "");

  // Deleted by Tcl first: the owner then has nothing left to delete.
  auto command = std::make_unique<tk::Command>(tcl(), "::renamed", [] {});
  window.eval({"rename", "::renamed", ""});
  EXPECT_NO_THROW(command.reset());
}

TEST_F(TkLayer, MessageBoxesGoOverTheRootWithOneButton) {
  tk::message_box(tcl(), tk::Icon::warning, "題", "本文\n二行目");
  EXPECT_EQ(window.boxes(), Boxes{box("warning", "題", "本文\n二行目")});
}

}  // namespace
}  // namespace zor15::testing
