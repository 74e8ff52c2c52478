#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Result.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSessionTask.h"

namespace platform::net {

// The upload and download tasks of background sessions that have started and not ended, one
// record each (kind, description, request, body file) in a folder of the app home per session
// identifier: "Library/URLSessionBackground/<SHA-256 of the identifier>/<name>.task", with an
// upload's body bytes beside it as "<name>.body". A record lives from the task's start until its
// outcome was handed over, so one left behind belongs to a task that a process did not finish.
// Once the transfer has ended, its outcome (the server's answer or the failure, and a finished
// download's file, kept as "<name>.download") is written into the record before it is handed
// over: a record left behind with an outcome belongs to a task whose outcome a process did not
// hand over, which the next session hands over instead of running the task again.
// Records are claimed by the process that runs their task: a session made while another session
// of this process runs a task never makes that task again. Internal to this folder; thread-safe.
class BackgroundTaskStore {
 public:
  // How a task ended.
  struct Outcome {
    // The server's answer; null when the transfer failed before one came.
    ResponsePtr response;
    OptionalError error;
    // A download's file.
    std::optional<std::string> file;
  };
  struct Record {
    std::string name;
    URLSessionTask::Kind kind = URLSessionTask::Kind::Download;
    std::string description;
    URLRequest request;
    // An upload's body.
    std::optional<std::string> file;
    // Set when the task had ended and its outcome was not handed over.
    std::optional<Outcome> outcome;
  };

  // Claims the record of a starting task, then writes it (a session made meanwhile never takes it
  // for one an earlier run left); `uploadData` is an upload's body held in
  // memory, kept as the record's body file. Answers the record's name, nullopt for a task that
  // cannot be made again (a data task, a body from a stream) or when the record cannot be
  // written (logged). A record larger than a read of it takes (Limits' files.transferRecordBytes)
  // is refused before anything is written: the answer is then the URL error the task fails with
  // (logged).
  static Result<std::optional<std::string>> add(const std::string& identifier,
                                                URLSessionTask::Kind kind,
                                                const std::string& description,
                                                const URLRequest& request,
                                                const std::optional<std::string>& uploadFile,
                                                const std::optional<Data>& uploadData);
  // Writes the outcome into the record (a process ended afterwards keeps it; it is not waited
  // for to reach the disk, so that other transfers' answers are not held up behind the flush),
  // marks the record as ended, and moves a download's file beside it
  // (outcome.file then names the moved file). Answers false, leaving the record as it was, when
  // either cannot be done (logged), a record the outcome would make larger than a read of it
  // takes included. The hook runs once it was recorded.
  static bool recordOutcome(const std::string& identifier, const std::string& name,
                            Outcome& outcome);
  // How many of the tasks of records taken up from earlier runs run at once (the others start as
  // those end).
  static constexpr std::size_t kRunAtOnce = 4;
  // The records of the identifier that no task of this process runs, in the order they were
  // written, claimed now: at most Limits' store.unfinishedTransfers, those with a recorded outcome
  // first (handing it over sends nothing, and removes what its owner is done with), then the last
  // written. The others are dropped unread in one step whatever their number (their files are
  // removed in the background, holding the app's background time so that the end of a run lets the
  // removal finish), with one log line that says how many. Records that cannot be read are logged
  // and removed; a download's outcome whose file is gone is left out (the download runs again).
  static std::vector<Record> claimUnfinished(const std::string& identifier);
  // Removes a record with its body and download files and releases the claim.
  static void remove(const std::string& identifier, const std::string& name);
  // The folder of an identifier's records.
  static std::string folder(const std::string& identifier);

  // Called with the record's name each time an outcome was recorded, before it is handed over;
  // tests end a process there, as one ended between the two would be. Null: none.
  static void setOutcomeRecordedHook(std::function<void(const std::string& name)> hook);
};

}  // namespace platform::net
