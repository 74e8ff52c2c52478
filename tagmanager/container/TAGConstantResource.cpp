/*
 * Flattens name and text pairs into one message's tables, linked by index: a pair's strings join
 * the values, three properties each join a key to a value, and its macro lists those properties.
 */
#include "tagmanager/container/TAGConstantResource.h"

TAGPResource TAGConstantResource::make(const Values& values, const std::string& version) {
  TAGPResource resource;
  // Values point at each other by index.
  auto addValue = [&resource](TAGPValue::Type type, const std::string& text) {
    TAGPValue* value = resource.add_value();
    value->set_type(type);
    if (type == TAGPValue::FunctionId) {
      value->set_function_id(text);
    } else {
      value->set_string(text);
    }
    return resource.value_size() - 1;
  };
  // Used as indices into the keys, so the order must match the names added below.
  enum Key { kInstanceName, kFunction, kValue };
  for (const char* key : {"instance_name", "function", "value"}) resource.add_key(key);
  // Added once, at index 0, and shared by every macro; the first pair's strings take 1 and 2, the
  // second's 3 and 4.
  const int constant = addValue(TAGPValue::FunctionId, "_c");
  for (const auto& [name, text] : values) {
    TAGPFunctionCall* macro = resource.add_macro();
    macro->set_function(0);
    const std::pair<Key, int> properties[] = {{kInstanceName, addValue(TAGPValue::String, name)},
                                              {kFunction, constant},
                                              {kValue, addValue(TAGPValue::String, text)}};
    for (const auto& [key, value] : properties) {
      TAGPProperty* property = resource.add_property();
      property->set_key(key);
      property->set_value(value);
      // The property just appended is the last, so the second pair's macro lists 3, 4 and 5.
      macro->add_property(resource.property_size() - 1);
    }
  }
  resource.set_version(version);
  return resource;
}
