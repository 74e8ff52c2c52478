#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

// One server-side experiment attached to an ad: its name, the ad's group and parameters.
class VVQuickExperiment {
 public:
  // None unless the entry is a map.
  static std::shared_ptr<VVQuickExperiment> initWithDictionary(const platform::Value& entry);
  // One experiment per map element, in order; none unless the value is a list.
  static std::optional<std::vector<std::shared_ptr<VVQuickExperiment>>>
  quickExperimentsFromDictionaries(const platform::Value& list);
  // The first experiment of that name, in list order.
  static std::shared_ptr<VVQuickExperiment> findQuickExperimentWithName(
      const std::string& name, const std::vector<std::shared_ptr<VVQuickExperiment>>& experiments);
  // The experiment's parameter (a stored null included), else the default.
  static platform::Value getParameter(const std::string& name,
                                      const std::shared_ptr<VVQuickExperiment>& experiment,
                                      platform::Value orDefault);

  platform::Value getParameter(const std::string& name, platform::Value orDefault) const;
  // Text as is, a number as its text, else the default.
  std::string getStringParameter(const std::string& name, std::string orDefault) const;
  // A number as is; text parsed in the current locale (none when it is not a number); else the
  // default.
  std::optional<platform::Value> getNumberParameter(const std::string& name,
                                                    platform::Value orDefault) const;

  const std::optional<std::string>& name() const { return name_; }
  void setName(std::optional<std::string> name) { name_ = std::move(name); }
  const std::optional<std::string>& group() const { return group_; }
  void setGroup(std::optional<std::string> group) { group_ = std::move(group); }
  const std::optional<platform::Value>& parameters() const { return parameters_; }
  void setParameters(std::optional<platform::Value> parameters) { parameters_ = std::move(parameters); }

 private:
  std::optional<std::string> name_;
  std::optional<std::string> group_;
  std::optional<platform::Value> parameters_;
};
