/*
 * Checks the table of limits against the struct, against the limits a scope puts in force, and
 * against docs/limits.md. The tests walk Limits::fields() and join group and name into the key
 * that documentedTable() also gives its rows, so a new field needs its row in both tables.
 */
#include "platform/foundation/Limits.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "platform/foundation/Environment.h"

namespace {

using platform::Limits;

TEST(LimitsTest, EveryFieldIsInTheTableOnceWithADefaultWithinItsMaximum) {
  Limits defaults;
  std::set<std::string> names;
  for (const auto& field : Limits::fields()) {
    const std::string name = std::string(field.group) + "." + std::string(field.name);
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_LE(field.in(defaults), field.maximum) << name;
  }
  // A field missing from the table would leave the value larger than the table says.
  EXPECT_EQ(names.size() * sizeof(std::uint64_t), sizeof(Limits));
}

TEST(LimitsTest, AScopeSetsTheLimitsInForceEachClampedToItsMaximum) {
  for (const auto& field : Limits::fields()) {
    const std::string name = std::string(field.group) + "." + std::string(field.name);
    {
      Limits set;
      // One past the maximum is the smallest value that has to be cut.
      field.in(set) = field.maximum + 1;
      platform::EnvironmentScope environment;
      environment.setLimits(set);
      Limits current = Limits::current();
      EXPECT_EQ(field.in(current), field.maximum) << name;
    }
    {
      Limits set;
      // The defaults are all above 1 (the smallest is the 2 of diskCaches.videoClips), so a 1 read
      // back comes from the scope.
      field.in(set) = 1;
      platform::EnvironmentScope environment;
      environment.setLimits(set);
      Limits current = Limits::current();
      EXPECT_EQ(field.in(current), 1u) << name;
    }
    Limits current = Limits::current();
    Limits defaults;
    EXPECT_EQ(field.in(current), field.in(defaults)) << name << " after the scope";
  }
}

// The table of docs/limits.md: for each field ("group.name"), its default and hard maximum.
std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> documentedTable() {
  // A file that does not open gives no lines and so an empty map, which fails the lookup of the
  // first field.
  std::ifstream table(std::string(ZORVIK_SOURCE_DIR) + "/docs/limits.md");
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> rows;
  std::string line;
  while (std::getline(table, line)) {
    if (line.rfind("| `", 0) != 0) continue;
    std::istringstream cells(line);
    std::string bar, name, defaultValue, maximum;
    cells >> bar >> name >> bar >> defaultValue >> bar >> maximum;
    if (name.size() < 2 || name.find('.') == std::string::npos) continue;
    // Drops the backtick at each end: 13 characters read for lists.items leave 11. std::stoull
    // stops at the first character that is no digit, so the table must write its numbers without
    // separators.
    rows[name.substr(1, name.size() - 2)] = {std::stoull(defaultValue), std::stoull(maximum)};
  }
  return rows;
}

TEST(LimitsTest, TheDocumentedTableIsTheTableOfLimits) {
  const auto rows = documentedTable();
  Limits defaults;
  std::set<std::string> fields;
  for (const auto& field : Limits::fields()) {
    const std::string name = std::string(field.group) + "." + std::string(field.name);
    fields.insert(name);
    const auto row = rows.find(name);
    // ASSERT, not EXPECT: the lines below dereference the row, so the test has to end here without
    // one.
    ASSERT_NE(row, rows.end()) << name << " is not in the table of docs/limits.md";
    EXPECT_EQ(row->second.first, field.in(defaults)) << name << "'s default";
    EXPECT_EQ(row->second.second, field.maximum) << name << "'s hard maximum";
  }
  // The other direction: a row left behind by a removed or renamed field fails.
  for (const auto& [name, values] : rows) EXPECT_TRUE(fields.count(name)) << name << " is no field";
}

}  // namespace
