#include "zor15/errors.hpp"

#include <cerrno>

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

}  // namespace

std::string describe(const std::error_code& error) {
  // The portable condition, so Windows' own codes find their reason too.
  const std::error_condition condition = error.default_error_condition();
  if (condition.category() == std::generic_category()) {
    if (const char* reason = japanese_reason(condition.value())) return reason;
  }
  return error.message();
}

std::string describe(const std::filesystem::filesystem_error& error) {
  std::string text = describe(error.code());
  if (!error.path1().empty()) text += "（" + error.path1().string() + "）";
  return text;
}

}  // namespace zor15
