#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "tools/devserver/AccountStore.h"
#include "tools/devserver/CatalogueStore.h"
#include "tools/devserver/DataFolder.h"
#include "tools/devserver/DevServerOptions.h"
#include "tools/devserver/GenerationCache.h"
#include "tools/devserver/MediaLibrary.h"

namespace devserver {

// What the route handlers share. Built by DevServer::start before the first request.
struct ServerContext {
  // options.dataDirectory is the held data folder's path (DataFolder::path).
  DevServerOptions options;
  // The data folder, held for the run; set before the first request.
  const DataFolder* data = nullptr;
  std::shared_ptr<SqliteDatabase> db;
  std::unique_ptr<CatalogueStore> catalogue;
  std::unique_ptr<AccountStore> accounts;
  std::unique_ptr<MediaLibrary> media;
  // Reply bodies of busy listings.
  GenerationCache<std::shared_ptr<const std::string>> replies{64};
  std::atomic<int> port{0};

  // "http://127.0.0.1:PORT" without a trailing slash; media links are built on it.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port.load()); }
};

}  // namespace devserver
