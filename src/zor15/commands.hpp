#pragma once
// Command documents: the strict format, its validation, the preview text and
// the loading of command files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zor15/json.hpp"

namespace zor15 {

inline constexpr std::string_view SCHEMA_VERSION = "zor15-command-v1";
inline constexpr std::size_t MAX_COMMANDS = 100;
inline constexpr std::string_view COMMAND_ID_PATTERN = "^[A-Za-z0-9][A-Za-z0-9_-]{2,63}$";
inline constexpr std::uintmax_t MAX_FILE_BYTES = 1048576;

struct ValidatedCommand {
  std::string command_id;
  std::string role_id;
  std::string action;
  std::string title;
  bool operator==(const ValidatedCommand&) const = default;
};

struct CommandBatch {
  std::string schema_version;
  std::vector<ValidatedCommand> commands;
  bool operator==(const CommandBatch&) const = default;
};

class CommandValidationError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Only CommandValidationError leaves, with the message of the first broken rule.
CommandBatch validate_document(const json::Value& document);
std::string preview_text(const CommandBatch& batch);

// Applies the file rules, reads the file and validates it.
CommandBatch load_and_validate(const std::filesystem::path& path,
                               std::optional<std::filesystem::path> allowed_root = std::nullopt);

}  // namespace zor15
