#include "zor15/errors.hpp"

#include <cerrno>
#include <optional>

#include "zor15/files.hpp"

#ifdef _WIN32
#include <windows.h>

#include "zor15/text.hpp"
#endif

namespace zor15 {
namespace {

const char* japanese_reason(int condition) {
  switch (condition) {
    case ENOENT:
      return "ファイルまたはフォルダーが見つかりません";
    case EACCES:
    case EPERM:
      return "アクセスが拒否されました";
    case ELOOP:
      return "シンボリックリンクが循環しています";
    case ENOTDIR:
      return "パスの途中にフォルダーでないものがあります";
    case ENAMETOOLONG:
      return "パスが長すぎます";
    case EISDIR:
      return "フォルダーです";
    case EEXIST:
      return "同じ名前のものが既にあります";
    case ENOSPC:
      return "ディスクの空き容量が足りません";
    case EROFS:
      return "読み取り専用の場所です";
    case EIO:
      return "読み書き中にエラーが発生しました";
    case EBUSY:
      return "使用中です";
    case EMFILE:
    case ENFILE:
      return "開いているファイルが多すぎます";
    default:
      return nullptr;
  }
}

#ifdef _WIN32
// Windows' codes for the reasons above, which the C++ library does not always
// map to the portable conditions.
const char* windows_reason(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return japanese_reason(ENOENT);
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case WSAEACCES:
      return japanese_reason(EACCES);
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return japanese_reason(ENAMETOOLONG);
    case ERROR_DIRECTORY:
      return japanese_reason(ENOTDIR);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return japanese_reason(EEXIST);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return japanese_reason(ENOSPC);
    case ERROR_WRITE_PROTECT:
      return japanese_reason(EROFS);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return japanese_reason(EBUSY);
    case ERROR_TOO_MANY_OPEN_FILES:
      return japanese_reason(EMFILE);
    case ERROR_CANT_RESOLVE_FILENAME:
      return japanese_reason(ELOOP);
    default:
      return nullptr;
  }
}

// The system's own description, asked for in Japanese only: a description in
// another language would put a foreign sentence into a Japanese message.
std::optional<std::string> japanese_system_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN),
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return std::nullopt;
  std::wstring text(buffer, length);
  ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
    text.pop_back();
  if (text.empty()) return std::nullopt;
  return text::utf8_from_wide(text);
}
#endif

}  // namespace

#ifdef _WIN32
std::string describe_system_error(unsigned long code) {
  if (const char* reason = windows_reason(code)) return reason;
  if (auto text = japanese_system_text(code)) return *text;
  return "Windows のエラーが発生しました（コード " + std::to_string(code) + "）";
}

namespace {
// Windows' own codes, in the system's category, are described here.
std::optional<std::string> system_reason(const std::error_code& error) {
  if (error.category() != std::system_category()) return std::nullopt;
  return describe_system_error(static_cast<unsigned long>(error.value()));
}
}  // namespace
#else
namespace {
// The system's category holds errno values here: the portable road handles them.
std::optional<std::string> system_reason(const std::error_code&) {
  return std::nullopt;
}
}  // namespace
#endif

std::string describe(const std::error_code& error) {
  if (auto reason = system_reason(error)) return *reason;
  // The portable condition, so Windows' own codes find their reason too.
  const std::error_condition condition = error.default_error_condition();
  if (condition.category() == std::generic_category()) {
    if (const char* reason = japanese_reason(condition.value())) return reason;
  }
  return error.message();
}

std::string describe(const std::filesystem::filesystem_error& error) {
  std::string text = describe(error.code());
  if (!error.path1().empty()) text += "（" + path_text(error.path1()) + "）";
  return text;
}

}  // namespace zor15
