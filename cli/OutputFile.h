#pragma once

#include <string>

#include "cli/CommandEnvironment.h"
#include "platform/foundation/Data.h"

// The files a command writes where the user names them (waveform --out, the pictures of
// screens --out, a video tone named by its GIF). What is at the path decides how it is written,
// and nothing but a regular file is ever replaced:
// - nothing, or a regular file: written under a temporary name beside it and renamed over it (a
//   replaced file keeps its mode, a new one gets 0666 less the umask), so a reader never sees a
//   part of it;
// - a FIFO or a character device (/dev/null, a terminal): opened and written in place, never
//   replaced or unlinked; a FIFO with no reader is waited for up to the environment's time-out,
//   and so is a reader that stops reading;
// - anything else (a folder, a socket, a block device, a link to nothing): left as it is, and the
//   command fails saying what is there.
// Failures throw CommandFailure "<path>: <why>" (the system's reason where it has one). May be
// called on any thread; a wait says so on stderr (WaitNotice).
namespace OutputFile {

// What a symbolic link at the path stands for.
enum class Links {
  // The user named the path: a link stands for what it leads to, as for the standard tools.
  Follow,
  // A path in the app's home: nothing is written through a link; a new file takes its place,
  // private to the user (0600) as every file of the home.
  Replace,
};

void write(const std::string& path, const platform::Data& bytes,
           const CommandEnvironment& environment, Links links = Links::Follow);

// A folder for output files: made, with the missing ones above it, when nothing is there; used
// when a folder (or a link to one) is; anything else throws CommandFailure saying what is there.
void makeFolder(const std::string& path);

}  // namespace OutputFile
