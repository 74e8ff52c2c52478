#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/ZVZorvikRingtone.h"
#include "platform/foundation/Error.h"

// The one owner of a made ringtone's upload: its state, the one table of what moves it from one
// state to the next, and what the commands say of it. The state lives in the app's store beside
// the ringtone's row (its upload record, ZVUploadRecords, by the file name that is the ringtone's
// local id), and a move that changes the row as well saves both in one transaction; nothing of it
// lives anywhere else, and every move is saved before anything is sent.
//
//   made             its row has no server id, and no record: never sent (or nothing of it
//                    can be on a server)
//   sending          the record says the request left at a time, for a server; its answer is
//                    awaited in this process
//   sent-unanswered  the same record found by a later process, or an answer that said nothing:
//                    the server may hold it, or may still be storing it
//   on the server    its row holds the server's id (no record)
//   refused          the record keeps the service's reason
//   no longer listed its row keeps the id a list once showed it under; the record says a whole
//                    list of that server lacked it
//
// What the app cannot know, and so never guesses: a list that lacks a ringtone does not say the
// server lost it (it may be answering in fault, restored from an older copy, or the ringtone may
// have been deleted by another device), so absence moves a ringtone only to "no longer listed",
// which sends, deletes and hides nothing.
class MadeRingtoneUploads {
 public:
  enum class State { kMade, kSending, kSentUnanswered, kOnServer, kRefused, kNoLongerListed };
  enum class Event {
    kSend,         // the record is written and the request leaves
    kTaken,        // the server answered its id, or a whole list holds its copy
    kNoAnswer,     // no answer, or one that says nothing of the file; a later process found it
    kRefused,      // the service refused the file for good
    kUnlisted,     // a whole list of the server lacks its id (or holds another file under it)
    kListed,       // a list shows it under its id again
    kResendAsked,  // the user asked to send it again
    kNothingSent,  // its file could not be read as the request was made: nothing left
  };
  struct Transition {
    State from;
    Event event;
    State to;
  };
  // Every move a made ringtone's upload can make; anything not in it is refused.
  static const std::vector<Transition>& table();
  static std::optional<State> next(State from, Event event);
  static const char* name(State state);
  static const char* name(Event event);

  // How long after its body left a server may still be storing an upload whose answer was lost:
  // a ringtone sent but not answered, whose copy the list does not show, is not sent again
  // before this has passed (unless the user asks for it now).
  static constexpr double kSettleSeconds = 600;
  // The command that sends a held, refused or no longer listed ringtone again now.
  static constexpr const char* kResendCommand = "zorvik sync --resend-refused";

  // The ringtone's state, from its row and its record (kOnServer for a ringtone not made here
  // that holds an id, and kMade for one that holds none).
  static State stateOf(const ZVZorvikRingtone& row);
  // When its request left (seconds since 2001), for a sending or sent-unanswered one.
  static std::optional<double> sentAt(const std::string& localID);
  // The service's reason of a refused one.
  static std::optional<std::string> refusal(const std::string& localID);

  // What a move needs besides the row: the server a send goes to, a refusal's reason, the id
  // and short link a ringtone taken by the server is stored under.
  struct Details {
    std::string server;
    std::string reason;
    std::int64_t id = 0;
    std::optional<std::string> shortLink;

    static Details sentTo(std::string server) { return {std::move(server), "", 0, std::nullopt}; }
    static Details refusedFor(std::string reason) { return {"", std::move(reason), 0, std::nullopt}; }
    static Details takenAs(std::int64_t id, std::optional<std::string> shortLink) {
      return {"", "", id, std::move(shortLink)};
    }
  };
  // Moves the made ringtone (as its row is stored now) by the event, when the table allows it
  // from its state now, saving the record and, where the move changes the row's id, the row, at
  // once and in one transaction. The store's error, or the refusal of a move the table has not,
  // leaves everything as it was; the caller sends nothing then.
  static platform::OptionalError move(const ZVZorvikRingtone& row, Event event,
                                      const Details& details);
  static platform::OptionalError move(const ZVZorvikRingtone& row, Event event) {
    return move(row, event, Details::sentTo(""));
  }

  // The user asked to send again what is held: every refused ringtone and every one no longer
  // listed moves to "made" (the latter's row gives up its id in the same transaction). Answers
  // the local ids moved.
  static std::vector<std::string> resendAll();

  // What the lists show of it: "upload-pending", "upload-refused", "no-longer-on-the-server",
  // or none (on the server). A ringtone without a server id shows "-" in place of its id.
  static std::optional<std::string> flag(State state);
  static bool showsID(State state) {
    return state == State::kOnServer || state == State::kNoLongerListed;
  }
  // The one line that tells the user of a ringtone that is not where a sync would leave it, and
  // what sends it; none for a made, sending or listed one.
  static std::optional<std::string> line(const ZVZorvikRingtone& row, State state);
  // "<artist> - <title>", as lines name a ringtone.
  static std::string nameOf(const ZVZorvikRingtone& row);
};
