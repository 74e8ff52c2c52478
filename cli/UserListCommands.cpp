#include "cli/UserListCommands.h"

#include <algorithm>

#include "app/api/ZVZorvikAPIv3ServerTransport.h"
#include "app/services/MadeRingtoneUploads.h"
#include "app/services/ZVRingtoneEntityService.h"
#include "app/store/ZVRingtoneCache.h"
#include "app/store/ZVStoreModel.h"
#include "cli/AppSession.h"
#include "cli/CatalogueCommands.h"
#include "cli/CommandFailure.h"
#include "cli/OutputPrinter.h"
#include "cli/TerminalText.h"
#include "platform/foundation/Error.h"

namespace {

using Ringtones = ZVRingtoneEntityService::Ringtones;

// Says on stderr, as the command ends however it ends, what the service found of the list that
// the user must hear (a server that forgot this device, a made ringtone whose file is gone).
class Notices {
 public:
  explicit Notices(AppSession& session) : session_(session) {}
  ~Notices() {
    auto* err = session_.environment().err;
    for (const auto& line : session_.ringtones().takeNotices())
      if (err) *err << "zorvik: " << TerminalText::errorLine(line) << "\n";
  }
  Notices(const Notices&) = delete;
  Notices& operator=(const Notices&) = delete;

 private:
  AppSession& session_;
};

const Ringtones& readStoredList(AppSession& session) {
  session.readUserList();
  return session.ringtones().userRingtones();
}

void mergeServerList(AppSession& session) {
  auto& service = session.ringtones();
  auto merged = std::make_shared<bool>(false);
  session.perform("your ringtones on the server", [&](auto done) {
    service.updateEntitiesFromServerWithCompletion([merged, done](bool ok) {
      *merged = ok;
      done(std::nullopt);
    });
  });
  if (*merged) return;
  const std::string what = "your ringtones on the server";
  if (const auto& why = service.lastUpdateFailure())
    throw CatalogueCommands::listFailure(what, *why);
  throw CommandFailure(what + ": the list could not be read or stored");
}

ZVZorvikRingtonePtr findByID(const Ringtones& list, std::int64_t ringtoneID) {
  for (auto& r : list)
    if (r && r->item_id() == ringtoneID) return r;
  return nullptr;
}

// The made ringtones of the list that a sync sends, and those whose file the server refused.
std::size_t pendingUploads(const Ringtones& list) {
  std::size_t count = 0;
  for (auto& r : list)
    if (r && r->item_id().value_or(0) == 0 && !OutputPrinter::uploadRefused(*r)) ++count;
  return count;
}

std::size_t refusedUploads(const Ringtones& list) {
  return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [](const auto& r) {
    return r && OutputPrinter::uploadRefused(*r);
  }));
}

// The stored ringtones deleted here whose delete the server has not taken yet.
std::size_t pendingDeletes(AppSession& session) {
  auto count = std::make_shared<std::size_t>(0);
  session.perform("your stored ringtones", [&](auto done) {
    session.ringtones().cache()->entitiesWithPredicate(
        platform::store::Predicate::equal(ZVStoreModel::kIsRingtoneDeletedAttribute, true), {},
        [count, done](const std::optional<platform::store::ModelList>& rows,
                      const platform::OptionalError& error) {
          *count = rows ? rows->size() : 0;
          if (rows || error) return done(error);
          done(platform::Error::withDescription("zorvik", 1, "the store could not be read"));
        });
  });
  return *count;
}

// "; the upload of "<artist> - <title>" ..." for each made ringtone a sync did not bring to the
// server: refused, unreadable, or held until its settle time, each as the upload's owner says it.
std::string heldUploads(const ZVRingtoneEntityService& service, const Ringtones& list) {
  std::string text;
  for (const auto& r : list) {
    if (!r || r->item_id().value_or(0) != 0) continue;
    const std::string localID = r->localAudioFileName();
    if (auto unreadable = service.uploadUnreadable(localID)) {
      text += "; the upload of \"" + MadeRingtoneUploads::nameOf(*r) +
              "\" was not sent: " + unreadable->localizedDescription() + " (" +
              r->pathToLocalAudio().value_or(localID) + ")";
      continue;
    }
    const auto state = OutputPrinter::uploadState(*r);
    if (state != MadeRingtoneUploads::State::kRefused && !service.uploadHeldToSettle(localID))
      continue;
    if (auto line = MadeRingtoneUploads::line(*r, state)) text += "; " + *line;
  }
  return text;
}

}  // namespace

