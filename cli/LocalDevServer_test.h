#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tools/devserver/DevServer.h"

namespace zvtest {

// A development server on a loopback port (0: a free one) with its data in the folder, for the
// command tests; one that cannot start fails the test.
inline std::unique_ptr<devserver::DevServer> startDevServer(const std::string& dataDirectory,
                                                            int port = 0) {
  devserver::DevServerOptions options;
  options.dataDirectory = dataDirectory;
  auto server = std::make_unique<devserver::DevServer>(options);
  auto started = server->start(port);
  EXPECT_TRUE(started) << started.error().toString();
  return server;
}

}  // namespace zvtest
