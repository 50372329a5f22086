/*
 * Reads files through a descriptor that ReadOnlyFile opens and always closes, and converts paths
 * to and from UTF-8 text. Home folders come from the environment or, outside Windows, from the
 * password database; expand_user builds on home_directory and turns a failed lookup into a
 * filesystem_error whose code belongs to HomeFolderCategory. Each platform difference is settled
 * here by the _WIN32 branches, so callers see one interface.
 */
#include "zor15/files.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "zor15/text.hpp"
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace zor15 {
namespace fs = std::filesystem;

namespace {

// The platform's descriptor calls, so that the reading below is written once.
#ifdef _WIN32
int open_for_reading(const fs::path& path) {
  // Binary mode keeps Windows from rewriting line endings in the bytes read, and no-inherit keeps
  // the descriptor out of child processes.
  return ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
long read_some(int fd, char* buffer, unsigned size) {
  return ::_read(fd, buffer, size);
}
void close_file(int fd) {
  ::_close(fd);
}
#else
int open_for_reading(const fs::path& path) {
  // O_CLOEXEC keeps the descriptor from staying open in programs this process executes.
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}
long read_some(int fd, char* buffer, std::size_t size) {
  return ::read(fd, buffer, size);
}
void close_file(int fd) {
  ::close(fd);
}
#endif

// Owns one open file descriptor.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const fs::path& path) : fd_(open_for_reading(path)) {
    // The errno of the failed open becomes the thrown code, so callers can test it with
    // means_absent.
    if (fd_ < 0) throw std::system_error(errno, std::generic_category());
  }
  ~ReadOnlyFile() { close_file(fd_); }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The reason a tilde could not be expanded. It is a category of its own so that
// the Japanese reason reaches the user, where a "no such file" code would be
// told as a missing file; it still compares equal to that condition.
class HomeFolderCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "zor15.home"; }
  std::string message(int) const override { return "ホームフォルダーを特定できません"; }
  // An error_code of this category compares equal to no_such_file_or_directory, so means_absent
  // treats an unknown home folder as "nothing there", while message still gives the Japanese
  // reason.
  bool equivalent(int, const std::error_condition& condition) const noexcept override {
    return condition == std::errc::no_such_file_or_directory;
  }
};

std::error_code home_folder_unknown() {
  static const HomeFolderCategory category;
  // The value is ignored by message and equivalent; only the category matters.
  return {1, category};
}

}  // namespace

std::string path_text(const fs::path& path) {
  // The UTF-8 code units are copied byte for byte into a plain string.
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}

fs::path utf8_path(std::string_view utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

#ifdef _WIN32
std::optional<fs::path> environment_path(const char* name) {
  const wchar_t* value = ::_wgetenv(text::wide_from_utf8(name).c_str());
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return fs::path(value);
}
#else
std::optional<fs::path> environment_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
}
#endif

#ifdef _WIN32
bool same_file_name(const fs::path& a, const fs::path& b) {
  const std::wstring& left = a.native();
  const std::wstring& right = b.native();
  return ::CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                                static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}
#else
bool same_file_name(const fs::path& a, const fs::path& b) {
  return a == b;
}
#endif

#ifdef _WIN32
fs::path executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A result equal to the buffer size means the name was cut short; the loop then doubles the
    // buffer, for example from 260 to 520 characters, and asks again.
    if (length == 0) throw std::system_error(::GetLastError(), std::system_category());
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::canonical(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}
#else
fs::path executable_path() {
  return fs::canonical("/proc/self/exe");
}
#endif

std::string read_whole_file(const fs::path& path) {
  const ReadOnlyFile file(path);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const long count = read_some(file.fd(), buffer, sizeof buffer);
    // A read of 0 bytes is the end of the file; a failed read interrupted by a signal (EINTR) is
    // retried.
    if (count == 0) return bytes;
    if (count > 0) {
      bytes.append(buffer, static_cast<std::size_t>(count));
    } else if (errno != EINTR) {
      throw std::system_error(errno, std::generic_category());
    }
  }
}

bool means_absent(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
         error == std::errc::filename_too_long || error == std::errc::too_many_symbolic_link_levels;
}

#ifdef _WIN32
// Only the user's own folder: other users' home folders are not looked up.
std::optional<fs::path> home_directory(const fs::path::string_type& user) {
  // A named user ("~name") is never found here, so expand_user throws for it on Windows.
  if (!user.empty()) return std::nullopt;
  const wchar_t* profile = ::_wgetenv(L"USERPROFILE");
  if (profile != nullptr && *profile != L'\0') return fs::path(profile);
  const wchar_t* drive = ::_wgetenv(L"HOMEDRIVE");
  const wchar_t* folder = ::_wgetenv(L"HOMEPATH");
  // The fallback needs both variables; either one alone yields no home folder.
  if (drive == nullptr || folder == nullptr) return std::nullopt;
  return fs::path(std::wstring(drive) + folder);
}
#else
std::optional<fs::path> home_directory(const fs::path::string_type& user) {
  if (user.empty()) {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  }
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system sets no limit; 16384 bytes are used then.
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  const int error = user.empty()
                        ? ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)
                        : ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
  // Both a lookup error and a user with no entry mean the home folder is unknown.
  if (error != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  return fs::path(found->pw_dir);
}
#endif

fs::path expand_user(const fs::path& path) {
  const fs::path::string_type& text = path.native();
  if (text.empty()) return fs::current_path();
  if (text.front() != '~') return path;
  const fs::path::string_type separators{'/', fs::path::preferred_separator};
  // For "~bob/docs" the slash is at 4, so the user is substr(1, 3) = "bob" and the result is bob's
  // home / "docs"; for a lone "~" the user is empty, which means the current user.
  const std::size_t slash = text.find_first_of(separators);
  const bool alone = slash == fs::path::string_type::npos;
  const std::optional<fs::path> home = home_directory(text.substr(1, alone ? slash : slash - 1));
  if (!home) {
    throw fs::filesystem_error("ホームフォルダーを特定できません", path, home_folder_unknown());
  }
  if (alone) return *home;
  return *home / text.substr(slash + 1);
}

}  // namespace zor15
