/*
 * Builds experiments from a server reply's maps and looks up their parameters with a fallback. The
 * list factory passes each element through initWithDictionary, and a caller then finds an
 * experiment by name and reads parameters from it. The typed getters both go through the untyped
 * getParameter and convert what it returns.
 */
#include "ads/core/VVQuickExperiment.h"

#include "ads/core/util/VVAdDictionary.h"

std::shared_ptr<VVQuickExperiment> VVQuickExperiment::initWithDictionary(
    const platform::Value& entry) {
  // Only the entry's own shape is checked here; a name, group or parameters that the helpers
  // cannot supply stay empty and the experiment is still made.
  if (!entry.isMap()) return nullptr;
  auto experiment = std::make_shared<VVQuickExperiment>();
  experiment->name_ = stringForKeyOrNil(entry, "name");
  experiment->group_ = stringForKeyOrNil(entry, "group");
  experiment->parameters_ = dictionaryForKeyOrNil(entry, "parameters");
  return experiment;
}

std::optional<std::vector<std::shared_ptr<VVQuickExperiment>>>
VVQuickExperiment::quickExperimentsFromDictionaries(const platform::Value& list) {
  const auto* elements = list.asList();
  if (!elements) return std::nullopt;
  std::vector<std::shared_ptr<VVQuickExperiment>> experiments;
  for (const auto& element : *elements) {
    // Elements that are not maps are dropped, so the result can be shorter than the list, and an
    // empty list gives an empty vector rather than none.
    if (auto experiment = initWithDictionary(element)) experiments.push_back(std::move(experiment));
  }
  return experiments;
}

std::shared_ptr<VVQuickExperiment> VVQuickExperiment::findQuickExperimentWithName(
    const std::string& name, const std::vector<std::shared_ptr<VVQuickExperiment>>& experiments) {
  for (const auto& experiment : experiments) {
    // An experiment without a name matches nothing, not even "".
    if (experiment && experiment->name_ == name) return experiment;
  }
  return nullptr;
}

platform::Value VVQuickExperiment::getParameter(
    const std::string& name, const std::shared_ptr<VVQuickExperiment>& experiment,
    platform::Value orDefault) {
  if (!experiment) return orDefault;
  return experiment->getParameter(name, std::move(orDefault));
}

platform::Value VVQuickExperiment::getParameter(const std::string& name,
                                                platform::Value orDefault) const {
  // Parameters that are missing or not a map count as having no entries.
  const auto* map = parameters_ ? parameters_->asMap() : nullptr;
  const platform::Value* value = map ? map->find(name) : nullptr;
  return value ? *value : orDefault;
}

std::string VVQuickExperiment::getStringParameter(const std::string& name,
                                                  std::string orDefault) const {
  // A null value serves as the marker for "absent", so a stored null also ends in the default.
  auto value = getParameter(name, platform::Value());
  if (value.isString() || value.isNumber()) return value.description();
  return orDefault;
}

std::optional<platform::Value> VVQuickExperiment::getNumberParameter(
    const std::string& name, platform::Value orDefault) const {
  auto value = getParameter(name, platform::Value());
  if (value.isNumber()) return value;
  // Text that does not parse gives none here and does not fall back to orDefault.
  if (value.isString()) return safeNumberFromString(value);
  return orDefault;
}
