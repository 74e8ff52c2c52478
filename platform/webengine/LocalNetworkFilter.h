#pragma once

#include <optional>
#include <set>
#include <string>

namespace platform::webengine {

// Which requests of a page's content reach the machine's own services and the local network:
// none but those to the origins the app itself loaded pages from. A request to a loopback,
// link-local or private address (or a name of the machine itself) goes nowhere, as browsers
// treat pages from the public network; the rules are the engine's content rules, matched on the
// request's address as the engine writes it (numbers of any form made dotted, names lower-case).

// "scheme://host[:port]" of a web address, lower-case, without a default port; nullopt for one
// that is not http or https.
std::optional<std::string> webOriginOf(const std::string& url);

// Whether the origin's host is loopback, link-local, private or the machine's own name.
bool isLocalNetworkOrigin(const std::string& origin);

// The content rules (as the engine reads them, JSON) refusing every request to a local address
// but those to `allowed` origins.
std::string localNetworkRules(const std::set<std::string>& allowed);

}  // namespace platform::webengine
