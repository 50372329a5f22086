// What differs on Windows: names in UTF-16 that no ANSI code page holds,
// LOCALAPPDATA and the home folder from the environment, the executable's
// folder, and Windows error codes told in Japanese.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include "support/support.hpp"
#include "zor15/commands.hpp"
#include "zor15/errors.hpp"
#include "zor15/files.hpp"
#include "zor15/gui.hpp"
#include "zor15/store.hpp"
#include "zor15/text.hpp"

namespace zor15::testing {
namespace {
namespace fs = std::filesystem;

// Japanese, and a character outside the BMP that no code page holds.
constexpr const char* AWKWARD_NAME = "案件データ🗂️";

// Sets (or with nullopt removes) environment variables for one test and puts
// the old values back afterwards.
class ScopedEnvironment {
 public:
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) put(name, value);
  }
  void set(const std::wstring& name, std::optional<std::wstring> value) {
    if (!saved_.contains(name)) {
      const wchar_t* old = ::_wgetenv(name.c_str());
      saved_[name] = old ? std::optional<std::wstring>(old) : std::nullopt;
    }
    put(name, value);
  }

 private:
  static void put(const std::wstring& name, const std::optional<std::wstring>& value) {
    // An empty value removes the variable in the C library; "name=" below is
    // how an empty value is kept.
    ::_wputenv_s(name.c_str(), value ? value->c_str() : L"");
    if (value && value->empty()) ::SetEnvironmentVariableW(name.c_str(), L"");
  }
  std::map<std::wstring, std::optional<std::wstring>> saved_;
};

std::wstring wide(std::string_view utf8) {
  return text::wide_from_utf8(utf8);
}

// ---- Names -------------------------------------------------------------------

TEST(WindowsNames, PathTextIsUtf8BothWays) {
  for (const std::string name : {"plain", "案件", "🗂️ folder", "mixed 案件🗂️.json"}) {
    SCOPED_TRACE(name);
    const fs::path path = utf8_path(name);
    EXPECT_EQ(path.wstring(), wide(name));
    EXPECT_EQ(path_text(path), name);
    EXPECT_TRUE(text::is_valid_utf8(path_text(path)));
  }
}

TEST(WindowsNames, FilesUnderAnAwkwardNameAreReadAndStored) {
  TempDir dir;
  const fs::path folder = dir / utf8_path(AWKWARD_NAME);
  fs::create_directories(folder);
  write_file(folder / utf8_path("メモ🗒️.txt"), "中身");
  EXPECT_EQ(read_whole_file(folder / utf8_path("メモ🗒️.txt")), "中身");

  CaseStore store(folder, NOON_JST);
  store.add_case("名前の試験", "unit-01", NOON_JST);
  EXPECT_TRUE(fs::is_regular_file(folder / "zor15.sqlite3"));
  EXPECT_EQ(CaseStore(folder, NOON_JST).list_cases().size(), 1u);
}

TEST(WindowsNames, CommandFileNamesAppearInMessagesAsUtf8) {
  TempDir dir;
  const fs::path file = dir / utf8_path("指示🗂️.txt");
  write_file(file, "{}");
  try {
    load_and_validate(file);
    FAIL() << "a .txt file was accepted";
  } catch (const std::invalid_argument& refusal) {
    const std::string message = refusal.what();
    EXPECT_TRUE(text::is_valid_utf8(message)) << message;
  }
}

// Windows compares file names without regard to letter case, so does the
// check that a command file lies inside the allowed folder.
TEST(WindowsNames, AllowedFolderIsComparedWithoutLetterCase) {
  TempDir dir;
  fs::create_directories(dir / "Commands");
  fs::create_directories(dir / "Commands2");
  const std::string document =
      R"({"schema_version": "zor15-command-v1", "commands": [)"
      R"({"id": "CMD-001", "role": "main", "action": "add_case", "title": "一件目", "payload": {}}]})";
  write_file(dir / "Commands" / "batch.json", document);
  write_file(dir / "Commands2" / "batch.json", document);

  EXPECT_EQ(load_and_validate(dir / "Commands" / "batch.json", dir / "COMMANDS").commands.size(),
            1u);
  EXPECT_EQ(load_and_validate(dir / "commands" / "BATCH.JSON", dir / "Commands").commands.size(),
            1u);
  EXPECT_THROW(load_and_validate(dir / "Commands2" / "batch.json", dir / "commands"),
               std::invalid_argument);
}

// ---- Data folder and home ----------------------------------------------------

class WindowsEnvironment : public ::testing::Test {
 protected:
  ScopedEnvironment environment_;
};

