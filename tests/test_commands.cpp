/*
 * Tests zor15::validate_document and zor15::preview_text on documents built as json values rather
 * than text. Helpers start from one valid command and document and replace, add or remove single
 * members. Each case therefore breaks one rule, or stacks several to show which one is reported
 * first. refusal() turns a CommandValidationError into its message and an acceptance into a
 * marker, so each refusal case is a string comparison. The acceptance tests compare whole
 * CommandBatch values, which also shows title trimming and document order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.hpp"
#include "zor15/commands.hpp"

namespace {
using zor15::CommandBatch;
using zor15::CommandValidationError;
using zor15::ValidatedCommand;
using zor15::testing::repeat;
namespace json = zor15::json;

// ---- building documents ------------------------------------------------------

json::Object command(const std::string& id = "cmd-001") {
  // json::Object is handled as a sequence of name-value pairs (emplace_back, erase_if), so this
  // member order is kept, and a case can supply another order.
  return {{"id", id},
          {"role", "main"},
          {"title", "見積書を送る"},
          {"action", "add_case"},
          {"payload", json::Object{}}};
}

// The object with the member set to value (appended when it is not there).
json::Object with(json::Object object, const std::string& name, json::Value value) {
  // The value is replaced in place, so the member keeps its position, and only the first member
  // with that name changes; a new name goes to the end, which fixes the order in the name-list
  // cases.
  for (auto& member : object) {
    if (member.first == name) {
      member.second = std::move(value);
      return object;
    }
  }
  object.emplace_back(name, std::move(value));
  return object;
}

json::Object without(json::Object object, const std::string& name) {
  // Removes every member with that name, not only the first.
  std::erase_if(object, [&](const json::Member& member) { return member.first == name; });
  return object;
}

json::Object document_members(json::Array commands) {
  return {{"schema_version", "zor15-command-v1"}, {"commands", std::move(commands)}};
}

json::Value document(json::Array commands) {
  return document_members(std::move(commands));
}

json::Value document_of_title(const std::string& title) {
  return document({with(command(), "title", title)});
}

// The ids run cmd-0, cmd-1 and so on, each distinct and valid, so 100 commands pass and 101 break
// only the count limit.
json::Array many_commands(std::size_t count) {
  json::Array commands;
  for (std::size_t i = 0; i < count; ++i) commands.push_back(command("cmd-" + std::to_string(i)));
  return commands;
}

// The message of the refusal, or a marker when the document is accepted. Any
// other exception fails the test.
std::string refusal(const json::Value& document) {
  try {
    // The returned batch is dropped; only whether and how the call throws matters here.
    zor15::validate_document(document);
  } catch (const CommandValidationError& error) {
    return error.what();
  }
  return "(accepted)";
}

// The command messages are for index 0; cases at a later index spell their text out in full.
const std::string TOP_KIND = "最上位はJSONオブジェクトである必要があります。";
const std::string SCHEMA = "schema_version は zor15-command-v1 のみ許可します。";
const std::string COMMANDS_KIND = "commands は1件以上の配列である必要があります。";
const std::string LIMIT = "1回に取り込める上限は100件です。";
const std::string ID = "commands[0].id は3〜64文字の英数字・_・-のみ許可します。";
const std::string ROLE = "commands[0].role は登録済み14役から選んでください。";
const std::string ACTION = "commands[0].action は add_case のみ許可します。";
const std::string TITLE = "commands[0].title は1〜200文字の文字列にしてください。";
const std::string CONTROL = "commands[0].title に制御文字は使えません。";
const std::string PAYLOAD = "commands[0].payload は空のオブジェクトのみ許可します。";

struct RefusalCase {
  const char* name;
  json::Value document;
  std::string message;
};

// Stacked faults show the order of checks. The top level must be an object; then its set of member
// names is checked, then schema_version, then that commands is a non-empty array, then the count.
// Each command is then checked in document order for its kind, its names, its id and any repeat of
// it, its role, its action, its title and its payload. A repeated id is reported at the later
// command, before that command's role.
TEST(ValidateDocument, RefusesWithTheMessageOfTheFirstBrokenRule) {
  // Name lists give the missing names, then the extra ones, each sorted by byte value: "X" before
  // "x", "id2" before "idx", and the empty name first. Ids take 3 to 64 ASCII letters, digits, _
  // or -, starting with a letter or digit. A title that is only spaces, line feeds or U+001C to
  // U+001F is refused as blank. Its length counts the code points as given, so spaces around 200
  // make it too long. Length wins over a control character.
  const std::vector<RefusalCase> cases = {
      // the top level
      {"top level array", json::Array{}, TOP_KIND},
      {"top level string", "zor15-command-v1", TOP_KIND},
      {"top level null", nullptr, TOP_KIND},
      {"extra top-level member", with(document_members({command()}), "comment", "memo"),
       "最上位 の項目が不正です（未許可=comment）。"},
      {"empty top level", json::Object{},
       "最上位 の項目が不正です（不足=commands,schema_version）。"},
      {"members before values",
       with(without(document_members({}), "commands"), "schema_version", 1.0),
       "最上位 の項目が不正です（不足=commands）。"},
      {"schema close to the right one",
       with(document_members({command()}), "schema_version", "zor15-command-v1 "), SCHEMA},
      {"schema in capitals",
       with(document_members({command()}), "schema_version", "ZOR15-COMMAND-V1"), SCHEMA},
      {"null schema", with(document_members({command()}), "schema_version", nullptr), SCHEMA},
      {"numeric schema", with(document_members({command()}), "schema_version", 1.0), SCHEMA},
      {"schema before commands", with(document_members({}), "schema_version", "v2"), SCHEMA},
      {"no commands", document({}), COMMANDS_KIND},
      {"commands as object", with(document_members({}), "commands", json::Object(command())),
       COMMANDS_KIND},
      {"commands as null", with(document_members({}), "commands", nullptr), COMMANDS_KIND},
      {"101 commands", document(many_commands(101)), LIMIT},
      {"101 commands, the first broken",
       [] {
         json::Array commands = many_commands(101);
         // Replacing the first command with a number shows that the count is checked before the
         // shape of any command.
         commands.front() = 42.0;
         return document(commands);
       }(),
       LIMIT},
      // the shape of a command
      {"command as number", document({42.0}),
       "commands[0] はJSONオブジェクトである必要があります。"},
      {"second command as array", document({command("cmd-1"), json::Array{}}),
       "commands[1] はJSONオブジェクトである必要があります。"},
      {"capitalised member name",
       document({with(without(command(), "action"), "Action", "add_case")}),
       "commands[0] の項目が不正です（不足=action / 未許可=Action）。"},
      {"members before values", document({with(without(command(), "payload"), "id", "x")}),
       "commands[0] の項目が不正です（不足=payload）。"},
      {"absent and extra names sorted",
       document({with(with(without(without(command(), "title"), "id"), "x", 1.0), "X", 1.0)}),
       "commands[0] の項目が不正です（不足=id,title / 未許可=X,x）。"},
      {"prefix sorts first", document({with(with(command(), "idx", 1.0), "id2", 1.0)}),
       "commands[0] の項目が不正です（未許可=id2,idx）。"},
      {"empty name keeps its place", document({with(with(command(), "", 1.0), "a", 1.0)}),
       "commands[0] の項目が不正です（未許可=,a）。"},
      // id
      {"id of 2 characters", document({command("ab")}), ID},
      {"id of 65 characters", document({command(repeat("a", 65))}), ID},
      {"id beginning with _", document({command("_abc")}), ID},
      {"id beginning with -", document({command("-abc")}), ID},
      {"id with a trailing line break", document({command("abc\n")}), ID},
      {"id with a space", document({command("ab c")}), ID},
      {"id with an accented letter", document({command("abé")}), ID},
      {"id with a full-width letter", document({command("ａbc")}), ID},
      {"empty id", document({command("")}), ID},
      {"numeric id", document({with(command(), "id", 123.0)}), ID},
      {"repeated id, reported before its bad role",
       document({command("cmd-1"), command("cmd-2"), with(command("cmd-1"), "role", "nobody")}),
       "同じファイル内でIDが重複しています: cmd-1"},
      {"bad id at a later index", document({command("cmd-1"), command("x")}),
       "commands[1].id は3〜64文字の英数字・_・-のみ許可します。"},
      // role and action
      {"role in another case", document({with(command(), "role", "Main")}), ROLE},
      {"unknown role", document({with(command(), "role", "unit-09")}), ROLE},
      {"role as number", document({with(command(), "role", 0.0)}), ROLE},
      {"action in another case", document({with(command(), "action", "Add_case")}), ACTION},
      {"action as true", document({with(command(), "action", true)}), ACTION},
      {"action checked before title",
       document({with(with(command(), "action", "x"), "title", 1.0)}), ACTION},
      // title: kind, blank and length first, then control characters
      {"title as number", document({with(command(), "title", 1.0)}), TITLE},
      {"title as array", document({with(command(), "title", json::Array{"a"})}), TITLE},
      {"empty title", document_of_title(""), TITLE},
      {"title of spaces", document_of_title(" \u3000 "), TITLE},
      {"title of a line feed", document_of_title("\n"), TITLE},
      {"title of U+001C to U+001F", document_of_title("\x1c\x1d\x1e\x1f"), TITLE},
      {"title of 201 code points", document_of_title(repeat("あ", 201)), TITLE},
      {"200 code points with spaces around", document_of_title(" " + repeat("あ", 200) + " "),
       TITLE},
      {"too long and with a control character", document_of_title(repeat("a", 201) + "\t"), TITLE},
      {"title with a tab at its end", document_of_title("見積書\t"), CONTROL},
      {"title with a line feed first", document_of_title("\n見積書"), CONTROL},
      {"title with U+001C beside text", document_of_title("見積\x1c書"), CONTROL},
      {"title at a later index", document({command("cmd-1"), with(command("cmd-2"), "title", "")}),
       "commands[1].title は1〜200文字の文字列にしてください。"},
      // payload
      {"payload as empty array", document({with(command(), "payload", json::Array{})}), PAYLOAD},
      {"payload as null", document({with(command(), "payload", nullptr)}), PAYLOAD},
      {"payload as string", document({with(command(), "payload", "{}")}), PAYLOAD},
      {"payload with a member", document({with(command(), "payload", json::Object{{"note", "x"}})}),
       PAYLOAD},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(c.document), c.message);
  }
}

struct AcceptedCase {
  const char* name;
  json::Object command;
  ValidatedCommand expected;
};

TEST(ValidateDocument, AcceptsValuesAtTheLimits) {
  const std::string title = "見積書を送る";
  // 1 + 62 + 1 = 64 characters, the top of the id range, with a letter first and a digit last.
  const std::string long_id = "A" + repeat("b", 62) + "9";
  // 199 + 1 = 200 code points, so a character outside the BMP counts once, not by its bytes.
  // Spaces and U+3000 around the title are stripped, while those inside it stay.
  const std::vector<AcceptedCase> cases = {
      {"id of 3 characters", command("abc"), {"abc", "main", "add_case", title}},
      {"id of 64 characters", command(long_id), {long_id, "main", "add_case", title}},
      {"id of a letter and two hyphens", command("a--"), {"a--", "main", "add_case", title}},
      {"id of digits and underscores", command("0_9"), {"0_9", "main", "add_case", title}},
      {"another role", with(command(), "role", "team-3"), {"cmd-001", "team-3", "add_case", title}},
      {"title of 200 code points",
       with(command(), "title", repeat("あ", 200)),
       {"cmd-001", "main", "add_case", repeat("あ", 200)}},
      {"non-BMP character counts as one",
       with(command(), "title", repeat("あ", 199) + "😀"),
       {"cmd-001", "main", "add_case", repeat("あ", 199) + "😀"}},
      {"spaces around the title are stripped",
       with(command(), "title", " \u3000見積書 を送る\u3000 "),
       {"cmd-001", "main", "add_case", "見積書 を送る"}},
      {"U+007F is no control character",
       with(command(), "title", "見積\x7f書"),
       {"cmd-001", "main", "add_case", "見積\x7f書"}},
      {"members in another order",
       {{"payload", json::Object{}},
        {"title", "件名"},
        {"action", "add_case"},
        {"role", "quota"},
        {"id", "xyz"}},
       {"xyz", "quota", "add_case", "件名"}},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandBatch batch = zor15::validate_document(document({c.command}));
    // Whole-batch equality covers the schema string and each field, so the stripped title is
    // checked as well.
    EXPECT_EQ(batch, (CommandBatch{"zor15-command-v1", {c.expected}}));
  }
}

TEST(ValidateDocument, KeepsDocumentOrderAndTellsIdsApartByCase) {
  // The two ids differ only by case and both are kept, so the repeated-id check compares ids
  // exactly.
  const CommandBatch batch = zor15::validate_document(
      document({command("Cmd-1"), with(command("cmd-1"), "role", "quota")}));
  ASSERT_EQ(batch.commands.size(), 2u);
  EXPECT_EQ(batch.commands[0], (ValidatedCommand{"Cmd-1", "main", "add_case", "見積書を送る"}));
  EXPECT_EQ(batch.commands[1], (ValidatedCommand{"cmd-1", "quota", "add_case", "見積書を送る"}));

  // 100 is the most commands accepted; 101 is refused above.
  EXPECT_EQ(zor15::validate_document(document(many_commands(100))).commands.size(), 100u);
}

TEST(ValidateDocument, BatchesCompareByValue) {
  // Spaces around a title do not make a different batch; another order does.
  EXPECT_EQ(zor15::validate_document(document_of_title(" 見積書 ")),
            zor15::validate_document(document_of_title("見積書")));
  // Equality follows the command list in order, so the same commands swapped make different
  // batches.
  const json::Array pair = {command("cmd-1"), command("cmd-2")};
  const json::Array swapped = {command("cmd-2"), command("cmd-1")};
  EXPECT_NE(zor15::validate_document(document(pair)), zor15::validate_document(document(swapped)));
}

TEST(PreviewText, ListsOneLinePerCommandWithoutAFinalLineBreak) {
  const CommandBatch batch{
      "zor15-command-v1",
      {{"cmd-1", "main", "add_case", "見積書 | 送付"}, {"cmd-2", "unit-00", "add_case", "請求書"}}};
  // Two header lines and an empty line come before one line per command, with fields joined by " |
  // "; a "|" inside a title is printed unchanged.
  EXPECT_EQ(zor15::preview_text(batch),
            "schema: zor15-command-v1\n"
            "件数: 2\n"
            "\n"
            "cmd-1 | main | add_case | 見積書 | 送付\n"
            "cmd-2 | unit-00 | add_case | 請求書");
  // The lines are joined by line breaks with none at the end, so with no commands the last line is
  // the empty separator and the text ends in a single line break.
  EXPECT_EQ(zor15::preview_text(CommandBatch{"zor15-command-v1", {}}),
            "schema: zor15-command-v1\n件数: 0\n");
}

}  // namespace
