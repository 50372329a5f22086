// The Windows side of the test helpers: temporary folders and child processes
// through the UTF-16 calls, so that names outside the ANSI code page work.
#include <windows.h>

#include <map>
#include <random>
#include <stdexcept>
#include <thread>

#include "support/support.hpp"
#include "zor15/text.hpp"

namespace zor15::testing {
namespace fs = std::filesystem;
using zor15::text::utf8_from_wide;
using zor15::text::wide_from_utf8;

TempDir::TempDir(const std::string& prefix) {
  std::random_device random;
  // Each attempt picks a new random suffix; create_directory gives false when the name already
  // exists, so a name taken by someone else is never reused.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / wide_from_utf8(prefix + std::to_string(random()));
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be made");
}

namespace {

// One argument quoted the way CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& argument) {
  // Plain arguments go through as they are; an empty argument becomes "" so that it still counts
  // as an argument.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return argument;
  std::wstring result = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote: a\"b becomes
    // "a\\\"b".
    if (c == L'"')
      result.append(backslashes * 2 + 1, L'\\');
    else
      result.append(backslashes, L'\\');
    backslashes = 0;
    result += c;
  }
  result.append(backslashes * 2, L'\\');
  return result + L"\"";
}

// The environment block: the parent's, changed as the options say, sorted.
std::wstring environment_block(const ProcessOptions& options) {
  std::map<std::wstring, std::wstring, std::less<>> vars;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
    const std::wstring text(entry);
    // The search starts at index 1 because those names begin with '='.
    const std::size_t eq = text.find(L'=', 1);  // "=C:=C:\..." entries start with '='
    if (eq != std::wstring::npos) vars[text.substr(0, eq)] = text.substr(eq + 1);
  }
  ::FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : options.env) {
    if (value)
      vars[wide_from_utf8(name)] = wide_from_utf8(*value);
    else
      vars.erase(wide_from_utf8(name));
  }
  std::wstring result;
  for (const auto& [name, value] : vars) result += name + L"=" + value + L'\0';
  // Each entry ends with its own NUL and the block ends with one more.
  return result + L'\0';
}

struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

// A pipe whose child end (reading or writing) is inherited.
Pipe inheritable_pipe(bool child_reads) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
  Pipe pipe;
  if (!::CreatePipe(&pipe.read, &pipe.write, &attributes, 0))
    throw std::runtime_error("CreatePipe failed");
  ::SetHandleInformation(child_reads ? pipe.write : pipe.read, HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

std::string drain(HANDLE handle) {
  std::string bytes;
  char buffer[4096];
  DWORD count = 0;
  // After the child and its inherited handles close the write end, ReadFile fails with a broken
  // pipe or reads zero bytes, and that ends the loop.
  while (::ReadFile(handle, buffer, sizeof buffer, &count, nullptr) && count > 0)
    bytes.append(buffer, count);
  return bytes;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  std::wstring command_line;
  for (const std::string& argument : argv)
    command_line += (command_line.empty() ? L"" : L" ") + quoted(wide_from_utf8(argument));
  const Pipe in = inheritable_pipe(true);
  const Pipe out = inheritable_pipe(false);
  const Pipe err = inheritable_pipe(false);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.read;
  startup.hStdOutput = out.write;
  startup.hStdError = err.write;
  PROCESS_INFORMATION process{};
  std::wstring environment = environment_block(options);
  const std::wstring cwd = options.cwd ? options.cwd->wstring() : std::wstring();
  // Handle inheritance is on so the child gets the pipe ends named in startup, and
  // CREATE_UNICODE_ENVIRONMENT is set because the block is made of UTF-16 strings.
  const BOOL started =
      ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                       cwd.empty() ? nullptr : cwd.c_str(), &startup, &process);
  ::CloseHandle(in.read);
  ::CloseHandle(out.write);
  ::CloseHandle(err.write);
  if (!started) {
    ::CloseHandle(in.write);
    ::CloseHandle(out.read);
    ::CloseHandle(err.read);
    throw std::runtime_error("CreateProcessW failed for " + argv.front());
  }
  ProcessResult result;
  // stderr is drained on its own thread while this thread reads stdout, so the child cannot block
  // on a full pipe that nobody reads.
  std::thread error_reader([&] { result.err = drain(err.read); });
  if (!options.input.empty()) {
    DWORD written = 0;
    ::WriteFile(in.write, options.input.data(), static_cast<DWORD>(options.input.size()), &written,
                nullptr);
  }
  ::CloseHandle(in.write);
  // drain returns once the child has closed its write end.
  result.out = drain(out.read);
  error_reader.join();
  ::CloseHandle(out.read);
  ::CloseHandle(err.read);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  // This is the child's exit code as Windows reports it.
  result.status = static_cast<int>(status);
  return result;
}

std::map<std::string, std::string> fake_clock(const std::string&) {
  // Throws so that a test which calls it without first checking clock_can_be_faked fails right
  // away.
  throw std::logic_error("the clock cannot be faked on Windows; check clock_can_be_faked()");
}

// No superuser whose rights would override the permissions here.
PermissionsBind::PermissionsBind() = default;
PermissionsBind::~PermissionsBind() = default;

bool clock_can_be_faked() {
  return false;
}

}  // namespace zor15::testing
