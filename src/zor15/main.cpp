#include "zor15/main.hpp"

#include <SQLiteCpp/Exception.h>
#include <getopt.h>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "zor15/text.hpp"
#endif

#include "zor15/errors.hpp"
#include "zor15/files.hpp"
#include "zor15/gui.hpp"
#include "zor15/safety.hpp"
#include "zor15/store.hpp"

namespace zor15 {
namespace {
namespace fs = std::filesystem;

// The usage line names the program by a fixed name, not argv[0], so that the
// output is the same however the program was started.
constexpr std::string_view PROGRAM = "zor15";
constexpr std::string_view DESCRIPTION = "ZOR 1.5 offline desktop package";

// Ids of the long options, above every character so that getopt's optopt
// tells them apart from an unknown short option.
enum OptionId : int { DATA_DIR = 256, ROLE_SETTINGS, SELF_TEST, HELP = 'h' };

struct OptionEntry {
  const char* name;
  int id;
  const char* metavar;  // nullptr: a flag without value
  const char* help;
};

// In the order of the usage line and the help.
constexpr OptionEntry OPTIONS[] = {
    {"data-dir", DATA_DIR, "DATA_DIR", "Use an alternate data directory"},
    {"role-settings", ROLE_SETTINGS, "ROLE_SETTINGS",
     "Use an alternate data-only role display settings file"},
    {"self-test", SELF_TEST, nullptr, "Run an offline persistence smoke test"},
};

constexpr option LONG_OPTIONS[] = {
    {"data-dir", required_argument, nullptr, DATA_DIR},
    {"role-settings", required_argument, nullptr, ROLE_SETTINGS},
    {"self-test", no_argument, nullptr, SELF_TEST},
    {"help", no_argument, nullptr, HELP},
    {nullptr, 0, nullptr, 0},
};
// "+": stop at the first positional argument instead of moving it to the end
// (any positional is an error anyway); ":": report a missing value as ':'.
constexpr const char* SHORT_OPTIONS = "+:h";

struct Options {
  std::optional<fs::path> data_dir;
  std::optional<fs::path> role_settings;
  bool self_test = false;
};

#ifdef _WIN32
// The program is a window program: started from a console, it has no standard
// streams of its own and writes to the console it was started from.
HANDLE parent_console() {
  static const HANDLE console = [] {
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return INVALID_HANDLE_VALUE;
    return ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  }();
  return console;
}

HANDLE output_handle(std::FILE* stream) {
  const HANDLE handle = ::GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) return handle;
  return parent_console();
}

// A console shows UTF-16 only through WriteConsoleW; a pipe or file gets the
// UTF-8 bytes as they are.
void write_text(std::FILE* stream, const std::string& text) {
  std::fflush(stream);
  const HANDLE handle = output_handle(stream);
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode)) {
    const std::wstring wide = text::wide_from_utf8(text);
    DWORD written = 0;
    ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  // The same bytes as everywhere: no carriage returns slipped in.
  ::_setmode(::_fileno(stream), _O_BINARY);
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

std::vector<std::string> system_arguments(int, char**) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (wide == nullptr) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(text::utf8_from_wide(wide[i]));
  ::LocalFree(wide);
  return arguments;
}
#else
void write_text(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

std::vector<std::string> system_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}
#endif

std::string invocation(const OptionEntry& entry) {
  std::string text = "--";
  text += entry.name;
  if (entry.metavar) text += std::string(" ") + entry.metavar;
  return text;
}

std::string usage_line() {
  std::string line = "usage: " + std::string(PROGRAM) + " [-h]";
  for (const auto& entry : OPTIONS) line += " [" + invocation(entry) + "]";
  return line + "\n";
}

// One option of the help: the invocation in a column of its own, the help text
// beside it, or on the next line when the invocation is too long.
std::string help_row(const std::string& left, std::string_view help) {
  constexpr std::size_t column = 24;
  std::string row = "  " + left;
  if (row.size() + 2 > column)
    row += "\n" + std::string(column, ' ');
  else
    row += std::string(column - row.size(), ' ');
  return row + std::string(help) + "\n";
}

std::string help_text() {
  std::string text = usage_line() + "\n" + std::string(DESCRIPTION) + "\n\noptions:\n";
  text += help_row("-h, --help", "show this help message and exit");
  for (const auto& entry : OPTIONS) text += help_row(invocation(entry), entry.help);
  return text;
}