TEST_F(WindowsEnvironment, DataFolderFollowsLocalAppDataOrTheProfile) {
  const std::wstring local = L"C:\\Users\\" + wide(AWKWARD_NAME) + L"\\AppData\\Local";
  const std::wstring profile = L"C:\\Users\\" + wide(AWKWARD_NAME);
  environment_.set(L"USERPROFILE", profile);

  environment_.set(L"LOCALAPPDATA", local);
  EXPECT_EQ(default_data_dir(), fs::path(local) / "ZOR15" / "data");

  environment_.set(L"LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(default_data_dir(), fs::path(profile) / ".zor15" / "data");
}

TEST_F(WindowsEnvironment, HomeComesFromTheProfileThenTheHomeDriveAndPath) {
  environment_.set(L"USERPROFILE", L"C:\\Users\\" + wide(AWKWARD_NAME));
  EXPECT_EQ(home_directory(), fs::path(L"C:\\Users\\" + wide(AWKWARD_NAME)));
  EXPECT_EQ(expand_user(L"~\\docs"), fs::path(L"C:\\Users\\" + wide(AWKWARD_NAME)) / L"docs");
  // Other users' folders are not looked up.
  EXPECT_EQ(home_directory(L"someone"), std::nullopt);

  environment_.set(L"USERPROFILE", std::nullopt);
  environment_.set(L"HOMEDRIVE", L"D:");
  environment_.set(L"HOMEPATH", L"\\home\\me");
  EXPECT_EQ(home_directory(), fs::path(L"D:\\home\\me"));

  environment_.set(L"HOMEDRIVE", std::nullopt);
  EXPECT_EQ(home_directory(), std::nullopt);
  EXPECT_THROW(expand_user(L"~"), fs::filesystem_error);
}

// The packaged build reads its role settings beside the executable.
TEST(WindowsExecutable, RoleSettingsLieBesideTheExecutable) {
  std::wstring buffer(32768, L'\0');
  buffer.resize(::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
  const fs::path folder = fs::canonical(fs::path(buffer)).parent_path();
  EXPECT_EQ(Zor15App::_default_role_settings_path(), folder / "role-settings.json");
}

TEST(WindowsStore, CaseIdsAreLowerCaseVersionFourUuids) {
  TempDir dir;
  CaseStore store(dir.path(), NOON_JST);
  const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string first = store.add_case("一件目", "unit-00", NOON_JST).case_id;
  const std::string second = store.add_case("二件目", "unit-00", NOON_JST).case_id;
  EXPECT_TRUE(std::regex_match(first, uuid4)) << first;
  EXPECT_TRUE(std::regex_match(second, uuid4)) << second;
  EXPECT_NE(first, second);
}

// ---- Error descriptions ------------------------------------------------------

struct CodeCase {
  unsigned long code;
  const char* reason;
};

TEST(WindowsErrors, CommonCodesHaveTheProgramsOwnWords) {
  const CodeCase cases[] = {
      {ERROR_FILE_NOT_FOUND, "ファイルまたはフォルダーが見つかりません"},
      {ERROR_PATH_NOT_FOUND, "ファイルまたはフォルダーが見つかりません"},
      {ERROR_ACCESS_DENIED, "アクセスが拒否されました"},
      {WSAEACCES, "アクセスが拒否されました"},
      {ERROR_SHARING_VIOLATION, "使用中です"},
      {ERROR_DISK_FULL, "ディスクの空き容量が足りません"},
      {ERROR_FILENAME_EXCED_RANGE, "パスが長すぎます"},
      {ERROR_ALREADY_EXISTS, "同じ名前のものが既にあります"},
  };
  for (const CodeCase& entry : cases) {
    SCOPED_TRACE(entry.code);
    EXPECT_EQ(describe_system_error(entry.code), entry.reason);
    EXPECT_EQ(describe(std::error_code(static_cast<int>(entry.code), std::system_category())),
              entry.reason);
  }
}

// Any other code: the system's Japanese text where it has one, else the code
// in a Japanese sentence; never the system's text in another language.
TEST(WindowsErrors, OtherCodesAreStillJapanese) {
  for (const unsigned long code : {1ul, 21ul, 0x2000FFFFul}) {  // invalid function, not ready, none
    SCOPED_TRACE(code);
    const std::string text = describe_system_error(code);
    EXPECT_TRUE(text::is_valid_utf8(text));
    const bool own =
        text == "Windows のエラーが発生しました（コード " + std::to_string(code) + "）";
    const bool japanese = std::any_of(text.begin(), text.end(), [](char c) {
      return static_cast<unsigned char>(c) >= 0xE3;  // kana and kanji start here in UTF-8
    });
    EXPECT_TRUE(own || japanese) << text;
  }
  EXPECT_EQ(describe_system_error(0x2000FFFFul),
            "Windows のエラーが発生しました（コード " + std::to_string(0x2000FFFFul) + "）");
}

TEST(WindowsErrors, FileSystemFailuresNameTheirPathInUtf8) {
  TempDir dir;
  const fs::path missing = dir / utf8_path(AWKWARD_NAME) / "nothing.json";
  std::error_code error;
  [[maybe_unused]] const auto size = fs::file_size(missing, error);
  ASSERT_TRUE(error);
  const std::string text = describe(fs::filesystem_error("file_size", missing, error));
  EXPECT_NE(text.find("ファイルまたはフォルダーが見つかりません"), std::string::npos) << text;
  EXPECT_NE(text.find(path_text(missing)), std::string::npos) << text;
}

}  // namespace
}  // namespace zor15::testing
