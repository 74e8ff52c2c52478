/*
 * Runs the development server on the loopback address, from binding the port to releasing the data
 * folder. Starting binds first, then opens the data (folder, lock, database, stores), installs the
 * routes, and only then lets a thread accept connections. Stopping undoes this in reverse: the
 * thread is joined before the server goes, and the server goes before the data its handlers refer
 * to. The context is what they share, so it has to exist from the first request to the last.
 */
#include "tools/devserver/DevServer.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/foundation/Log.h"
#include "tools/devserver/AdRoutes.h"
#include "tools/devserver/ApiV2Routes.h"
#include "tools/devserver/ApiV3Routes.h"
#include "tools/devserver/CatalogueSeeder.h"
#include "tools/devserver/CollectionRoutes.h"
#include "tools/devserver/ContainerRoutes.h"
#include "tools/devserver/DataFolder.h"
#include "tools/devserver/DevServerSchema.h"
#include "tools/devserver/GifRoutes.h"
#include "tools/devserver/HttpServer.h"
#include "tools/devserver/KitRoutes.h"
#include "tools/devserver/MediaRoutes.h"
#include "tools/devserver/OAuthRoutes.h"
#include "tools/devserver/PushRoutes.h"
#include "tools/devserver/RouteSupport.h"
#include "tools/devserver/ServerContext.h"
#include "tools/devserver/SqliteDatabase.h"

namespace devserver {

namespace {

constexpr const char* kServerErrorDomain = "DevServer";

platform::Error serverError(std::int64_t code, std::string message) {
  return platform::Error::withDescription(kServerErrorDomain, code, std::move(message));
}

// Gives the text for replies that have a status but no body. Statuses not listed fall into two
// groups: 503 reads as a failure of the server, 409 as a failed request.
std::string statusMessage(int status) {
  switch (status) {
    case 400:
      return "The request is malformed.";
    case 404:
      return "There is nothing at this path.";
    case 405:
      return "This method is not allowed here.";
    case 413:
      return "The request body is too large.";
    case 414:
      return "The request line is too long.";
    case 416:
      return "The requested range is not available.";
    case 431:
      return "The request's header fields are too large.";
    default:
      return status >= 500 ? "The server failed to handle the request." : "The request failed.";
  }
}

}  // namespace

struct DevServer::Impl {
  DevServerOptions options;
  std::unique_ptr<ServerContext> ctx;
  std::unique_ptr<HttpServer> server;
  // Runs the accept loop on a raw pointer to `server`, so it must be joined before `server` is
  // reset.
  std::thread thread;

  // The data folder, held while the server runs, and its lock; -1 without.
  std::unique_ptr<DataFolder> data;
  int dataLock = -1;

