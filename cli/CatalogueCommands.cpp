#include "cli/CatalogueCommands.h"

#include <sys/stat.h>

#include <cmath>

#include "app/api/ZVZorvikAPIv3ServerTransport.h"
#include "app/model/ZVGiff.h"
#include "app/model/ZVParser.h"
#include "app/model/ZVRingtonesCollection.h"
#include "app/model/ZVWallpaper.h"
#include "app/model/ZVWallpapersCategory.h"
#include "app/model/ZVZorvikRingtone.h"
#include "app/services/ZVRingtoneEntityService.h"
#include "app/services/ZVRingtonesCollectionEntityService.h"
#include "app/services/ZVServiceLayer.h"
#include "app/services/ZVWallpapersEntityService.h"
#include "cli/AppSession.h"
#include "cli/CommandFailure.h"
#include "cli/OutputPrinter.h"
#include "platform/foundation/Limits.h"
#include "platform/home/HomeFolder.h"
#include "platform/store/JsonAdapter.h"

namespace {

using platform::Value;
using platform::store::ModelList;

// Collections asked for at once (the app's screens page through fewer).
constexpr std::int32_t kCollectionLimit = 1000;

// A server's list that was read and could not be mapped.
CommandFailure unreadableList(const std::string& what) {
  return CommandFailure(what +
                        ": the server's list cannot be read (an entry that cannot be read or "
                        "with an identifier or address over " +
                        std::to_string(platform::Limits::current().texts.modelTextBytes) +
                        " bytes, or more than " + std::to_string(ZVParser::listLimits().items) +
                        " entries)");
}

// The models under the reply's list ("data.items", or "data" itself when that is the list).
ModelList listOf(const Value& reply, const platform::store::ModelClass& cls,
                 const std::string& what) {
  for (const char* path : {"data.items", "data"}) {
    if (!reply.valueForKeyPath(path).isList()) continue;
    if (auto list = ZVParser::parseEntitiesFromJSON(reply, path, false, &cls)) return *list;
    throw unreadableList(what);
  }
  throw CommandFailure(what + ": the server's reply holds no list");
}

ModelList collectionsOf(AppSession& session) {
  session.signIn();
  auto& service = *session.services().ringtonesCollectionEntityService();
  session.perform("collections", [&](auto done) {
    service.obtainEventsWithRange(ZVRange{0, kCollectionLimit}, std::move(done));
  });
  return ModelList(service.events().begin(), service.events().end());
}

using Ringtones = ZVRingtoneEntityService::Ringtones;

// `noListIsEmpty`: a reply without a list answers none (a search that found nothing); otherwise
// a reply whose list cannot be read fails.
Ringtones fetchRingtones(AppSession& session, const std::string& what,
                         const std::function<void(ZVRingtoneEntityService::ListHandler)>& start,
                         bool noListIsEmpty = false) {
  session.signIn();
  struct State {
    bool done = false;
    std::optional<Ringtones> list;
    platform::OptionalError error;
  };
  auto state = std::make_shared<State>();
  start([state](const std::optional<Ringtones>& list, const platform::OptionalError& error) {
    state->done = true;
    state->list = list;
    state->error = error;
  });
  session.waitUntil([state] { return state->done; }, what);
  if (state->error) throw CatalogueCommands::listFailure(what, *state->error);
  if (!state->list && !noListIsEmpty) throw unreadableList(what);
  return state->list.value_or(Ringtones());
}

// The JSON object of a ringtone (see printRingtones).
Value ringtoneObject(const ZVZorvikRingtone& r) {
  auto json = platform::store::JsonAdapter::JSONDictionaryFromModel(r);
  Value object = json ? std::move(json).value() : Value(Value::Map());
  if (!r.duration() && r.ringtoneLength()) object.set("duration", *r.ringtoneLength());
  // A size is a count of bytes, printed as one whether the catalogue named it or the file here
  // tells it (a fraction from a server stays as it came).
  if (const Value& size = object["fullsize"]; size.isDouble()) {
    const double bytes = size.doubleOr(0);
    if (bytes == std::trunc(bytes) && std::fabs(bytes) < 0x1p53)
      object.set("fullsize", static_cast<std::int64_t>(bytes));
  }
  if (!r.isUserRingtone() && !r.createdByApp()) return object;
  const auto path = r.pathToLocalAudio();
  // The entry itself: a link in its place is not followed to tell another file's size.
  struct stat entry {};
  const bool file = path && platform::HomeFolder::lstat(path->c_str(), &entry) == 0 &&
                    S_ISREG(entry.st_mode) && r.localFileExist();
  object.set("file", file ? Value(*path) : Value());
  if (file) object.set("fullsize", static_cast<std::int64_t>(entry.st_size));
  const bool uploadPending = OutputPrinter::uploadPending(r);
  const bool uploadRefused = OutputPrinter::uploadRefused(r);
  object.set("uploadPending", uploadPending);
  object.set("uploadRefused", uploadRefused);
  // Listed by the server once, under its id, and no longer.
  object.set("noLongerOnServer",
             OutputPrinter::uploadState(r) == MadeRingtoneUploads::State::kNoLongerListed);
  // Its 0 names nothing a command takes.
  if (uploadPending || uploadRefused) object.set("id", Value());
  object.set("deletePending", r.isRingtoneDeleted());
  return object;
}

}  // namespace

