/*
 * Ties two class names to factories in the shared ClassRegistry, and takes both names out again by
 * the same strings.
 */
#include "platform/net/URLSessionClasses.h"

#include "platform/app/ClassRegistry.h"
#include "platform/net/URLSession.h"

namespace platform::net {

void registerURLSessionClasses() {
  auto& registry = ClassRegistry::shared();
  registry.add<URLSession>("NSURLSession", [] { return URLSession::sharedSession(); });
  // Each run builds a separate configuration, whereas the factory above hands out the one shared
  // session.
  registry.add<URLSessionConfiguration>("NSURLSessionConfiguration", [] {
    return std::make_shared<URLSessionConfiguration>(
        URLSessionConfiguration::defaultSessionConfiguration());
  });
}

void unregisterURLSessionClasses() {
  ClassRegistry::shared().remove("NSURLSession");
  ClassRegistry::shared().remove("NSURLSessionConfiguration");
}

}  // namespace platform::net
