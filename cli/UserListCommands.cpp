#include "cli/UserListCommands.h"

#include "app/api/ZVZorvikAPIv3ServerTransport.h"
#include "app/services/ZVRingtoneEntityService.h"
#include "cli/AppSession.h"
#include "cli/CommandFailure.h"
#include "cli/OutputPrinter.h"
#include "platform/foundation/Error.h"

namespace {

using Ringtones = ZVRingtoneEntityService::Ringtones;

const Ringtones& readStoredList(AppSession& session) {
  session.readUserList();
  return session.ringtones().userRingtones();
}

void mergeServerList(AppSession& session) {
  auto& service = session.ringtones();
  bool merged = false;
  session.perform("your ringtones on the server", [&](auto done) {
    service.updateEntitiesFromServerWithCompletion([&merged, done](bool ok) {
      merged = ok;
      done(std::nullopt);
    });
  });
  if (merged) return;
  // The service only says that it failed; asking once more tells why (offline, refused, ...).
  session.fetch("your ringtones on the server", [&](auto handler) {
    session.catalogue().obtainUserRingtonesWithRequestHandler(std::move(handler));
  });
  throw CommandFailure("your ringtones on the server: the list could not be read or stored");
}

void printList(OutputPrinter& printer, const Ringtones& list) {
  for (auto& r : list)
    if (r) printer.model(*r, OutputPrinter::textOf(*r));
}

ZVZorvikRingtonePtr findByID(const Ringtones& list, std::int64_t ringtoneID) {
  for (auto& r : list)
    if (r && r->item_id() == ringtoneID) return r;
  return nullptr;
}

std::size_t pendingUploads(const Ringtones& list) {
  std::size_t count = 0;
  for (auto& r : list)
    if (r && r->item_id().value_or(0) == 0) ++count;
  return count;
}

}  // namespace

namespace UserListCommands {

void myRingtones(AppSession& session, OutputPrinter& printer) {
  readStoredList(session);
  try {
    session.signIn();
    mergeServerList(session);
  } catch (const CommandFailure&) {
    // Offline: what is stored is still the user's list.
    printList(printer, session.ringtones().userRingtones());
    throw;
  }
  printList(printer, session.ringtones().userRingtones());
}

void add(AppSession& session, OutputPrinter& printer, std::int64_t ringtoneID) {
  session.loadUserList();
  auto& service = session.ringtones();
  auto ringtone = session.ringtoneWithID(ringtoneID);
  const std::string what = "ringtone " + std::to_string(ringtoneID);
  session.progress("downloading " + what, 0);
  session.perform("adding " + what,
                  [&](auto done) { service.downloadRingtone(ringtone, true, std::move(done)); });
  session.progress("downloading " + what, 1);
  ringtone->setIsUserRingtone(true);
  printer.model(*ringtone, OutputPrinter::textOf(*ringtone));
}

void remove(AppSession& session, OutputPrinter& printer, std::int64_t ringtoneID) {
  session.signIn();
  auto ringtone = findByID(readStoredList(session), ringtoneID);
  if (!ringtone)
    throw CommandFailure("ringtone " + std::to_string(ringtoneID) + " is not in your list");
  auto& service = session.ringtones();
  platform::OptionalError failed;
  session.perform("deleting ringtone " + std::to_string(ringtoneID), [&](auto done) {
    service.deleteRingtone(ringtone, [&failed, done](const platform::OptionalError& error) {
      failed = error;
      done(std::nullopt);
    });
  });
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

void sync(AppSession& session, OutputPrinter& printer) {
  session.signIn();
  auto& service = session.ringtones();
  // The merge below reads the whole list; the uploads need only their own rows.
  session.startStoredUploads();
  session.perform("deleting",
                  [&](auto done) { service.deleteRingtones([done] { done(std::nullopt); }); });
  session.settle();
  mergeServerList(session);
  const auto& list = service.userRingtones();
  const std::size_t pending = pendingUploads(list);
  const bool deletesPending = service.deleteRetryDelay() > 0;
  printer.record(platform::Value::map({{"ringtones", list.size()},
                                       {"pendingUploads", pending},
                                       {"pendingDeletes", deletesPending}}),
                 "your list: " + std::to_string(list.size()) + " ringtones, " +
                     std::to_string(pending) + " uploads pending" +
                     (deletesPending ? ", deletes pending" : ""));
  if (pending > 0 || deletesPending)
    throw CommandFailure("not everything reached the server; it stays queued for the next sync");
}

}  // namespace UserListCommands
