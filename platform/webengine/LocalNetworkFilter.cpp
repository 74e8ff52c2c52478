/*
 * Decides which web origins count as local and writes the content rules that block them.
 * webOriginOf() brings an address to one comparable form, isLocalNetworkOrigin() judges the host
 * of such an origin by its text without looking up names, and localNetworkRules() turns a fixed
 * list of host patterns and a set of allowed origins into JSON. The functions share no state; the
 * origin functions expect the lower-case form that webOriginOf() gives.
 */
#include "platform/webengine/LocalNetworkFilter.h"

#include <cstdlib>
#include <string_view>

#include "platform/foundation/Text.h"

namespace platform::webengine {

namespace {

// Any scheme, any user part: what follows is the host.
constexpr std::string_view kAddressStart = "^[a-z]+://([^/@]*@)?";
// A host's end in an address: a port or the path (the engine always writes one).
constexpr std::string_view kHostEnd = "[:/]";

// Local hosts as the engine writes them in an address (IPv4 numbers dotted, IPv6 in brackets and
// shortest form).
constexpr std::string_view kLocalHosts[] = {
    "127\\.[0-9]+\\.[0-9]+\\.[0-9]+", "0\\.[0-9]+\\.[0-9]+\\.[0-9]+",
    "10\\.[0-9]+\\.[0-9]+\\.[0-9]+", "192\\.168\\.[0-9]+\\.[0-9]+", "169\\.254\\.[0-9]+\\.[0-9]+",
    "172\\.1[6-9]\\.[0-9]+\\.[0-9]+", "172\\.2[0-9]\\.[0-9]+\\.[0-9]+",
    "172\\.3[0-1]\\.[0-9]+\\.[0-9]+", "localhost", "[^/:@]*\\.localhost",
    // IPv6 addresses, whose brackets end them.
    "\\[::1?\\]", "\\[f[c-d]", "\\[fe[89ab]", "\\[::ffff:"};

// The text matched literally in a content rule's pattern, written into a JSON string.
std::string literalPattern(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Two layers of escaping: the JSON reader turns the two backslashes into one, which then makes
    // the character literal in the pattern, so 10.0 is written as 10\\.0.
    if (std::string_view(".[]()?*+^$\\|{}").find(c) != std::string_view::npos) out += "\\\\";
    if (c == '"') out += '\\';
    out += c;
  }
  return out;
}

// For text that is already a pattern: only the JSON layer is added, so its operators keep their
// meaning.
std::string jsonPattern(std::string_view pattern) {
  std::string out;
  for (char c : pattern) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

bool matchesDottedPrefix(std::string_view host, std::string_view prefix) {
  return host.substr(0, prefix.size()) == prefix &&
         host.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> webOriginOf(const std::string& url) {
  const std::string text = asciiLowercase(url);
  std::string scheme;
  if (text.rfind("http://", 0) == 0) {
    scheme = "http";
  } else if (text.rfind("https://", 0) == 0) {
    scheme = "https";
  } else {
    return std::nullopt;
  }
  std::size_t start = scheme.size() + 3;
  std::size_t end = text.find_first_of("/?#", start);
  std::string authority = text.substr(start, end == std::string::npos ? end : end - start);
  // The last @ ends the user part, so the host is what follows it.
  if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (authority.empty()) return std::nullopt;
  const std::string defaultPort = scheme == "http" ? ":80" : ":443";
  if (authority.size() > defaultPort.size() &&
      authority.compare(authority.size() - defaultPort.size(), defaultPort.size(), defaultPort) ==
          0) {
    authority.resize(authority.size() - defaultPort.size());
  }
  return scheme + "://" + authority;
}

bool isLocalNetworkOrigin(const std::string& origin) {
  std::string_view host = origin;
  if (auto scheme = host.find("://"); scheme != std::string_view::npos)
    host.remove_prefix(scheme + 3);
  if (!host.empty() && host.front() == '[') {
    // Without a closing bracket find() gives npos, and adding 1 wraps to 0: the host becomes empty
    // and matches nothing below.
    host = host.substr(0, host.find(']') + 1);
    return host == "[::1]" || host == "[::]" || host.rfind("[fc", 0) == 0 ||
           host.rfind("[fd", 0) == 0 || host.rfind("[fe8", 0) == 0 || host.rfind("[fe9", 0) == 0 ||
           host.rfind("[fea", 0) == 0 || host.rfind("[feb", 0) == 0 ||
           host.rfind("[::ffff:", 0) == 0;
  }
  host = host.substr(0, host.find(':'));
  if (host == "localhost" || (host.size() > 10 && host.substr(host.size() - 10) == ".localhost")) {
    return true;
  }
  for (std::string_view prefix : {"127.", "0.", "10.", "192.168.", "169.254."}) {
    if (matchesDottedPrefix(host, prefix)) return true;
  }
  if (matchesDottedPrefix(host, "172.") && host.size() > 7) {
    const int second = std::atoi(std::string(host.substr(4)).c_str());
    return second >= 16 && second <= 31;
  }
  return false;
}

std::string localNetworkRules(const std::set<std::string>& allowed) {
  std::string rules = "[";
  auto add = [&](const std::string& pattern, const char* action) {
    if (rules.size() > 1) rules += ',';
    rules += "{\"trigger\":{\"url-filter\":\"" + pattern + "\"},\"action\":{\"type\":\"" + action +
             "\"}}";
  };
  for (std::string_view host : kLocalHosts) {
    const bool bracketed = host.rfind("\\[", 0) == 0;
    add(jsonPattern(std::string(kAddressStart) + std::string(host) +
                    std::string(bracketed ? "" : kHostEnd)),
        "block");
  }
  for (const auto& origin : allowed) {
    add("^" + literalPattern(origin) + "[/?#]", "ignore-previous-rules");
  }
  return rules + "]";
}

}  // namespace platform::webengine