int usage_error(const std::string& problem) {
  const std::string text = usage_line() + std::string(PROGRAM) + ": エラー: " + problem + "\n";
  write_text(stderr, text);
  return 2;
}

std::string option_name(int id) {
  for (const auto& entry : LONG_OPTIONS)
    if (entry.name && entry.val == id) return std::string("--") + entry.name;
  return "-" + std::string(1, static_cast<char>(id));
}

// The long options that "--prefix" (with or without "=value") could stand for.
std::string candidates(std::string_view argument) {
  const auto name = argument.substr(2, argument.find('=') - 2);
  std::string found;
  for (const auto& entry : LONG_OPTIONS) {
    if (!entry.name || !std::string_view(entry.name).starts_with(name)) continue;
    found += (found.empty() ? "--" : ", --") + std::string(entry.name);
  }
  return found;
}

// getopt leaves optind past the element it stumbled on, except inside a
// cluster of short options, where optopt names the character.
int unknown_option(char** argv) {
  if (optopt != 0) return usage_error("認識できないオプションです: -" + std::string(1, optopt));
  const std::string argument = argv[optind - 1];
  const std::string matches = argument.starts_with("--") ? candidates(argument) : "";
  if (matches.find(',') != std::string::npos)
    return usage_error("オプションが曖昧です: " + argument + "（候補: " + matches + "）");
  return usage_error("認識できないオプションです: " + argument);
}

// A path option's value as written; an empty value names the working directory.
fs::path path_value(const char* value) {
  if (*value == '\0') return fs::current_path();
  return utf8_path(value);
}

// Parses the command line into options. Returns the exit status when the
// parser ends the run (help: 0, usage error: 2), having done nothing else.
std::optional<int> parse_command_line(int argc, char** argv, Options& options) {
  optind = 0;  // glibc: start afresh, also when main runs again in one process
  opterr = 0;  // the messages are ours
  for (;;) {
    const int id = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, nullptr);
    if (id == -1) break;
    if (id == HELP) {
      write_text(stdout, help_text());
      return 0;
    }
    if (id == ':') return usage_error(option_name(optopt) + " には値が必要です");
    if (id == '?' && (optopt >= DATA_DIR || optopt == HELP))
      return usage_error(option_name(optopt) + " は値を取りません: " + argv[optind - 1]);
    if (id == '?') return unknown_option(argv);
    if (id == SELF_TEST) {
      options.self_test = true;
      continue;
    }
    // A value in the next argument that looks like an option means the value
    // was left out: "--data-dir --self-test" must not name a directory
    // "--self-test". Such a path can still be given as "--data-dir=-x".
    const bool separate = optarg == argv[optind - 1];
    if (separate && optarg[0] == '-' && optarg[1] != '\0')
      return usage_error(option_name(id) + " には値が必要です");
    (id == DATA_DIR ? options.data_dir : options.role_settings) = path_value(optarg);
  }
  if (optind < argc) {
    std::string rest;
    for (int i = optind; i < argc; ++i) rest += (rest.empty() ? "" : " ") + std::string(argv[i]);
    return usage_error("位置引数は受け付けません: " + rest);
  }
  return std::nullopt;
}

// A failure that ends the run, told in the same words the window would use.
int failed(const std::string& reason) {
  write_text(stderr, std::string(PROGRAM) + ": " + reason + "\n");
  return 1;
}

int run(const Options& options) {
  // Before either road reads the clock, touches a file or opens a window.
  install_network_guard();
  if (options.self_test) return self_test(options.data_dir);
  run_gui(options.data_dir, options.role_settings);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options options;
    if (const auto status = parse_command_line(argc, argv, options)) return *status;
    return run(options);
  } catch (const GuiStartupError&) {
    return 1;  // the window has told the user already
  } catch (const SQLite::Exception& error) {
    return failed(describe(error));
  } catch (const fs::filesystem_error& error) {
    return failed(describe(error));
  } catch (const std::exception& error) {
    return failed(error.what());
  } catch (...) {
    return failed("不明なエラーで終了しました。");
  }
}

int entry(int argc, char** argv) {
  std::vector<std::string> arguments = system_arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return main(static_cast<int>(arguments.size()), pointers.data());
}

}  // namespace zor15
