#pragma once
// The case store: one SQLite file in the data directory, a connection per operation.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zor15/commands.hpp"
#include "zor15/safety.hpp"

namespace SQLite {
class Database;
class Exception;
}  // namespace SQLite

namespace zor15 {

struct CaseRecord {
  std::string case_id;
  std::string title;
  std::string role_id;
  std::string status;
  std::optional<std::string> source_command_id;
  std::string created_at;
  bool operator==(const CaseRecord&) const = default;
};

// One row of the case list read in place: the texts stay valid only while the
// visitor that was handed the row runs.
struct CaseRow {
  std::string_view case_id;
  std::string_view title;
  std::string_view role_id;
  std::string_view status;
  std::optional<std::string_view> source_command_id;
  std::string_view created_at;
};

inline constexpr std::string_view CASE_STATUS_RECEIVED = "受付";
inline constexpr std::string_view DATABASE_FILE_NAME = "zor15.sqlite3";

std::filesystem::path default_data_dir();

// A batch refused because some of its ids were imported before. The message
// names them all; the window may show fewer of them and needs the ids apart.
class AlreadyImportedError : public CommandValidationError {
 public:
  explicit AlreadyImportedError(std::vector<std::string> ids);
  const std::vector<std::string>& ids() const { return ids_; }

 private:
  std::vector<std::string> ids_;
};

// A database failure in Japanese, SQLite's own text in parentheses.
std::string describe(const SQLite::Exception& error);

class CaseStore {
 public:
  explicit CaseStore(std::optional<std::filesystem::path> data_dir = std::nullopt,
                     Moment moment = std::nullopt);

  CaseRecord add_case(std::string_view title, std::string_view role_id,
                      Moment moment = std::nullopt);
  // Every case, oldest first (ties by case id).
  std::vector<CaseRecord> list_cases() const;
  // The same rows in the same order, handed to the visitor one by one as the
  // database yields them, without gathering them first.
  void for_each_case(const std::function<void(const CaseRow&)>& visit) const;
  std::vector<CaseRecord> import_batch(const CommandBatch& batch, Moment moment = std::nullopt);

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& database_path() const { return database_path_; }

 private:
  // A new connection with the store's settings; the caller's operation owns it.
  SQLite::Database _connect() const;
  // Creates both tables when missing.
  void _initialize() const;

  std::filesystem::path data_dir_;
  std::filesystem::path database_path_;
};

}  // namespace zor15
