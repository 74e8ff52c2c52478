#pragma once

#include <string>
#include <vector>

#include "cli/CommandEnvironment.h"

// Exit statuses of the zorvik command.
enum ZorvikExit : int { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2 };

// Runs one zorvik command line (arguments after the program name) in this process on the main
// thread and answers its exit status: 0 on success, 1 with a one-line "zorvik: ..." error on
// failure (offline, server error, bad file), 2 on usage errors.
//
// The parser is given the command the line names, or every command (as help and unknown commands
// need); both read every line alike, which tests check.
enum class ParserCommands { Named, Every };
int runZorvik(const std::vector<std::string>& arguments, CommandEnvironment& environment,
              ParserCommands commands = ParserCommands::Named);