namespace CatalogueCommands {

CommandFailure listFailure(const std::string& what, const platform::Error& error) {
  if (error.localizedDescription() == ZVRingtoneEntityService::kUnreadableListDescription)
    return unreadableList(what);
  return CommandFailure(AppSession::describe(what, error));
}

void charts(AppSession& session, OutputPrinter& printer) {
  auto& service = session.ringtones();
  printRingtones(printer, fetchRingtones(session, "charts", [&](auto handler) {
                   service.obtainTopRingtonesWithRequestHandler(std::move(handler));
                 }));
}

void search(AppSession& session, OutputPrinter& printer, const std::string& text) {
  auto& service = session.ringtones();
  printRingtones(printer,
                 fetchRingtones(
                     session, "search",
                     [&](auto handler) { service.obtainByQuery(text, std::move(handler)); }, true));
}

void similar(AppSession& session, OutputPrinter& printer, std::int64_t ringtoneID) {
  auto& service = session.ringtones();
  session.signIn();
  auto ringtone = session.ringtoneWithID(ringtoneID);
  printRingtones(printer, fetchRingtones(session, "similar", [&](auto handler) {
                   service.obtainSimilarRingtonesForRingtone(ringtone, std::move(handler));
                 }));
}

void collections(AppSession& session, OutputPrinter& printer) {
  printer.models(collectionsOf(session));
}

void collection(AppSession& session, OutputPrinter& printer, std::int64_t collectionID) {
  bool found = false;
  for (auto& model : collectionsOf(session)) {
    auto c = std::dynamic_pointer_cast<ZVRingtonesCollection>(model);
    found = found || (c && c->collectionID() == collectionID);
  }
  if (!found)
    throw CommandFailure(AppSession::notFound("collection " + std::to_string(collectionID)));
  // The members are stored with the ringtones; the service's full list holds them.
  session.readUserList("stored ringtones");
  printRingtones(printer, session.ringtones().ringtonesForCollectionID(collectionID));
}

ModelList categoryList(AppSession& session) {
  session.signIn();
  Value reply = session.fetch("categories", [&](auto handler) {
    session.catalogue().obtainWallpaperCategories(std::move(handler));
  });
  return listOf(reply, ZVWallpapersCategory::modelClassInfo(), "categories");
}

ModelList wallpaperList(AppSession& session, std::int64_t categoryID, std::int32_t page) {
  // Straight from the client: the wallpaper service keeps every page read so far in one list.
  constexpr std::int32_t kPage = ZVWallpapersEntityService::kPageSize;
  session.signIn();
  const std::string what = "wallpapers of category " + std::to_string(categoryID);
  Value reply = session.fetch(what, [&](auto handler) {
    session.catalogue().obtainWallpapersForCategoryID(
        std::to_string(categoryID), ZVRange{page * kPage, kPage}, std::move(handler));
  });
  return listOf(reply, ZVWallpaper::modelClassInfo(), what);
}

void printRingtones(OutputPrinter& printer, const Ringtones& ringtones) {
  printer.together([&] {
    for (const auto& r : ringtones)
      if (r) printer.record(ringtoneObject(*r), OutputPrinter::textOf(*r));
  });
}

ModelList collectionList(AppSession& session) { return collectionsOf(session); }

ZVRingtoneEntityService::Ringtones chartList(AppSession& session) {
  return fetchRingtones(session, "charts", [&](auto handler) {
    session.ringtones().obtainTopRingtonesWithRequestHandler(std::move(handler));
  });
}

void categories(AppSession& session, OutputPrinter& printer) {
  printer.models(categoryList(session));
}

void wallpapers(AppSession& session, OutputPrinter& printer, std::int64_t categoryID,
                std::int32_t page) {
  printer.models(wallpaperList(session, categoryID, page));
}

void gifs(AppSession& session, OutputPrinter& printer, const std::optional<std::string>& text) {
  auto giffs = session.giffs(text);
  printer.models(ModelList(giffs.begin(), giffs.end()));
}

}  // namespace CatalogueCommands
