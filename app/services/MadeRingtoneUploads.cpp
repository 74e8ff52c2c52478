/*
 * Works out how a ringtone's upload stands from two stored things, the row's server id and the
 * upload record under its local id. A move reads that state, looks the event up in the table, then
 * writes or removes the record, along with the row when the id changes. For held ringtones,
 * resendAll() does the same in bulk from the records alone. The flag and the line turn a state
 * into what the user is shown.
 */
#include "app/services/MadeRingtoneUploads.h"

#include "app/services/ZVRingtoneSyncQueue.h"
#include "app/store/ZVUploadRecords.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/net/RequestedWaits.h"

using State = MadeRingtoneUploads::State;
using Event = MadeRingtoneUploads::Event;

namespace {

// These words are stored in the records, so changing one would orphan what is already saved.
// Without a server id or a refusal, a record with an unknown word reads as sent and unanswered.
constexpr const char* kSending = "sending";
constexpr const char* kUnanswered = "unanswered";
constexpr const char* kUnlisted = "unlisted";
constexpr const char* kRefused = "refused";

double now() { return platform::Clock::current()->now().timeIntervalSinceReferenceDate(); }

std::optional<ZVUploadRecord> recordOf(const std::string& localID) {
  return ZVRingtoneSyncQueue::record(localID);
}

platform::Error refusedMove(const ZVZorvikRingtone& row, State from, Event event) {
  return platform::Error::withDescription(
      "MadeRingtoneUploads", 1,
      "the upload of " + row.localAudioFileName() + " cannot move from \"" +
          MadeRingtoneUploads::name(from) + "\" by \"" + MadeRingtoneUploads::name(event) + "\"");
}

}  // namespace

// Each pair of state and event appears once, so the order of the entries does not matter. What is
// absent counts too: a refused or no longer listed ringtone has no send and must first return to
// made, and one being sent cannot be sent again meanwhile.
const std::vector<MadeRingtoneUploads::Transition>& MadeRingtoneUploads::table() {
  static const std::vector<Transition> moves{
      {State::kMade, Event::kSend, State::kSending},
      {State::kMade, Event::kTaken, State::kOnServer},
      {State::kSending, Event::kTaken, State::kOnServer},
      {State::kSending, Event::kNoAnswer, State::kSentUnanswered},
      {State::kSending, Event::kRefused, State::kRefused},
      {State::kSending, Event::kNothingSent, State::kMade},
      {State::kSentUnanswered, Event::kTaken, State::kOnServer},
      {State::kSentUnanswered, Event::kSend, State::kSending},
      {State::kRefused, Event::kResendAsked, State::kMade},
      {State::kRefused, Event::kTaken, State::kOnServer},
      {State::kOnServer, Event::kTaken, State::kOnServer},
      {State::kOnServer, Event::kUnlisted, State::kNoLongerListed},
      {State::kNoLongerListed, Event::kListed, State::kOnServer},
      {State::kNoLongerListed, Event::kTaken, State::kOnServer},
      {State::kNoLongerListed, Event::kResendAsked, State::kMade},
  };
  return moves;
}

std::optional<State> MadeRingtoneUploads::next(State from, Event event) {
  for (const auto& move : table())
    if (move.from == from && move.event == event) return move.to;
  return std::nullopt;
}

const char* MadeRingtoneUploads::name(State state) {
  switch (state) {
    case State::kMade: return "made";
    case State::kSending: return "sending";
    case State::kSentUnanswered: return "sent-unanswered";
    case State::kOnServer: return "on the server";
    case State::kRefused: return "refused";
    case State::kNoLongerListed: return "no longer listed";
  }
  return "";
}

const char* MadeRingtoneUploads::name(Event event) {
  switch (event) {
    case Event::kSend: return "send";
    case Event::kTaken: return "taken";
    case Event::kNoAnswer: return "no answer";
    case Event::kRefused: return "refused";
    case Event::kUnlisted: return "unlisted";
    case Event::kListed: return "listed";
    case Event::kResendAsked: return "resend asked";
    case Event::kNothingSent: return "nothing sent";
  }
  return "";
}

// The id decides first. With one, only an unlisted record matters; without one, an unlisted record
// counts for nothing and a refusal outranks the stored word. So id 42 with an unlisted record is
// no longer listed, while id 0 with the same record is made.
State MadeRingtoneUploads::stateOf(const ZVZorvikRingtone& row) {
  // Only a ringtone made here has a record: another is on the server by its id.
  const bool hasID = row.item_id().value_or(0) > 0;
  const auto record = recordOf(row.localAudioFileName());
  if (hasID) return record && record->state == kUnlisted ? State::kNoLongerListed : State::kOnServer;
  if (!record || record->state == kUnlisted) return State::kMade;
  if (record->refusal) return State::kRefused;
  return record->state == kSending ? State::kSending : State::kSentUnanswered;
}

// An unlisted record is left out because move() stores 0 as its time, which must not be taken for
// a real one.
std::optional<double> MadeRingtoneUploads::sentAt(const std::string& localID) {
  auto record = recordOf(localID);
  if (!record || record->refusal || record->state == kUnlisted) return std::nullopt;
  return record->sentAt;
}

std::optional<std::string> MadeRingtoneUploads::refusal(const std::string& localID) {
  auto record = recordOf(localID);
  return record ? record->refusal : std::nullopt;
}

