#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// The post data of a ping, in order: string values, and under "snapshot" a producer called once
// while the body is built (none becomes "").
struct VVAdPostData {
  using Snapshot = std::function<std::optional<std::string>()>;
  using Entry = std::pair<std::string, std::variant<std::string, Snapshot>>;

  std::vector<Entry> entries;

  bool empty() const { return entries.empty(); }
  void set(std::string key, std::string value) { entries.emplace_back(std::move(key), std::move(value)); }
  void setSnapshot(Snapshot producer) { entries.emplace_back("snapshot", std::move(producer)); }
};
