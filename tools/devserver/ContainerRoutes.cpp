/*
 * Answers GET "/r" by checking the id and then passing the client's `pv` to reply, which
 * serializes a fingerprint and, where that differs, the container's resource.
 */
#include "tools/devserver/ContainerRoutes.h"

#include <httplib.h>

#include "tagmanager/container/TAGConstantResource.h"
#include "tagmanager/core/TAGPBMessage.h"
#include "tools/devserver/RouteSupport.h"
#include "tools/devserver/ServerContext.h"

namespace devserver {

platform::Data ContainerRoutes::reply(const DevServerOptions& options,
                                      const std::string& previousVersion) {
  TAGPSupplementedResource reply;
  reply.set_fingerprint(options.containerVersion);
  // With containerVersion "1", `pv=1` gets the fingerprint alone and `pv=0` the resource as well.
  if (previousVersion != options.containerVersion) {
    *reply.mutable_resource() =
        TAGConstantResource::make(options.containerValues, options.containerVersion);
  }
  return TAGPBMessage::data(reply);
}

void ContainerRoutes::install(httplib::Server& server, ServerContext& ctx) {
  // The handler keeps a reference to `ctx`, so the context must outlive the server's handling of
  // requests.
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