platform::OptionalError MadeRingtoneUploads::move(const ZVZorvikRingtone& row, Event event,
                                                  const Details& details) {
  const std::string& localID = row.localAudioFileName();
  const State from = stateOf(row);
  const auto to = next(from, event);
  if (!to) return refusedMove(row, from, event);
  auto earlier = recordOf(localID);
  // Complete as it stands for a send; the other cases that write a record adjust it or start from
  // the earlier one.
  ZVUploadRecord record{localID, details.server, now(), {}, kSending};
  platform::OptionalError error;
  switch (*to) {
    case State::kSending:
      error = ZVUploadRecords::write(record);
      break;
    case State::kSentUnanswered:
      // Keeping the earlier record keeps its time and server, so the settle time runs from when
      // the request left, not from when the answer was given up.
      if (earlier) record = *earlier;
      record.state = kUnanswered;
      error = ZVUploadRecords::write(record);
      break;
    case State::kRefused:
      if (earlier) record = *earlier;
      // The presence of a reason, even an empty one, is what makes stateOf() answer refused.
      record.refusal = details.reason;
      record.state = kRefused;
      error = ZVUploadRecords::write(record);
      break;
    case State::kNoLongerListed:
      record.sentAt = 0;
      record.state = kUnlisted;
      error = ZVUploadRecords::write(record);
      break;
    case State::kOnServer:
    case State::kMade: {
      // The record goes; a move that changes the row's id saves both in one transaction.
      const std::int64_t storedID = row.item_id().value_or(0);
      // Taken brings the server's id, a return to made clears it, and listed keeps it. A new
      // ringtone taken as 42 goes from 0 to 42, resending a no longer listed 42 goes from 42 to 0,
      // and 42 listed again stays 42, so only its record is removed.
      const std::int64_t id = event == Event::kTaken ? details.id : *to == State::kMade ? 0 : storedID;
      if (id == storedID) {
        error = ZVUploadRecords::remove(localID);
      } else {
        // Were the record removed without the new id being saved, a ringtone the server has taken
        // would read as made and could be sent again.
        error = ZVUploadRecords::writeWithRow(
            localID, std::nullopt,
            {storedID, id, event == Event::kTaken ? details.shortLink : std::nullopt});
      }
      break;
    }
  }
  if (error) platform::Log::warning("Upload state not stored: " + error->toString());
  return error;
}

// Works from the records without reading the rows or calling move(). One that cannot be saved is
// logged and passed over, so the answer holds only ringtones whose change was stored.
std::vector<std::string> MadeRingtoneUploads::resendAll() {
  ZVRingtoneSyncQueue::takeEarlierRecords();
  std::vector<std::string> moved;
  auto records = ZVUploadRecords::all();
  if (!records) {
    platform::Log::warning("Upload state not read: " + records.error().toString());
    return moved;
  }
  for (const auto& record : *records) {
    platform::OptionalError error;
    // A refused ringtone has no server id, so removing its record is enough for stateOf() to
    // answer made.
    if (record.refusal) {
      error = ZVUploadRecords::remove(record.localID);
    } else if (record.state == kUnlisted) {
      // Here the row still holds an id, which must be cleared with the record; with the record
      // alone gone, the ringtone would read as on the server.
      error = ZVUploadRecords::writeWithRow(record.localID, std::nullopt, {std::nullopt, 0, {}});
    } else {
      continue;
    }
    if (error) {
      platform::Log::warning("Upload state not stored: " + error->toString());
      continue;
    }
    moved.push_back(record.localID);
  }
  return moved;
}

std::optional<std::string> MadeRingtoneUploads::flag(State state) {
  switch (state) {
    case State::kMade:
    case State::kSending:
    case State::kSentUnanswered: return std::string("upload-pending");
    case State::kRefused: return std::string("upload-refused");
    case State::kNoLongerListed: return std::string("no-longer-on-the-server");
    case State::kOnServer: return std::nullopt;
  }
  return std::nullopt;
}

// A missing title gives way to the file name, and a missing or empty artist drops out with its
// dash: "Rain" instead of "Choir - Rain".
std::string MadeRingtoneUploads::nameOf(const ZVZorvikRingtone& row) {
  std::string name = row.title().value_or(row.localAudioFileName());
  if (row.artist() && !row.artist()->empty()) name = *row.artist() + " - " + name;
  return name;
}

std::optional<std::string> MadeRingtoneUploads::line(const ZVZorvikRingtone& row, State state) {
  const std::string name = "\"" + nameOf(row) + "\"";
  const std::string file = row.pathToLocalAudio().value_or(row.localAudioFileName());
  const std::string resend = std::string("\"") + kResendCommand + "\"";
  switch (state) {
    case State::kRefused:
      return "the upload of " + name + " was refused by the server (" +
             refusal(row.localAudioFileName()).value_or("its file was refused") + "): " + resend +
             " sends it again, or remove its file (" + file +
             ") and the next sync drops it from your list";
    case State::kNoLongerListed:
      return name + " (" + std::to_string(row.item_id().value_or(0)) +
             ") is no longer on the server: its list lacks it (taken off it by another device, or "
             "the server lost or restored its data); it stays here with its file, and " +
             resend + " sends it again";
    case State::kSending:
    case State::kSentUnanswered: {
      const auto sent = sentAt(row.localAudioFileName());
      // Says nothing once the settle time has passed: sent at 1000, the line shows at 1599 and is
      // gone at 1600.
      if (!sent || *sent + kSettleSeconds <= now()) return std::nullopt;
      using platform::net::RequestedWaits;
      return "the upload of " + name + " left at " +
             RequestedWaits::dateText(platform::Date::fromReference(*sent)) +
             " without an answer, and the server's list does not show it yet (the server may "
             "still be storing it): it is sent again after " +
             RequestedWaits::dateText(platform::Date::fromReference(*sent + kSettleSeconds)) +
             " if the list still lacks it; " + resend + " sends it now";
    }
    case State::kMade:
    case State::kOnServer: return std::nullopt;
  }
  return std::nullopt;
}
