/*
 * Tests zor15::load_and_validate against real files in a fresh tree that the fixture builds under
 * a TempDir for each test. The tree holds valid documents under good and bad names, folders, and,
 * where the system allows, symbolic links and a named pipe. outcome() reduces every result to one
 * string: a refusal message, ACCEPTED for VALID_BATCH, or a marker for any other batch. The cases
 * cover the reading rules (size, encoding, syntax, repeated keys), the order in which the path
 * rules refuse, and how relative, empty and tilde paths resolve.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "zor15/commands.hpp"

namespace {
using zor15::testing::repeat;
namespace fs = std::filesystem;
using zor15::CommandBatch;
using zor15::CommandValidationError;
using zor15::testing::TempDir;
using zor15::testing::write_file;

// Expected messages are compared whole, except READ and UNRESOLVED, which outcome() cuts to these
// fixed starts.
const std::string LINK = "シンボリックリンクは読み込めません。";
const std::string UNRESOLVED = "JSONファイルのパスを確認できません: ";
const std::string OUTSIDE = "許可されたフォルダー外のファイルは読み込めません。";
const std::string EXTENSION = "拡張子 .json の通常ファイルのみ読み込めます。";
const std::string KIND = "通常のJSONファイルを指定してください。";
const std::string SIZE = "JSONファイルは1MiB以下にしてください。";
const std::string READ = "JSONを読み込めません: ";
const std::string ACCEPTED = "(accepted)";

// A document with one command whose title is written as given (JSON text).
std::string document_with_title(const std::string& title_json) {
  // title_json is pasted in without quotes, so callers write the JSON quotes themselves; this lets
  // a case use a number, escapes or a raw control byte as the title.
  return R"({"schema_version": "zor15-command-v1", "commands": [{"id": "cmd-001", "role": "main", )"
         R"("title": )" +
         title_json + R"(, "action": "add_case", "payload": {}}]})";
}

const std::string VALID = document_with_title(R"("見積書を送る")");
// The batch that VALID must validate to; a command's fields are given as id, role, action, title.
const CommandBatch VALID_BATCH{"zor15-command-v1",
                               {{"cmd-001", "main", "add_case", "見積書を送る"}}};

// The message of the refusal, ACCEPTED for the expected batch. A read failure
// or an unresolved path is reported by its fixed start when a description follows.
std::string outcome(const fs::path& path, const std::optional<fs::path>& root = std::nullopt) {
  // Only CommandValidationError becomes text; any other exception leaves outcome() and fails the
  // test, or is caught by EXPECT_THROW in the tilde test.
  try {
    const CommandBatch batch = zor15::load_and_validate(path, root);
    // A batch that was accepted but differs from VALID_BATCH gets a marker that no case expects,
    // so a wrong acceptance still fails.
    return batch == VALID_BATCH ? ACCEPTED : "(another batch)";
  } catch (const CommandValidationError& error) {
    const std::string message = error.what();
    // The description after READ or UNRESOLVED is not pinned by the tests, so only the fixed start
    // is kept for comparison.
    for (const std::string& start : {READ, UNRESOLVED}) {
      if (message.starts_with(start) && message.size() > start.size()) return start;
    }
    return message;
  }
}

// A tree of command files and other entries, made fresh for each test.
class CommandFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data());
    fs::create_directories(dir / "data2");
    write_file(data() / "valid.json", VALID);
    // These three hold valid content, so only their names decide whether the extension rule
    // refuses them.
    write_file(data() / "upper.JSON", VALID);
    write_file(data() / ".json", VALID);
    write_file(data() / "x.json.txt", VALID);
    write_file(dir / "data2" / "valid.json", VALID);
    // folder.json passes the extension rule and can only be refused as the wrong kind; plain has
    // no extension at all.
    fs::create_directory(data() / "folder.json");
    fs::create_directory(data() / "plain");
    // Links and a named pipe where the system lets the test make them (not on
    // Wine, nor on Windows without the privilege); the cases that need them
    // are left out elsewhere.
    std::error_code error;
    // Only this first link is made with an error_code, and its result decides links_; the later
    // links use the throwing overloads, so a failure there ends SetUp with an exception.
    fs::create_symlink(data() / "valid.json", data() / "link.json", error);
    links_ = !error;
    if (links_) {
      fs::create_symlink(data() / "missing.json", data() / "dangling.json");
      fs::create_directory_symlink(data(), dir / "linked");
      // loop is a link to itself, so no path through it resolves.
      fs::create_directory_symlink(dir / "loop", dir / "loop");
    }
    // Runs on every system; on Windows it is an empty stub.
    make_fifo(data() / "fifo.json");
  }

#ifdef _WIN32
  void make_fifo(const fs::path&) {}
#else
  void make_fifo(const fs::path& path) {
    // ASSERT_EQ returns only from make_fifo, but the test is still marked failed.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  }
#endif

  // Whether a case needs the links or the pipe, and they could not be made.
  bool unavailable(const std::string& name) const {
    // Cases are matched by name, so these strings must equal the case names in
    // AppliesTheFileRulesInOrder exactly; a name that differs would run even when the links are
    // missing.
    static const std::vector<std::string> needing = {"link to a valid file",
                                                     "dangling link",
                                                     "through a linked folder",
                                                     "through a loop of links",
                                                     "root reached through a link",
                                                     "links are tested before the root",
                                                     "named pipe"};
#ifdef _WIN32
    const bool fifo = false;
#else
    const bool fifo = true;
#endif
    // The pipe depends only on the platform, because make_fifo either succeeds or fails the test,
    // so it is checked apart from links_.
    if (name == "named pipe") return !fifo;
    return !links_ && std::find(needing.begin(), needing.end(), name) != needing.end();
  }

  bool links_ = false;

  fs::path data() const {
    return dir / "data";
  }

  TempDir dir;
};

struct FileCase {
  const char* name;
  std::string file;  // written under data/ unless empty
  std::string content;
  std::string expected;
};

TEST_F(CommandFiles, ReadsTheFileUnderTheReaderRules) {
  // Trailing spaces keep the document valid, so padding VALID to MAX_FILE_BYTES puts the first
  // case exactly on the limit and the next one byte over it.
  const std::string padded = VALID + repeat(" ", zor15::MAX_FILE_BYTES - VALID.size());
  // The expected text shows which stage refuses. READ is for text the parser rejects, including a
  // syntax error that follows a repeated name. The duplicate-key message covers names that are
  // equal after unescaping, at any depth. A validation message means the text parsed, as NaN does
  // before it is refused as a schema.
  const std::vector<FileCase> cases = {
      {"exactly 1 MiB", "full.json", padded, ACCEPTED},
      {"one byte more", "over.json", padded + "\n", SIZE},
      {"byte-order mark", "bom.json", "\xef\xbb\xbf" + VALID, READ},
      {"UTF-16", "utf16.json", std::string("{\0}\0", 4), READ},
      {"stray byte", "stray.json", document_with_title("\"見積\x82\""), READ},
      {"two documents", "two.json", VALID + VALID, READ},
      {"empty file", "empty.json", "", READ},
      {"repeated name", "dup.json",
       R"({"schema_version": "zor15-command-v1", "schema_version": "x", "commands": []})",
       "JSON内でキーが重複しています: schema_version"},
      {"repeated name written with an escape", "escaped-dup.json",
       R"({"commands": 1, "c\u006fmmands": 2})", "JSON内でキーが重複しています: commands"},
      {"repeated name inside a repeated name", "nested-dup.json",
       R"({"commands": [{"payload": {"k": 1, "k": 2}}], "commands": []})",
       "JSON内でキーが重複しています: k"},
      {"repeated name after a syntax error", "syntax-first.json", R"({"a": 1, "a": 2,})", READ},
      {"NaN as schema", "nan.json", R"({"schema_version": NaN, "commands": []})",
       "schema_version は zor15-command-v1 のみ許可します。"},
      {"raw line feed in a title", "raw-lf.json", document_with_title("\"見積\n書\""), READ},
      {"escaped line feed in a title", "escaped-lf.json", document_with_title(R"("見積\n書")"),
       "commands[0].title に制御文字は使えません。"},
      {"escaped title equal to the plain one", "escapes.json",
       document_with_title(R"(" \u898b\u7a4d\u66f8\u3092\u9001\u308b ")"), ACCEPTED},
      {"deep nesting", "deep.json", repeat("[", 100000), READ},
      {"array document", "array.json", "[]", "最上位はJSONオブジェクトである必要があります。"},
      {"invalid document", "invalid.json", document_with_title("1"),
       "commands[0].title は1〜200文字の文字列にしてください。"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes into the shared tree, so the file names must differ from case to case.
    write_file(data() / c.file, c.content);
    EXPECT_EQ(outcome(data() / c.file), c.expected);
  }
}

struct PathCase {
  const char* name;
  fs::path path;
  std::optional<fs::path> root;
  std::string expected;
};

TEST_F(CommandFiles, AppliesTheFileRulesInOrder) {
  // Stacked faults show the order of refusals. A link at the final name is refused first, even
  // outside the root. Next comes a root that does not contain the file, then the extension, then
  // the kind. Links in folders above the file are followed. A root that is missing, reached
  // through a link, equal to the file or written with a trailing separator is each checked here.
  const std::vector<PathCase> cases = {
      {"plain file", data() / "valid.json", {}, ACCEPTED},
      {"link to a valid file", data() / "link.json", {}, LINK},
      {"dangling link", data() / "dangling.json", {}, LINK},
      {"through a linked folder", dir / "linked" / "valid.json", {}, ACCEPTED},
      {"missing file", data() / "missing.json", {}, UNRESOLVED},
      {"below a file", data() / "valid.json" / "x.json", {}, UNRESOLVED},
      {"through a loop of links", dir / "loop" / "x.json", {}, UNRESOLVED},
      {"folder named x.json", data() / "folder.json", {}, KIND},
      {"plain folder", data() / "plain", {}, EXTENSION},
      {"named pipe", data() / "fifo.json", {}, KIND},
      {"upper-case extension", data() / "upper.JSON", {}, ACCEPTED},
      {"nothing before the dot", data() / ".json", {}, EXTENSION},
      {"further extension", data() / "x.json.txt", {}, EXTENSION},
      {"dot segments", data() / "plain" / ".." / "valid.json", {}, ACCEPTED},
      // the allowed folder
      {"inside the root", data() / "valid.json", data(), ACCEPTED},
      {"root with a trailing separator", data() / "valid.json", data() / "", ACCEPTED},
      {"root equal to the file", data() / "valid.json", data() / "valid.json", ACCEPTED},
      {"root reached through a link", data() / "valid.json", dir / "linked", ACCEPTED},
      {"sibling folder", dir / "data2" / "valid.json", data(), OUTSIDE},
      {"outside before the extension", data() / "x.json.txt", dir / "data2", OUTSIDE},
      {"outside before the kind", data() / "folder.json", dir / "data2", OUTSIDE},
      {"missing root", data() / "valid.json", data() / "missing", OUTSIDE},
      {"missing root above the file", data() / "valid.json", dir / "missing" / ".." / "data",
       ACCEPTED},
      {"links are tested before the root", data() / "link.json", dir / "data2", LINK},
  };
  for (const PathCase& c : cases) {
    // A case whose link or pipe is missing is passed over without any trace or skip mark.
    if (unavailable(c.name)) continue;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.path, c.root), c.expected);
  }
}

// Changes the working directory for one test and goes back at its end.
class WorkingDirectory {
 public:
  // previous_ is read before the change so the destructor can go back to it; copying is deleted so
  // that only one object restores the directory.
  explicit WorkingDirectory(const fs::path& path) : previous_(fs::current_path()) {
    fs::current_path(path);
  }
  ~WorkingDirectory() { fs::current_path(previous_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  fs::path previous_;
};

TEST_F(CommandFiles, ResolvesRelativeAndEmptyPathsAgainstTheWorkingDirectory) {
  {
    // The relative path, the root "." and the empty path all resolve from the working directory.
    // "../data2" leaves the root, and the empty path names the directory itself, refused here by
    // extension.
    const WorkingDirectory cwd(data());
    EXPECT_EQ(outcome("valid.json"), ACCEPTED);
    EXPECT_EQ(outcome("valid.json", "."), ACCEPTED);
    EXPECT_EQ(outcome("../data2/valid.json", "."), OUTSIDE);
    EXPECT_EQ(outcome(""), EXTENSION);
  }
  // The first WorkingDirectory was destroyed at the closing brace above, so this one saves and
  // restores the original directory.
  const WorkingDirectory cwd(data() / "folder.json");
  EXPECT_EQ(outcome(""), KIND);
}

// (Windows takes the home folder from the profile, and looks up no other
// user's: windows/test_windows_platform.cpp.)
#ifndef _WIN32
TEST_F(CommandFiles, ExpandsALeadingTilde) {
  // setenv changes HOME for the rest of the process, not only for this test; the third argument 1
  // replaces an existing value.
  ASSERT_EQ(::setenv("HOME", data().c_str(), 1), 0);
  EXPECT_EQ(outcome("~/valid.json"), ACCEPTED);
  EXPECT_EQ(outcome(dir / "data2" / "valid.json", "~"), OUTSIDE);
  // "~" alone is the data folder itself, refused by extension because its name has none.
  EXPECT_EQ(outcome("~"), EXTENSION);
  // "~user" is that user's home folder, whatever HOME says.
  const passwd* root_user = ::getpwuid(0);
  ASSERT_NE(root_user, nullptr);
  // root's home folder is refused by kind only if its name ends in .json, and otherwise by
  // extension.
  EXPECT_EQ(outcome("~root"),
            fs::path(root_user->pw_dir).filename().string().ends_with(".json") ? KIND : EXTENSION);
  // A tilde in the middle of a name is an ordinary character.
  write_file(data() / "a~b.json", VALID);
  EXPECT_EQ(outcome(data() / "a~b.json"), ACCEPTED);
  // A user who does not exist has no home folder: a file-system failure, not a refusal.
  EXPECT_THROW(zor15::load_and_validate("~no-such-user-zor15/x.json"), fs::filesystem_error);
}
#endif

}  // namespace
