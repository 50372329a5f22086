// The command line of the built program, seen from outside: the help, the usage
// errors, and that neither of them touches anything.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "zor15/files.hpp"
#include "zor15/main.hpp"
#include "zor15/safety.hpp"

namespace {
namespace fs = std::filesystem;
using zor15::testing::ProcessResult;
using zor15::testing::TempDir;

constexpr const char* USAGE_LINE =
    "usage: zor15 [-h] [--data-dir DATA_DIR] [--role-settings ROLE_SETTINGS] [--self-test]\n";

// Runs the program with its home, temporary folder and working directory in a
// fresh empty directory, and without a display, so that a run that got past
// the parser could not open a window.
struct Invocation {
  TempDir home{"zor15-cli-"};
  ProcessResult result;

  explicit Invocation(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {zor15::path_text(zor15::testing::zor15_binary())};
    argv.insert(argv.end(), args.begin(), args.end());
    zor15::testing::ProcessOptions options;
    const std::string folder = zor15::path_text(home.path());
    options.env = {
        {"HOME", folder}, {"USERPROFILE", folder},        {"TMPDIR", folder},       {"TMP", folder},
        {"TEMP", folder}, {"LOCALAPPDATA", std::nullopt}, {"DISPLAY", std::nullopt}};
    options.cwd = home.path();
    result = zor15::testing::run_process(argv, options);
  }
  bool left_nothing() const { return fs::is_empty(home.path()); }
};

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) text += "[" + arg + "]";
  return text;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    result.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return result;
}

TEST(CommandLine, HelpAndUsageErrorsEndTheRunBeforeAnythingHappens) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* names;  // usage errors: a text the error line must carry
  };
  const Case cases[] = {
      {{"--help"}, 0, nullptr},
      {{"-h"}, 0, nullptr},
      {{"--he"}, 0, nullptr},                                  // a unique prefix
      {{"--data-dir", "d", "--help", "--bogus"}, 0, nullptr},  // help ends the parse
      {{"--bogus"}, 2, "--bogus"},
      {{"-x"}, 2, "-x"},
      {{"extra"}, 2, "extra"},
      {{"--self-test", "extra"}, 2, "extra"},
      {{"--", "x"}, 2, "x"},
      {{"-"}, 2, "-"},
      {{"--data-dir"}, 2, "--data-dir"},
      {{"--role-settings"}, 2, "--role-settings"},
      {{"--self-test", "--d"}, 2, "--data-dir"},
      // A value that looks like an option is a missing value, not a path.
      {{"--data-dir", "--self-test"}, 2, "--data-dir"},
      {{"--self-test=1"}, 2, "--self-test"},
      {{"--self=", "--data-dir", "d"}, 2, "--self-test"},
      {{"--help=yes"}, 2, "--help"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const Invocation run(c.args);
    const auto& r = run.result;
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_TRUE(run.left_nothing());
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(r.out.starts_with(USAGE_LINE)) << r.out;
      for (const char* text : {"ZOR 1.5 offline desktop package", "show this help message and exit",
                               "Use an alternate data directory",
                               "Use an alternate data-only role display settings file",
                               "Run an offline persistence smoke test"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
      continue;
    }
    EXPECT_EQ(r.out, "");
    const auto err = lines(r.err);
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_EQ(err[0] + "\n", USAGE_LINE);
    EXPECT_TRUE(err[1].starts_with("zor15: ")) << err[1];
    EXPECT_NE(err[1].find(c.names), std::string::npos) << err[1];
  }
}

// The settings file is no business of the self-test: a missing one is no
// usage error. (What the self-test does is tested with the self-test.)
TEST(CommandLine, SelfTestAcceptsRoleSettingsThatDoNotExist) {
  const Invocation run({"--self", "--role-settings", "/nonexistent/role-settings.json"});
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_EQ(run.result.err, "");
  EXPECT_TRUE(run.left_nothing());
}

int call_main(std::vector<std::string> args) {
  args.insert(args.begin(), "zor15");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return zor15::main(static_cast<int>(args.size()), argv.data());
}

// Tests call main more than once in one process: each call parses its own
// arguments from the start, not from where the previous call stopped.
TEST(CommandLine, MainParsesAfreshOnEachCall) {
#ifndef _WIN32
  ::unsetenv("DISPLAY");  // should a call get past the parser, no window opens
#endif
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call_main({"--data-dir", "a", "--role-settings", "b", "--bogus"}), 2);
  EXPECT_EQ(call_main({"stray"}), 2);
  EXPECT_EQ(call_main({"--self-test=1"}), 2);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("--bogus"), std::string::npos) << err;
  EXPECT_NE(err.find("stray"), std::string::npos) << err;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(call_main({"--he"}), 0);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("usage: zor15"), std::string::npos);
  EXPECT_FALSE(zor15::network_guard_installed());
}

}  // namespace
