#pragma once

// Container resources in serving form, built in code: for tests and benchmarks.

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tagmanager/core/TAGPBMessage.h"

namespace tagtest {

// A resource in serving form built call by call; values, keys and properties point at each other
// by index.
class ServingResourceBuilder {
 public:
  using Properties = std::vector<std::pair<std::string, int>>;

  int string(const std::string& text) { return add(TAGPValue::String, text); }
  int functionId(const std::string& id) { return add(TAGPValue::FunctionId, id); }
  // A reference to the macro of that name.
  int reference(const std::string& macroName) {
    const int name = string(macroName);
    TAGPValue* value = resource_.add_value();
    value->set_type(TAGPValue::MacroReference);
    value->set_contains_references(true);
    value->MutableExtension(TAGPServingValue::ext)->set_macro_name_reference(name);
    return resource_.value_size() - 1;
  }
  // A list or template of the values at the indexes.
  int composite(TAGPValue::Type type, const std::vector<int>& items) {
    TAGPValue* value = resource_.add_value();
    value->set_type(type);
    value->set_contains_references(true);
    auto* serving = value->MutableExtension(TAGPServingValue::ext);
    for (int item : items) {
      type == TAGPValue::Template ? serving->add_template_token(item)
                                  : serving->add_list_item(item);
    }
    return resource_.value_size() - 1;
  }
  // A map of the (key, value) indexes.
  int map(const std::vector<std::pair<int, int>>& entries) {
    TAGPValue* value = resource_.add_value();
    value->set_type(TAGPValue::Map);
    auto* serving = value->MutableExtension(TAGPServingValue::ext);
    for (const auto& [key, item] : entries) {
      serving->add_map_key(key);
      serving->add_map_value(item);
    }
    return resource_.value_size() - 1;
  }
  // A tag calling `function` with the properties, fired for every event by a rule of its own.
  ServingResourceBuilder& tagOnEveryEvent(const std::string& function,
                                          const Properties& properties) {
    TAGPFunctionCall* call = resource_.add_tag();
    call->set_function(0);
    property(*call, "function", functionId(function));
    for (const auto& [key, value] : properties) property(*call, key, value);
    resource_.add_rule()->add_add_tag(resource_.tag_size() - 1);
    return *this;
  }
  // A macro `name` calling `function` with the properties (key, value index).
  ServingResourceBuilder& macro(const std::string& name, const std::string& function,
                                const Properties& properties) {
    TAGPFunctionCall* call = resource_.add_macro();
    call->set_function(0);
    property(*call, "instance_name", string(name));
    property(*call, "function", functionId(function));
    for (const auto& [key, value] : properties) property(*call, key, value);
    return *this;
  }
  // A predicate calling `function` with the properties; answers its index.
  int predicate(const std::string& function, const Properties& properties) {
    TAGPFunctionCall* call = resource_.add_predicate();
    call->set_function(0);
    property(*call, "function", functionId(function));
    for (const auto& [key, value] : properties) property(*call, key, value);
    return resource_.predicate_size() - 1;
  }
  // The index of the last macro call.
  int lastMacro() const { return resource_.macro_size() - 1; }
  // A rule adding the macro calls when the predicates hold.
  ServingResourceBuilder& rule(const std::vector<int>& positivePredicates,
                               const std::vector<int>& addMacros) {
    TAGPRule* rule = resource_.add_rule();
    for (int predicate : positivePredicates) rule->add_positive_predicate(predicate);
    for (int macro : addMacros) rule->add_add_macro(macro);
    return *this;
  }
  // `count` rules, each adding the last macro.
  ServingResourceBuilder& rulesAddingTheLastMacro(int count) {
    for (int i = 0; i < count; ++i) resource_.add_rule()->add_add_macro(resource_.macro_size() - 1);
    return *this;
  }
  TAGPResource build(const std::string& version) {
    resource_.set_version(version);
    return resource_;
  }

