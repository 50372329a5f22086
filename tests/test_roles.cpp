/*
 * Pins the built-in role table: the fourteen ids in order, several full rows, and the map from id
 * to row. It also checks role_name, which answers with a role's table name and throws
 * std::out_of_range for an id the map does not hold.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "zor15/roles.hpp"

namespace {
using zor15::DEFAULT_ROLE_PRESETS;
using zor15::ROLE_BY_ID;
using zor15::ROLE_PRESETS;
using zor15::RolePreset;

TEST(RoleTable, HoldsTheFourteenRolesInTheirFixedOrder) {
  // Compared index by index, so the order is part of the contract; the settings tests rely on
  // index 1 being unit-00.
  const std::vector<std::string> ids = {"main",    "unit-00", "unit-01", "unit-02", "unit-03",
                                        "unit-04", "unit-05", "unit-06", "unit-07", "unit-08",
                                        "quota",   "team-1",  "team-2",  "team-3"};
  ASSERT_EQ(ROLE_PRESETS.size(), 14u);
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ROLE_PRESETS[i].role_id, ids[i]);
  EXPECT_EQ(ROLE_PRESETS.front(),
            (RolePreset{"main", "主統括",
                        "全体方針、優先順位、役割分担、完了条件を整理する担当プリセット"}));
  EXPECT_EQ(ROLE_PRESETS[1], (RolePreset{"unit-00", "自由任務",
                                         "ご自身の最重要任務を自由に設定・変更してください"}));
  EXPECT_EQ(ROLE_PRESETS[10],
            (RolePreset{"quota", "ZOR省利用枠統括", "消費点検・dot集約設計・安全検証"}));
  EXPECT_EQ(ROLE_PRESETS[13], (RolePreset{"team-3", "第3部隊", "第3部隊の役割プリセット"}));
  // The offered set is the table itself, not a copy of it.
  EXPECT_EQ(&ROLE_PRESETS, &DEFAULT_ROLE_PRESETS);
}

TEST(RoleTable, MapsEveryIdToItsRow) {
  ASSERT_EQ(ROLE_BY_ID.size(), DEFAULT_ROLE_PRESETS.size());
  for (const RolePreset& role : DEFAULT_ROLE_PRESETS) EXPECT_EQ(ROLE_BY_ID.at(role.role_id), role);
}

TEST(RoleName, GivesTheTableNameAndRefusesUnknownIds) {
  EXPECT_EQ(zor15::role_name("quota"), "ZOR省利用枠統括");
  EXPECT_EQ(zor15::role_name("unit-00"), "自由任務");
  EXPECT_EQ(zor15::role_name("unit-01"), "01");
  // Lookups are exact: a different case, an unknown unit number, the empty string and a trailing
  // space all miss.
  for (const char* id : {"Main", "QUOTA", "unit-09", "", "main "}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(ROLE_BY_ID.contains(std::string(id)));
    EXPECT_THROW(zor15::role_name(id), std::out_of_range);
  }
}

}  // namespace
