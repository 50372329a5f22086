// Role settings text: any bytes give fourteen roles or a RoleSettingsError.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zor15/roles.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    // Parsed text may not add, drop or reorder roles: the result is checked id by id against the
    // default presets, and any mismatch aborts.
    const auto roles = zor15::role_presets_from_text(text);
    if (roles.size() != zor15::DEFAULT_ROLE_PRESETS.size()) std::abort();
    for (std::size_t i = 0; i < roles.size(); ++i) {
      if (roles[i].role_id != zor15::DEFAULT_ROLE_PRESETS[i].role_id) std::abort();
    }
  } catch (const zor15::RoleSettingsError&) {
  }
  return 0;
}
