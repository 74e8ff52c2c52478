#pragma once

#include <optional>
#include <string>

class AppSession;
class OutputPrinter;

// Commands about the app itself rather than the catalogue: routing an app URL or a quick
// action, the app's state, and drawing its screens.
namespace AppCommands {

// Hands the URL to the app as the platform does when another app opens it, or (with a
// shortcut type) performs the quick action, and prints the screen it opened. Throws
// CommandFailure when nothing was routed.
void open(AppSession& session, OutputPrinter& printer, const std::optional<std::string>& url,
          const std::optional<std::string>& shortcutType);
// Throws UsageFailure for text that is not a URL with a scheme, or for neither or both of a
// URL and a shortcut type.
void checkOpen(const std::optional<std::string>& url, const std::optional<std::string>& shortcut);

// The signed-in state, the chosen server, the tag-manager container and the remote settings in
// effect, and the number of analytics hits stored.
void status(AppSession& session, OutputPrinter& printer);

// Signs in, then shows each screen of the screens table and writes it as "<scene>.png" in the
// folder; a screen that is not built yet is skipped with a line saying so.
void screens(AppSession& session, OutputPrinter& printer, const std::string& folder);

}  // namespace AppCommands
