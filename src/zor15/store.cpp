#include "zor15/store.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <cstdlib>
#include <set>
#include <stdexcept>
#include <utility>

#include "zor15/files.hpp"
#include "zor15/roles.hpp"
#include "zor15/text.hpp"

#ifdef _WIN32
#include <windows.h>

#include <rpc.h>
#include <cctype>
#else
#include <uuid/uuid.h>
#endif

namespace zor15 {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_TITLE_LENGTH = 200;
constexpr int BUSY_TIMEOUT_MS = 15000;
constexpr std::string_view TITLE_MESSAGE = "案件名は1〜200文字で入力してください。";
constexpr std::string_view ROLE_MESSAGE = "登録済み14役から選んでください。";
constexpr std::string_view DUPLICATE_MESSAGE = "既に取り込み済みのIDがあります: ";

// The one place the schema is written down; every column is TEXT.
constexpr const char* CREATE_CASES =
    "CREATE TABLE IF NOT EXISTS cases (\n"
    "  case_id TEXT PRIMARY KEY,\n"
    "  title TEXT NOT NULL,\n"
    "  role_id TEXT NOT NULL,\n"
    "  status TEXT NOT NULL CHECK (status IN ('受付')),\n"
    "  source_command_id TEXT UNIQUE,\n"
    "  created_at TEXT NOT NULL\n"
    ")";
constexpr const char* CREATE_IMPORTED_COMMANDS =
    "CREATE TABLE IF NOT EXISTS imported_commands (\n"
    "  command_id TEXT PRIMARY KEY,\n"
    "  schema_version TEXT NOT NULL,\n"
    "  role_id TEXT NOT NULL,\n"
    "  action TEXT NOT NULL CHECK (action = 'add_case'),\n"
    "  title TEXT NOT NULL,\n"
    "  imported_at TEXT NOT NULL\n"
    ")";

constexpr const char* INSERT_CASE =
    "INSERT INTO cases (case_id, title, role_id, status, source_command_id, created_at) "
    "VALUES (?, ?, ?, ?, ?, ?)";
constexpr const char* INSERT_IMPORTED_COMMAND =
    "INSERT INTO imported_commands "
    "(command_id, schema_version, role_id, action, title, imported_at) "
    "VALUES (?, ?, ?, ?, ?, ?)";
constexpr const char* SELECT_CASES =
    "SELECT case_id, title, role_id, status, source_command_id, created_at FROM cases "
    "ORDER BY created_at, case_id";

#ifdef _WIN32
std::string new_case_id() {
  UUID uuid;
  UuidCreate(&uuid);  // random version 4
  RPC_CSTR text = nullptr;
  UuidToStringA(&uuid, &text);
  std::string result(reinterpret_cast<const char*>(text));
  RpcStringFreeA(&text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}
#else
std::string new_case_id() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[37];
  uuid_unparse_lower(uuid, text);
  return text;
}
#endif

// SQLite takes file names as UTF-8 on every platform.
std::string sqlite_filename(const fs::path& path) {
  return path_text(path);
}

// The stripped title, or the title message when it breaks the rule. Bytes that
// are not UTF-8 are no text and count as empty.
std::string checked_title(std::string_view title) {
  if (!text::is_valid_utf8(title)) throw std::invalid_argument(std::string(TITLE_MESSAGE));
  std::string stripped = text::strip(title);
  if (stripped.empty() || text::length(stripped) > MAX_TITLE_LENGTH ||
      text::has_control_character(stripped))
    throw std::invalid_argument(std::string(TITLE_MESSAGE));
  return stripped;
}

void check_role(std::string_view role_id) {
  if (ROLE_BY_ID.find(role_id) == ROLE_BY_ID.end())
    throw std::invalid_argument(std::string(ROLE_MESSAGE));
}

void insert_case(SQLite::Statement& insert, const CaseRecord& record) {
  insert.reset();
  insert.bind(1, record.case_id);
  insert.bind(2, record.title);
  insert.bind(3, record.role_id);
  insert.bind(4, record.status);
  if (record.source_command_id)
    insert.bind(5, *record.source_command_id);
  else
    insert.bind(5);  // NULL
  insert.bind(6, record.created_at);
  insert.exec();
}

void insert_imported_command(SQLite::Statement& insert, const std::string& schema_version,
                             const ValidatedCommand& command, const std::string& imported_at) {
  insert.reset();
  insert.bind(1, command.command_id);
  insert.bind(2, schema_version);
  insert.bind(3, command.role_id);
  insert.bind(4, command.action);
  insert.bind(5, command.title);
  insert.bind(6, imported_at);
  insert.exec();
}

// The ids of the batch already imported, in batch order. One placeholder per
// id; the ids themselves never enter the statement's text.
std::vector<std::string> already_imported(SQLite::Database& db, const CommandBatch& batch) {
  if (batch.commands.empty()) return {};
  std::string sql = "SELECT command_id FROM imported_commands WHERE command_id IN (";
  for (std::size_t i = 0; i < batch.commands.size(); ++i) sql += i == 0 ? "?" : ",?";
  sql += ")";
  SQLite::Statement query(db, sql);
  int index = 1;
  for (const auto& command : batch.commands) query.bind(index++, command.command_id);
  std::set<std::string> found;
  while (query.executeStep()) found.insert(query.getColumn("command_id").getString());

  std::vector<std::string> ordered;
  for (const auto& command : batch.commands) {
    if (found.erase(command.command_id) > 0) ordered.push_back(command.command_id);
  }
  return ordered;
}

// A statement of the C interface, finalized when it goes.
class PreparedStatement {
 public:
  PreparedStatement(SQLite::Database& db, const char* sql) {
    const int status = sqlite3_prepare_v2(db.getHandle(), sql, -1, &statement_, nullptr);
    if (status != SQLITE_OK) throw SQLite::Exception(db.getHandle(), status);
  }
  ~PreparedStatement() { sqlite3_finalize(statement_); }
  PreparedStatement(const PreparedStatement&) = delete;
  PreparedStatement& operator=(const PreparedStatement&) = delete;
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// A column of the current row as text; NULL reads as empty.
std::string_view column_text(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  if (text == nullptr) return {};
  return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

const char* japanese_reason(int primary_code) {
  switch (primary_code) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "データベースが他の処理に使われています";
    case SQLITE_NOTADB:
      return "データベースファイルではありません";
    case SQLITE_CORRUPT:
      return "データベースファイルが壊れています";
    case SQLITE_CANTOPEN:
      return "データベースファイルを開けません";
    case SQLITE_READONLY:
      return "データベースに書き込めません";
    case SQLITE_FULL:
      return "ディスクの空き容量が足りません";
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return "データベースへのアクセスが拒否されました";
    case SQLITE_IOERR:
      return "データベースファイルの読み書きに失敗しました";
    case SQLITE_CONSTRAINT:
      return "データベースの制約に反する内容です";
    default:
      return "データベースの操作に失敗しました";
  }
}

// Reading the schema makes SQLite roll a hot journal back (a journal that is
// no hot one, of a writer at work, is only waited for).
void settle_journal(const fs::path& database) {
  SQLite::Database db(sqlite_filename(database), SQLite::OPEN_READWRITE);
  db.setBusyTimeout(BUSY_TIMEOUT_MS);
  db.execAndGet("SELECT count(*) FROM sqlite_master");
}

// Whether the file is a database to use as it is. SQLite creates the file when
// it opens it and writes it only at the first commit, so a first start cut
// short (a crash, a power loss) leaves a file of 0 bytes: it holds nothing and
// gets the schema like a missing one. Only absence is absence: a file that
// cannot be examined (no permission, an I/O error) is the file system's error,
// never a reason to create a database over it.
bool holds_database(const fs::path& database) {
  std::error_code error;
  const fs::file_status status = fs::status(database, error);
  if (status.type() == fs::file_type::not_found) return false;
  if (error) throw fs::filesystem_error("status", database, error);
  if (!fs::is_regular_file(status)) return false;
  if (fs::file_size(database) == 0) return false;
  // A journal beside the file may be a hot one, left by a first creation killed
  // while it wrote the file: its rollback, done by the first reader, empties
  // the file again. Read once so that the size below is the settled one.
  if (fs::exists(fs::path(database) += "-journal")) settle_journal(database);
  return fs::file_size(database) > 0;
}

}  // namespace

std::string describe(const SQLite::Exception& error) {
  return std::string(japanese_reason(error.getErrorCode() & 0xFF)) + "（" + error.what() + "）";
}

fs::path default_data_dir() {
  if (auto local = environment_path("LOCALAPPDATA")) return *local / "ZOR15" / "data";
  // Without any home folder the path stays relative, as the system gives nothing better.
  return home_directory().value_or(fs::path()) / ".zor15" / "data";
}

AlreadyImportedError::AlreadyImportedError(std::vector<std::string> ids)
    : CommandValidationError(std::string(DUPLICATE_MESSAGE) + text::join(ids, ", ")),
      ids_(std::move(ids)) {}

CaseStore::CaseStore(std::optional<fs::path> data_dir, Moment moment)
    : data_dir_(data_dir && !data_dir->empty() ? *data_dir : default_data_dir()),
      database_path_(data_dir_ / DATABASE_FILE_NAME) {
  // An existing database (or a link to one) is used as it is, at any hour.
  if (holds_database(database_path_)) return;
  require_local_mutation_window(moment);
  fs::create_directories(data_dir_);
  _initialize();
}

SQLite::Database CaseStore::_connect() const {
  SQLite::Database db(sqlite_filename(database_path_),
                      SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.setBusyTimeout(BUSY_TIMEOUT_MS);
  db.exec("PRAGMA foreign_keys = ON");
  return db;
}

void CaseStore::_initialize() const {
  SQLite::Database db = _connect();
  SQLite::Transaction transaction(db);
  db.exec(CREATE_CASES);
  db.exec(CREATE_IMPORTED_COMMANDS);
  transaction.commit();
}

CaseRecord CaseStore::add_case(std::string_view title, std::string_view role_id, Moment moment) {
  require_local_mutation_window(moment);
  std::string stripped = checked_title(title);
  check_role(role_id);
  CaseRecord record{new_case_id(),        std::move(stripped),
                    std::string(role_id), std::string(CASE_STATUS_RECEIVED),
                    std::nullopt,         jst_timestamp(moment)};

  SQLite::Database db = _connect();
  // The clock may have reached 23:00 since the first check.
  require_local_mutation_window(moment);
  SQLite::Transaction transaction(db);
  SQLite::Statement insert(db, INSERT_CASE);
  insert_case(insert, record);
  transaction.commit();
  return record;
}

std::vector<CaseRecord> CaseStore::list_cases() const {
  std::vector<CaseRecord> records;
  for_each_case([&records](const CaseRow& row) {
    records.push_back(CaseRecord{
        std::string(row.case_id),
        std::string(row.title),
        std::string(row.role_id),
        std::string(row.status),
        row.source_command_id ? std::optional<std::string>(*row.source_command_id) : std::nullopt,
        std::string(row.created_at),
    });
  });
  return records;
}

void CaseStore::for_each_case(const std::function<void(const CaseRow&)>& visit) const {
  SQLite::Database db = _connect();
  // The C interface reads the columns in place; the wrapper's column objects
  // would cost a shared count per cell.
  const PreparedStatement select(db, SELECT_CASES);
  sqlite3_stmt* statement = select.get();
  for (;;) {
    const int status = sqlite3_step(statement);
    if (status == SQLITE_DONE) return;
    if (status != SQLITE_ROW) throw SQLite::Exception(db.getHandle(), status);
    visit(CaseRow{
        column_text(statement, 0),
        column_text(statement, 1),
        column_text(statement, 2),
        column_text(statement, 3),
        sqlite3_column_type(statement, 4) == SQLITE_NULL
            ? std::nullopt
            : std::optional<std::string_view>(column_text(statement, 4)),
        column_text(statement, 5),
    });
  }
}

std::vector<CaseRecord> CaseStore::import_batch(const CommandBatch& batch, Moment moment) {
  require_local_mutation_window(moment);
  const std::string timestamp = jst_timestamp(moment);

  SQLite::Database db = _connect();
  // The write lock comes first, so no other writer slips in between the
  // duplicate check and the inserts.
  SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
  // Waiting for the lock may have carried the clock into the quiet hours.
  require_local_mutation_window(moment);

  auto duplicates = already_imported(db, batch);
  if (!duplicates.empty()) throw AlreadyImportedError(std::move(duplicates));

  SQLite::Statement insert_command(db, INSERT_IMPORTED_COMMAND);
  SQLite::Statement insert(db, INSERT_CASE);
  std::vector<CaseRecord> records;
  records.reserve(batch.commands.size());
  for (const auto& command : batch.commands) {
    CaseRecord record{new_case_id(),      command.title,
                      command.role_id,    std::string(CASE_STATUS_RECEIVED),
                      command.command_id, timestamp};
    insert_imported_command(insert_command, batch.schema_version, command, timestamp);
    insert_case(insert, record);
    records.push_back(std::move(record));
  }
  transaction.commit();
  return records;
}

}  // namespace zor15
