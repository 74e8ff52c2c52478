#pragma once

#include <cstdint>
#include <string>

#include "platform/media/MediaLibrary.h"

class AppSession;
class OutputPrinter;

// The editor's road on the command line.
namespace EditorCommands {

// The song at the path as the media picker hands it over; throws CommandFailure when it cannot
// be read.
platform::media::MediaItem songItem(const std::string& path);

// Usage checks made before the app is launched; each throws UsageFailure.
void checkCut(double start, double end);
void checkGifID(const std::string& gifID);

// Cuts start..end seconds of the song into a faded (unless !fade), tagged ".m4r" in Documents,
// stores it as a made ringtone (server id 0) and starts its upload. Prints the file's path.
void makeRingtone(AppSession& session, OutputPrinter& printer, const std::string& song,
                  double start, double end, bool fade);
// Draws the song's waveform into a PNG file.
void waveform(AppSession& session, OutputPrinter& printer, const std::string& song,
              const std::string& out);
// Makes the GIF video tone of a ringtone and prints the MP4's path.
void videoTone(AppSession& session, OutputPrinter& printer, const std::string& gifID,
               std::int64_t ringtoneID);

}  // namespace EditorCommands
