#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "support/support.hpp"
#include "zor15/commands.hpp"
#include "zor15/errors.hpp"
#include "zor15/files.hpp"
#include "zor15/store.hpp"

namespace {
namespace fs = std::filesystem;
using zor15::testing::TempDir;

TEST(Describe, CommonSystemReasonsAreJapanese) {
  const struct {
    int code;
    const char* reason;
  } cases[] = {
      {ENOENT, "ファイルまたはフォルダーが見つかりません"},
      {EACCES, "アクセスが拒否されました"},
      {ELOOP, "シンボリックリンクが循環しています"},
      {ENOTDIR, "パスの途中にフォルダーでないものがあります"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zor15::describe(std::make_error_code(static_cast<std::errc>(c.code))), c.reason);
  }
#ifndef _WIN32
  // Here the system's category holds errno values too. (On Windows it holds
  // Windows' own codes, which windows/test_windows_platform.cpp covers.)
  for (const auto& c : cases) {
    EXPECT_EQ(zor15::describe(std::error_code(c.code, std::system_category())), c.reason);
  }
  // A reason without a translation keeps the system's own words.
  const std::error_code rare(EXDEV, std::system_category());
  EXPECT_EQ(zor15::describe(rare), rare.message());
#endif
}

TEST(Describe, FileSystemFailureNamesItsPath) {
  const fs::filesystem_error error("x", "/nowhere/a.json",
                                   std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(zor15::describe(error), "アクセスが拒否されました（/nowhere/a.json）");
}

// A tilde naming a user the system does not know: the reason is the home
// folder, not a missing file, and it still counts as "nothing there".
TEST(Describe, HomeFolderThatCannotBeFoundIsToldAsSuch) {
  try {
    zor15::expand_user("~zor15-no-such-user/commands.json");
    FAIL() << "an unknown user's home folder was found";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(zor15::describe(error),
              "ホームフォルダーを特定できません（~zor15-no-such-user/commands.json）");
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
}

TEST(Describe, MissingCommandFileIsToldInJapanese) {
  TempDir dir;
  try {
    zor15::load_and_validate(dir / "missing.json");
    FAIL() << "a missing file was accepted";
  } catch (const zor15::CommandValidationError& error) {
    EXPECT_STREQ(error.what(),
                 "JSONファイルのパスを確認できません: ファイルまたはフォルダーが見つかりません");
  }
}

TEST(Describe, DatabaseFailureKeepsSqliteWordsInParentheses) {
  TempDir dir;
  zor15::testing::write_file(dir / "zor15.sqlite3", std::string(4096, 'x'));
  try {
    zor15::CaseStore(dir.path()).list_cases();
    FAIL() << "a file that is no database was read";
  } catch (const SQLite::Exception& error) {
    EXPECT_EQ(zor15::describe(error),
              std::string("データベースファイルではありません（") + error.what() + "）");
  }
}

}  // namespace
