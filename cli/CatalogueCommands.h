#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/services/ZVRingtoneEntityService.h"
#include "cli/CommandFailure.h"
#include "platform/store/ModelObject.h"

class AppSession;
class OutputPrinter;

// The catalogue and user-list commands. Each signs the device in first when needed, runs the
// app's own services and prints through the printer; a failure throws CommandFailure.
namespace CatalogueCommands {

void charts(AppSession& session, OutputPrinter& printer);
void search(AppSession& session, OutputPrinter& printer, const std::string& text);
void similar(AppSession& session, OutputPrinter& printer, std::int64_t ringtoneID);
void collections(AppSession& session, OutputPrinter& printer);
void collection(AppSession& session, OutputPrinter& printer, std::int64_t collectionID);
void categories(AppSession& session, OutputPrinter& printer);
void wallpapers(AppSession& session, OutputPrinter& printer, std::int64_t categoryID,
                std::int32_t page);
void gifs(AppSession& session, OutputPrinter& printer, const std::optional<std::string>& text);

// The failure of a ringtone list: "<what>: the server's list cannot be read (...)" for the
// service's unreadable list, else "<what>: <why>".
CommandFailure listFailure(const std::string& what, const platform::Error& error);

// Prints ringtones, one a line. With --json each is its model's JSON object completed with what
// its text line shows: a made ringtone's length as "duration"; for the user's ringtones "file"
// (the audio on this device, or null), "uploadPending" and "deletePending"; and "fullsize", the
// size of the file on this device when there is one.
void printRingtones(OutputPrinter& printer, const ZVRingtoneEntityService::Ringtones& ringtones);

// The lists behind the commands, for other commands (the screens walk). Each signs in first and
// throws CommandFailure as the commands do.
ZVRingtoneEntityService::Ringtones chartList(AppSession& session);
platform::store::ModelList collectionList(AppSession& session);
platform::store::ModelList categoryList(AppSession& session);
platform::store::ModelList wallpaperList(AppSession& session, std::int64_t categoryID,
                                         std::int32_t page = 0);

}  // namespace CatalogueCommands
