#pragma once

#include "cli/AppSession.h"

class OutputPrinter;

// The main journey in one command: starts the development server (its own executable) on a free
// loopback port with a fresh data folder, then, as the app in a fresh home, signs the device in,
// lists the charts, adds and downloads one ringtone, makes a ringtone from a generated song,
// uploads it and lists the user's ringtones. The folders are kept and printed at the end; an
// interrupt (Ctrl-C, SIGTERM, SIGHUP) says on stderr where they are and stops the server.
namespace DemoCommand {

// options.home, options.server and options.gifServer are replaced by the demo's own.
void run(SessionOptions options, CommandEnvironment& environment, OutputPrinter& printer);

}  // namespace DemoCommand