 private:
  // Each text or function id once, as served resources hold them.
  int add(TAGPValue::Type type, const std::string& text) {
    auto [found, added] = texts_.try_emplace({type, text}, resource_.value_size());
    if (!added) return found->second;
    TAGPValue* value = resource_.add_value();
    value->set_type(type);
    type == TAGPValue::FunctionId ? value->set_function_id(text) : value->set_string(text);
    return found->second;
  }
  void property(TAGPFunctionCall& call, const std::string& key, int value) {
    auto found = std::find(resource_.key().begin(), resource_.key().end(), key);
    const int index = static_cast<int>(found - resource_.key().begin());
    if (found == resource_.key().end()) resource_.add_key(key);
    TAGPProperty* p = resource_.add_property();
    p->set_key(index);
    p->set_value(value);
    call.add_property(resource_.property_size() - 1);
  }
  TAGPResource resource_;
  std::map<std::pair<int, std::string>, int> texts_;
};

// A container shaped like served ones, of `rules` rules (some 100 bytes of resource each): for
// every four rules a constant, a data-layer value and a url-escaped joiner of both, and a macro
// each rule switches to a variant of its own when a data-layer value equals a text. Every macro
// answers within a few hundred bytes; "joined0" answers "value%20of%20constant%200,".
inline TAGPResource honestResource(int rules) {
  ServingResourceBuilder b;
  const int groups = std::max(1, rules / 4);
  for (int g = 0; g < groups; ++g) {
    const std::string n = std::to_string(g);
    b.macro("constant" + n, "_c", {{"value", b.string("value of constant " + n)}});
    b.macro("layer" + n, "_v", {{"name", b.string("screen.section" + n)}});
    b.macro("joined" + n, "_jn",
            {{"arg0", b.composite(TAGPValue::List,
                                  {b.reference("constant" + n), b.reference("layer" + n)})},
             {"item_separator", b.string(",")},
             {"escape", b.string("url")}});
    b.macro("variant" + n, "_c", {{"value", b.string("default variant " + n)}});
  }
  const int notDefault = b.string("true");
  for (int r = 0; r < rules; ++r) {
    const std::string g = std::to_string(r % groups);
    const int chosen = b.predicate("_eq", {{"arg0", b.reference("layer" + g)},
                                           {"arg1", b.string("choice " + std::to_string(r))}});
    b.macro(
        "variant" + g, "_c",
        {{"value", b.string("variant " + std::to_string(r))}, {"not_default_macro", notDefault}});
    b.rule({chosen}, {b.lastMacro()});
  }
  return b.build("honest" + std::to_string(rules));
}

// A network reply holding the resource (with the resource's version as its fingerprint unless
// given) and one experiment supplemental of `randomKeys` random keys and `pushedMaps` maps to push.
inline TAGPSupplementedResource supplementedReply(const TAGPResource& resource, int randomKeys = 0,
                                                  int pushedMaps = 0,
                                                  const std::string& fingerprint = {}) {
  TAGPSupplementedResource reply;
  *reply.mutable_resource() = resource;
  reply.set_fingerprint(fingerprint.empty() ? resource.version() : fingerprint);
  if (randomKeys == 0 && pushedMaps == 0) return reply;
  TAGPSupplemental* supplemental = reply.add_supplemental();
  supplemental->set_name("anlExperiment:many");
  auto* experiment = supplemental->mutable_experiment_supplemental();
  for (int i = 0; i < randomKeys; ++i) {
    auto* random = experiment->add_experiment_random();
    random->set_key("random" + std::to_string(i));
    random->set_max_random(99);
  }
  for (int i = 0; i < pushedMaps; ++i) {
    TAGPValue* map = experiment->add_value_to_push();
    map->set_type(TAGPValue::Map);
    TAGPValue* key = map->add_map_key();
    key->set_type(TAGPValue::String);
    key->set_string("pushed" + std::to_string(i));
    TAGPValue* value = map->add_map_value();
    value->set_type(TAGPValue::String);
    value->set_string("value");
  }
  return reply;
}

}  // namespace tagtest
