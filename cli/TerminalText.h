#pragma once

#include <string>
#include <string_view>

// Text on its way to a terminal. Titles, names, paths and error messages may come from a server
// or from file names and hold anything: escape sequences that would move the cursor, recolour
// or retitle the terminal, carriage returns that overwrite what was printed, line breaks that
// split one item over several lines, or bytes that are not UTF-8.
namespace TerminalText {

// The text with its control characters replaced as platform::replacingControlCharacters does (a
// tab stays when keepTabs, for the column separators of a listing); file names made from
// outside text are cleaned the same way, so a printed path is the file's.
std::string clean(std::string_view text, bool keepTabs = false);

// The text cleaned as one line of at most Limits' texts.errorLineBytes: a longer one keeps its
// start and its end, where the reason stands ("<path>: No such file or directory"), with "..."
// for the middle (a long path), never cut inside a character.
std::string errorLine(std::string_view text);

// JSON text with DEL, the C1 controls and the bidirectional ones, which JSON allows raw inside
// strings, written as \u escapes (the C0 controls are escaped by every JSON writer already).
std::string escapeJSONControls(std::string_view json);

}  // namespace TerminalText