  platform::OptionalError openData();
  // Drops the data and lets the folder go.
  void closeData() {
    // The order matters: the context holds the database and a plain pointer to `data`, so it goes
    // first. The lock is let go after that, and the held folder, through which the files were
    // reached, goes last.
    ctx.reset();
    if (dataLock >= 0) ::close(dataLock);
    dataLock = -1;
    data.reset();
  }
  void configure();
};

// A failure may return with the folder, the lock or the context already set; start calls closeData
// to clean up. Calling that twice, as happens when the lock is taken, does no harm.
platform::OptionalError DevServer::Impl::openData() {
  if (options.dataDirectory.empty()) return serverError(1, "No data folder was given.");
  auto held = DataFolder::hold(options.dataDirectory);
  if (!held) return held.error();
  data = std::move(held).value();

  // One server per data folder: a second would remove the part files the first is storing.
  dataLock = data->open("devserver.lock", O_RDWR | O_CREAT, 0600);
  if (dataLock < 0) return serverError(2, "Cannot use the data folder " + options.dataDirectory);
  // LOCK_NB makes a taken lock fail at once instead of waiting. The lock belongs to the open
  // descriptor, so it ends with the close or with the process, and a lock file left on disk does
  // not block the next start.
  if (::flock(dataLock, LOCK_EX | LOCK_NB) != 0) {
    closeData();
    return serverError(6, "Another development server is running on the data folder " +
                              options.dataDirectory + "; stop it first or give another folder.");
  }
  // Every file below is reached beneath the held folder.
  auto db = SqliteDatabase::open(data->path() + "/devserver.sqlite");
  if (!db) return db.error();
  ctx = std::make_unique<ServerContext>();
  ctx->options = options;
  // The routes get the path of the held folder, while Impl's own options keep the path the user
  // gave, which the messages name.
  ctx->options.dataDirectory = data->path();
  ctx->data = data.get();
  ctx->db = std::move(*db);
  // The tables have to be there before the catalogue is queried below.
  if (auto error = DevServerSchema::apply(*ctx->db)) return error;
  KitRoutes::removeUnlistedParts(*ctx);
  ctx->catalogue = std::make_unique<CatalogueStore>(ctx->db);
  ctx->accounts = std::make_unique<AccountStore>(ctx->db);
  auto empty = ctx->catalogue->isEmpty();
  if (!empty) return empty.error();
  // Seeding depends on the catalogue being empty, so a restart on the same folder keeps what is
  // there.
  if (*empty) {
    if (auto error = CatalogueSeeder::seed(*ctx->db)) return error;
    platform::Log::info("devserver: made the catalogue in " + options.dataDirectory);
  }
  auto maker = options.mediaMaker ? options.mediaMaker : MediaMaker::makeDefault();
  ctx->media = std::make_unique<MediaLibrary>(data->path() + "/media", std::move(maker));
  return std::nullopt;
}

void DevServer::Impl::configure() {
  auto& s = *server;
  s.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // A route that wrote its own body keeps it: the container endpoint's 404 still says "No
        // container of this id.", while an unknown path gets the general text.
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        RouteSupport::sendError(res, res.status, statusMessage(res.status));
        return httplib::Server::HandlerResponse::Handled;
      }));
  s.set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown exception";
        try {
          std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        // The exception's text goes to the log only; the client gets the fixed message for 500.
        platform::Log::error("devserver: " + req.method + " " + req.path + " failed: " + what);
        RouteSupport::sendError(res, 500, statusMessage(500));
      });
  // Paths only: queries of the signed API carry user tokens.
  s.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    platform::Log::debug("devserver: " + req.method + " " + req.path + " " +
                         std::to_string(res.status));
  });
  // Each group of routes is given the context by reference, so openData must have succeeded before
  // this.
  OAuthRoutes::install(s, *ctx);
  ApiV3Routes::install(s, *ctx);
  ApiV2Routes::install(s, *ctx);
  GifRoutes::install(s, *ctx);
  MediaRoutes::install(s, *ctx);
  ContainerRoutes::install(s, *ctx);
  PushRoutes::install(s, *ctx);
  AdRoutes::install(s, *ctx);
  CollectionRoutes::install(s, *ctx);
  KitRoutes::install(s, *ctx);
}

DevServer::DevServer(DevServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

DevServer::~DevServer() { stop(); }

platform::Result<int> DevServer::start(int port) {
  // This test comes before anything is replaced, since a new HttpServer would otherwise destroy
  // the one the running thread uses.
  if (isRunning()) return serverError(3, "The server is already running.");
  if (port < 0 || port > 65535) return serverError(4, "The port is out of range.");
  // The port first: a server refused its port leaves the data folder as it was.
  impl_->server = std::make_unique<HttpServer>(impl_->options.http);
  // Port 0 leaves the choice to the system, and `bound` is the port it gave.
  int bound = impl_->server->bindTo("127.0.0.1", port);
  if (bound <= 0) {
    const int reason = impl_->server->bindError();
    impl_->server.reset();
    const std::string where = "127.0.0.1:" + std::to_string(port);
    if (reason == EADDRINUSE)
      return serverError(5, "The port " + std::to_string(port) + " is in use (" + where +
                                "): stop what listens there or choose another port.");
    return serverError(
        5, "Cannot listen on " + where + (reason ? std::string(": ") + std::strerror(reason) : ""));
  }
  if (auto error = impl_->openData()) {
    impl_->server.reset();
    impl_->closeData();
    return *error;
  }
  // Routes are installed before the thread starts, so no request meets a half-filled server.
  impl_->configure();
  impl_->ctx->port = bound;
  // The flag ends the wait below if listening returns before the server was ever seen running. It
  // is shared because the thread outlives this call.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  impl_->thread = std::thread([server = impl_->server.get(), finished] {
    server->listen_after_bind();
    *finished = true;
  });
  // stop() only reaches a server whose accept loop has begun.
  while (!impl_->server->is_running() && !*finished) std::this_thread::yield();
  return bound;
}

void DevServer::stop() {
  if (!impl_->server) return;
  // Makes listen_after_bind return, which lets the join below finish.
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->server.reset();
  impl_->closeData();
}

bool DevServer::isRunning() const { return impl_->server && impl_->server->is_running(); }

// The context exists only while the data is open, so a stopped server reports 0.
int DevServer::port() const { return impl_->ctx ? impl_->ctx->port.load() : 0; }

std::string DevServer::baseURL() const {
  return "http://127.0.0.1:" + std::to_string(port()) + "/";
}

}  // namespace devserver
