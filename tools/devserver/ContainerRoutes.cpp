#include "tools/devserver/ContainerRoutes.h"

#include <httplib.h>

#include "tagmanager/core/TAGPBMessage.h"
#include "tools/devserver/RouteSupport.h"
#include "tools/devserver/ServerContext.h"

namespace devserver {

namespace {

// A resource of constant macros ("_c"), one per value, each named after its key, in serving form:
// values point at each other by index.
TAGPResource constantResource(const DevServerOptions& options) {
  TAGPResource resource;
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
  enum Key { kInstanceName, kFunction, kValue };
  for (const char* key : {"instance_name", "function", "value"}) resource.add_key(key);
  const int constant = addValue(TAGPValue::FunctionId, "_c");
  for (const auto& [name, text] : options.containerValues) {
    TAGPFunctionCall* macro = resource.add_macro();
    macro->set_function(0);
    const std::pair<Key, int> properties[] = {{kInstanceName, addValue(TAGPValue::String, name)},
                                              {kFunction, constant},
                                              {kValue, addValue(TAGPValue::String, text)}};
    for (const auto& [key, value] : properties) {
      TAGPProperty* property = resource.add_property();
      property->set_key(key);
      property->set_value(value);
      macro->add_property(resource.property_size() - 1);
    }
  }
  resource.set_version(options.containerVersion);
  return resource;
}

}  // namespace

platform::Data ContainerRoutes::reply(const DevServerOptions& options,
                                      const std::string& previousVersion) {
  TAGPSupplementedResource reply;
  reply.set_fingerprint(options.containerVersion);
  if (previousVersion != options.containerVersion) {
    *reply.mutable_resource() = constantResource(options);
  }
  return TAGPBMessage::data(reply);
}

void ContainerRoutes::install(httplib::Server& server, ServerContext& ctx) {
  server.Get("/r", [&ctx](const httplib::Request& req, httplib::Response& res) {
    if (RouteSupport::param(req, "id").value_or("") != ctx.options.containerId) {
      res.status = 404;
      res.set_content("No container of this id.", "text/plain");
      return;
    }
    platform::Data body = reply(ctx.options, RouteSupport::param(req, "pv").value_or(""));
    res.status = 200;
    res.set_content(body.toString(), "application/octet-stream");
  });
}

}  // namespace devserver
