#pragma once
// The fourteen fixed roles, and the role settings file that renames role 00.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zor15 {

struct RolePreset {
  std::string role_id;
  std::string display_name;
  std::string description;
  bool operator==(const RolePreset&) const = default;
};

extern const std::vector<RolePreset> DEFAULT_ROLE_PRESETS;
// The role set offered by default: the very same sequence, not a copy.
inline const std::vector<RolePreset>& ROLE_PRESETS = DEFAULT_ROLE_PRESETS;
// Decides everywhere whether a role id is valid; built once from the default table.
extern const std::map<std::string, RolePreset, std::less<>> ROLE_BY_ID;

// The display name of a role of the default table; std::out_of_range for any other id.
const std::string& role_name(std::string_view role_id);

class RoleSettingsError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The 14 roles, with "unit-00" taken from the settings file when one is there.
// Nothing regular at the path gives the default table; a failure to examine the
// path other than absence passes as std::filesystem::filesystem_error.
std::vector<RolePreset> load_role_presets(
    std::optional<std::filesystem::path> settings_path = std::nullopt);

// The same from the file's bytes, once they have been read: parses them and
// applies the settings rules. Throws RoleSettingsError.
std::vector<RolePreset> role_presets_from_text(std::string_view text);

}  // namespace zor15
