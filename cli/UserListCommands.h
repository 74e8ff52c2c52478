#pragma once

#include <cstdint>

class AppSession;
class OutputPrinter;

// The user's own list: kept in the store, mirrored on the server by the ringtone service.
namespace UserListCommands {

// The stored list after a merge with the server's. Offline the stored list is still printed,
// then the failure is reported.
void myRingtones(AppSession& session, OutputPrinter& printer);
// Takes a catalogue ringtone into the list and downloads its audio; prints its line.
void add(AppSession& session, OutputPrinter& printer, std::int64_t ringtoneID);
// Removes it here and on the server; a server delete that fails stays queued.
void remove(AppSession& session, OutputPrinter& printer, std::int64_t ringtoneID);
// Sends pending uploads and deletes (with `resendRefused`, the uploads the server refused too),
// then merges the server's list.
void sync(AppSession& session, OutputPrinter& printer, bool resendRefused = false);

}  // namespace UserListCommands