namespace UserListCommands {

void myRingtones(AppSession& session, OutputPrinter& printer) {
  Notices notices(session);
  readStoredList(session);
  try {
    session.signIn();
    mergeServerList(session);
  } catch (const CommandFailure&) {
    // Offline: what is stored is still the user's list.
    CatalogueCommands::printRingtones(printer, session.ringtones().userRingtones());
    throw;
  }
  CatalogueCommands::printRingtones(printer, session.ringtones().userRingtones());
}

void add(AppSession& session, OutputPrinter& printer, std::int64_t ringtoneID) {
  session.loadUserList();
  auto& service = session.ringtones();
  auto ringtone = session.ringtoneWithID(ringtoneID);
  const std::string what = "ringtone " + std::to_string(ringtoneID);
  session.progress("downloading " + what, 0);
  const auto failed = session.outcome(
      "adding " + what, [&](auto done) { service.downloadRingtone(ringtone, true, done); });
  if (failed) {
    // Taken into the list, the ringtone stays there when its audio cannot be had (as in the app,
    // whose screens then offer to download it); the user is told which of the two happened.
    readStoredList(session);
    if (!findByID(service.userRingtones(), ringtoneID))
      throw CommandFailure(AppSession::describe("adding " + what, *failed));
    std::string why = AppSession::describe(
        what + " is in your list, but its audio could not be downloaded", *failed);
    if (why.ends_with('.')) why.pop_back();
    throw CommandFailure(why + "; \"zorvik add " + std::to_string(ringtoneID) + "\" tries again");
  }
  session.progress("downloading " + what, 1);
  ringtone->setIsUserRingtone(true);
  CatalogueCommands::printRingtones(printer, {ringtone});
}

void remove(AppSession& session, OutputPrinter& printer, std::int64_t ringtoneID) {
  session.signIn();
  auto ringtone = findByID(readStoredList(session), ringtoneID);
  if (!ringtone)
    throw CommandFailure(AppSession::notFound("ringtone " + std::to_string(ringtoneID)) +
                         " in your list");
  auto& service = session.ringtones();
  const auto failed = session.outcome("deleting ringtone " + std::to_string(ringtoneID),
                                      [&](auto done) { service.deleteRingtone(ringtone, done); });
  // A refusal by the server comes in the service's own domain; anything else failed here.
  if (failed && failed->domain != service.errorDomain())
    throw CommandFailure(AppSession::describe("ringtone " + std::to_string(ringtoneID), *failed));
  if (failed)
    throw CommandFailure("ringtone " + std::to_string(ringtoneID) +
                         " left your list here; the server did not take the delete, \"zorvik "
                         "sync\" sends it again");
  printer.record(platform::Value::map({{"deleted", ringtoneID}}),
                 "deleted " + std::to_string(ringtoneID));
}

void sync(AppSession& session, OutputPrinter& printer, bool resendRefused) {
  Notices notices(session);
  session.signIn();
  auto& service = session.ringtones();
  if (resendRefused) service.resendRefusedUploads();
  // The merge below reads the whole list; the uploads need only their own rows.
  session.startStoredUploads();
  session.perform("deleting",
                  [&](auto done) { service.deleteRingtones([done] { done(std::nullopt); }); });
  session.settle();
  mergeServerList(session);
  // What the merge found waiting (made ringtones a server no longer lists) goes in this sync.
  if (service.uploadsOnTheirWay() > 0) {
    session.settle();
    mergeServerList(session);
  }
  const auto& list = service.userRingtones();
  const std::size_t uploads = pendingUploads(list);
  const std::size_t refused = refusedUploads(list);
  const std::size_t deletes = pendingDeletes(session);
  printer.record(
      platform::Value::map({{"ringtones", list.size()},
                            {"pendingUploads", uploads},
                            {"refusedUploads", refused},
                            {"pendingDeletes", deletes}}),
      "your list: " + OutputPrinter::counted(list.size(), "ringtone") + ", " +
          OutputPrinter::counted(uploads, "upload") + " pending" +
          (refused > 0 ? ", " + OutputPrinter::counted(refused, "upload") + " refused" : "") +
          (deletes > 0 ? ", " + OutputPrinter::counted(deletes, "delete") + " pending" : ""));
  if (uploads > 0 || refused > 0 || deletes > 0)
    throw CommandFailure(std::string("not everything reached the server") +
                         (uploads > 0 || deletes > 0 ? "; it stays queued for the next sync" : "") +
                         heldUploads(service, list));
}

}  // namespace UserListCommands
