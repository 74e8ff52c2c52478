/*
 * Parses, edits, resolves and recomposes URLs. Text is first checked for permitted characters,
 * then cut into components that stay percent-encoded, so an escaped delimiter is never mistaken
 * for a real one; decoding happens only when a plain accessor asks. A URL pairs its text with the
 * components of that text, and the methods that derive a new URL edit a copy of the components and
 * compose the text again. The path helpers at the end work on plain strings and also serve the
 * URL's own component and extension queries.
 */
#include "platform/foundation/URL.h"

#include <filesystem>

#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Text.h"

namespace platform {

namespace {

bool isSchemeText(std::string_view s) {
  // The cast matters: the character-class functions are undefined for negative char values.
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  return true;
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Every character may stand in a URL and every "%" starts a two-digit escape.
bool hasOnlyURLCharacters(std::string_view s) {
  static const auto allowed = URLCharacterSet::alphanumericsAnd("-._~:/?#[]@!$&'()*+,;=");
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Both digits must exist before they are read; "%4" at the end of the text is rejected.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      i += 2;
    } else if (!allowed.contains(s[i])) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> decoded(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  // Text that cannot be decoded is returned as it stands, so a present component never turns into
  // an absent one. Callers rely on this when they dereference the result.
  if (auto plain = PercentEncoding::decode(*s)) return plain;
  return s;
}

std::optional<std::string> encoded(const std::optional<std::string>& s,
                                   const URLCharacterSet& allowed) {
  if (!s) return std::nullopt;
  return PercentEncoding::encode(*s, allowed);
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view in) {
  // Each turn consumes input or shortens it, moving whole segments to `out`. For "/a/b/../c",
  // `out` reaches "/a/b", the "/.." cuts it to "/a", and "/c" follows, giving "/a/c".
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      auto slash = out.rfind('/');
      // With no segment left to drop, `out` becomes empty, so ".." cannot climb above the root.
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search starts at 1 to pass over the segment's own leading slash, so at least one
      // character is moved each time.
      auto next = in.find('/', 1);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

}  // namespace

std::optional<URLComponents> URLComponents::parse(std::string_view text) {
  if (!hasOnlyURLCharacters(text)) return std::nullopt;
  URLComponents c;
  std::string_view rest = text;

  // The fragment comes off first, because it may itself contain "?", ":" and "/"; the query
  // follows for the same reason. Only then can the scheme and authority be found by their
  // delimiters.
  auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    c.fragment_ = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
    // The character check admits "#", "[" and "]" anywhere in the text, so each component has to
    // refuse the ones it may not hold.
    if (c.fragment_->find_first_of("#[]") != std::string::npos) return std::nullopt;
  }
  auto question = rest.find('?');
  if (question != std::string_view::npos) {
    c.query_ = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  auto colon = rest.find(':');
  // A colon after the first slash belongs to the path, as in "a/b:c". Without any slash, find
  // gives npos, the largest value, and the comparison holds.
  if (colon != std::string_view::npos && colon < rest.find('/') &&
      isSchemeText(rest.substr(0, colon))) {
    c.scheme_ = std::string(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // Splitting at the last "@" leaves any earlier one in the user information, where the check
    // below rejects it.
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view info = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      auto sep = info.find(':');
      c.user_ = std::string(info.substr(0, sep));
      // "u@h" has no password, while "u:@h" has an empty one.
      if (sep != std::string_view::npos) c.password_ = std::string(info.substr(sep + 1));
      if (info.find_first_of("[]@") != std::string_view::npos) return std::nullopt;
    }
    std::string_view hostText = authority, portText;
    // An IPv6 literal keeps its brackets in the host: "[::1]:80" gives host "[::1]" and port 80.
    // Only a port may follow the closing bracket.
    if (authority.starts_with('[')) {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      hostText = authority.substr(0, close + 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty() && after[0] != ':') return std::nullopt;
      if (!after.empty()) portText = after.substr(1);
    } else {
      auto sep = authority.rfind(':');
      if (sep != std::string_view::npos) {
        hostText = authority.substr(0, sep);
        portText = authority.substr(sep + 1);
      }
      // Only a bracketed IPv6 literal may hold ":"; "a:b:" would otherwise read back as host "a".
      if (hostText.find_first_of("[]:") != std::string_view::npos) return std::nullopt;
    }
    // An empty port, as in "h:", is accepted and leaves the port unset.
    if (!portText.empty()) {
      // Five digits at most keep the sum within an int; the range check then refuses 65536 to
      // 99999.
      if (portText.size() > 5) return std::nullopt;
      int port = 0;
      for (char ch : portText) {
        if (!std::isdigit(static_cast<unsigned char>(ch))) return std::nullopt;
        port = port * 10 + (ch - '0');
      }
      if (port > 65535) return std::nullopt;
      c.port_ = port;
    }
    c.host_ = std::string(hostText);
  }
  if (rest.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  if (c.query_ && c.query_->find_first_of("[]") != std::string::npos) return std::nullopt;
  c.path_ = std::string(rest);
  return c;
}

URLComponents::URLComponents(const URL& url) : URLComponents(url.components()) {}

std::optional<std::string> URLComponents::user() const { return decoded(user_); }
std::optional<std::string> URLComponents::password() const { return decoded(password_); }
std::optional<std::string> URLComponents::host() const { return decoded(host_); }
// The dereference holds because path_ is always present and decoded() returns nothing only for an
// absent value.
std::string URLComponents::path() const { return *decoded(path_); }
std::optional<std::string> URLComponents::query() const { return decoded(query_); }
std::optional<std::string> URLComponents::fragment() const { return decoded(fragment_); }

void URLComponents::setUser(const std::optional<std::string>& user) {
  user_ = encoded(user, URLCharacterSet::URLUserAllowed());
}
void URLComponents::setPassword(const std::optional<std::string>& password) {
  password_ = encoded(password, URLCharacterSet::URLPasswordAllowed());
}
void URLComponents::setHost(const std::optional<std::string>& host) {
  host_ = encoded(host, URLCharacterSet::URLHostAllowed());
}
void URLComponents::setPath(std::string_view path) {
  path_ = PercentEncoding::encode(path, URLCharacterSet::URLPathAllowed());
}
void URLComponents::setQuery(const std::optional<std::string>& query) {
  query_ = encoded(query, URLCharacterSet::URLQueryAllowed());
}
void URLComponents::setFragment(const std::optional<std::string>& fragment) {
  fragment_ = encoded(fragment, URLCharacterSet::URLFragmentAllowed());
}

std::optional<std::vector<URLQueryItem>> URLComponents::queryItems() const {
  if (!query_) return std::nullopt;
  std::vector<URLQueryItem> items;
  // A present but empty query gives an empty list; the loop would produce one item with an empty
  // name.
  if (query_->empty()) return items;
  std::string_view rest = *query_;
  while (true) {
    auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    // Pieces are cut before decoding, so an escaped "&" or "=" stays inside its name or value.
    // "a=b=c" gives the value "b=c", "a=" an empty value and "a" none.
    auto eq = piece.find('=');
    URLQueryItem item;
    item.name = *decoded(std::string(piece.substr(0, eq)));
    if (eq != std::string_view::npos) item.value = decoded(std::string(piece.substr(eq + 1)));
    items.push_back(std::move(item));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return items;
}

void URLComponents::setQueryItems(const std::optional<std::vector<URLQueryItem>>& items) {
  if (!items) {
    query_.reset();
    return;
  }
  // An unescaped "&" or "=" in a name or value would split it when read back, and form decoders
  // commonly read "+" as a space.
  static const auto allowed = URLCharacterSet::URLQueryAllowed().removing("&=+#");
  std::string query;
  bool first = true;
  for (const auto& item : *items) {
    if (!first) query += '&';
    first = false;
    query += PercentEncoding::encode(item.name, allowed);
    if (item.value) query += '=' + PercentEncoding::encode(*item.value, allowed);
  }
  // An empty list leaves an empty query, which string() still writes as "?"; only nullopt removes
  // it.
  query_ = std::move(query);
}

std::string URLComponents::string() const {
  std::string out;
  if (scheme_) out += *scheme_ + ':';
  // User, password and port are written only along with a host, and the password only along with a
  // user.
  if (host_) {
    out += "//";
    if (user_) {
      out += *user_;
      if (password_) out += ':' + *password_;
      out += '@';
    }
    out += *host_;
    if (port_) out += ':' + std::to_string(*port_);
    // Without this slash, a path such as "a" would run into the host or port and read back as part
    // of it.
    if (!path_.empty() && path_[0] != '/') out += '/';
  }
  out += path_;
  if (query_) out += '?' + *query_;
  if (fragment_) out += '#' + *fragment_;
  return out;
}

// Parsing the composed text again validates it, since the setters for scheme, port and encoded
// parts store their values unchecked.
std::optional<URL> URLComponents::url() const { return URL::fromString(string()); }

std::optional<URL> URL::fromString(std::string_view text) {
  // The parser accepts empty text as a reference to the base itself, so a URL standing alone has
  // to refuse it here.
  if (text.empty()) return std::nullopt;
  auto parts = URLComponents::parse(text);
  if (!parts) return std::nullopt;
  return URL(std::string(text), std::move(*parts));
}

std::optional<URL> URL::fromString(std::string_view text, const URL& base) {
  auto ref = URLComponents::parse(text);
  if (!ref) return std::nullopt;
  if (base.empty()) return text.empty() ? std::nullopt : fromString(text);
  const URLComponents& b = base.parts_;
  URLComponents t;
  if (ref->scheme_) {
    t = *ref;
    t.path_ = removeDotSegments(ref->path_);
  } else {
    if (ref->host_) {
      t = *ref;
      t.path_ = removeDotSegments(ref->path_);
    } else {
      t.user_ = b.user_;
      t.password_ = b.password_;
      t.host_ = b.host_;
      t.port_ = b.port_;
      if (ref->path_.empty()) {
        t.path_ = b.path_;
        // A reference with an empty path stays on the base's document, so "#f" keeps the base's
        // query while "?x" replaces it.
        t.query_ = ref->query_ ? ref->query_ : b.query_;
      } else {
        if (ref->path_[0] == '/') {
          t.path_ = removeDotSegments(ref->path_);
        } else {
          std::string merged;
          // With an authority and no path, the base has no directory to merge into, so the
          // reference is placed under the root.
          if (b.host_ && b.path_.empty()) {
            merged = "/" + ref->path_;
          } else {
            auto slash = b.path_.rfind('/');
            // Keeps the base path up to and including its last slash: "/a/b" with "c" becomes
            // "/a/c".
            merged = (slash == std::string::npos ? std::string() : b.path_.substr(0, slash + 1)) +
                     ref->path_;
          }
          t.path_ = removeDotSegments(merged);
        }
        t.query_ = ref->query_;
      }
    }
    t.scheme_ = b.scheme_;
  }
  // The base's fragment is never inherited, even when the reference is empty.
  t.fragment_ = ref->fragment_;
  // Without an authority a path must not begin with "//", or its text would read as one
  // ("s:.///x" resolves to the path "//x"); "/." keeps it a path that resolves the same.
  if (!t.host_ && t.path_.starts_with("//")) t.path_.insert(0, "/.");
  std::string composed = t.string();
  return URL(std::move(composed), std::move(t));
}

URL URL::fileURLWithPath(std::string_view path, bool isDirectory) {
  std::string absolute(path);
  if (absolute.empty() || absolute[0] != '/') {
    std::error_code ec;
    // The error-code form does not throw when the directory cannot be read; the string is then
    // empty and the path is taken from the root.
    auto cwd = std::filesystem::current_path(ec).string();
    absolute = cwd + (cwd.ends_with('/') ? "" : "/") + absolute;
  }
  if (isDirectory && !absolute.ends_with('/')) absolute += '/';
  URLComponents parts;
  parts.scheme_ = "file";
  parts.host_ = "";
  parts.setPath(absolute);
  std::string text = parts.string();
  return URL(std::move(text), std::move(parts));
}

std::string URL::path() const {
  std::string p = parts_.path();
  // One trailing slash is removed and the root is spared: "/a/" gives "/a".
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::optional<std::string> URL::queryValue(std::string_view name) const {
  auto items = queryItems();
  if (!items) return std::nullopt;
  for (auto& item : *items)
    if (item.name == name) return item.value;
  return std::nullopt;
}

bool URL::isFileURL() const {
  // Parsing keeps the scheme's letters as written, so "FILE" has to match too.
  return parts_.scheme_ && equalsIgnoringASCIICase(*parts_.scheme_, "file");
}

std::string URL::lastPathComponent() const { return lastPathComponentOf(path()); }
std::string URL::pathExtension() const { return pathExtensionOf(path()); }

URL URL::withPath(std::string encodedPath) const {
  // The scheme, authority, query and fragment are carried over. The path must already be encoded,
  // since it is neither encoded nor checked here.
  URLComponents parts = parts_;
  parts.path_ = std::move(encodedPath);
  std::string text = parts.string();
  return URL(std::move(text), std::move(parts));
}

URL URL::URLByAppendingPathComponent(std::string_view component, bool isDirectory) const {
  std::string path = parts_.path_;
  // An empty path gains a slash only after an authority; in a relative URL the component must not
  // become rooted. Otherwise one is added unless the path already ends in it.
  if (path.empty() ? parts_.host_.has_value() : path.back() != '/') path += '/';
  path += PercentEncoding::encode(component, URLCharacterSet::URLPathAllowed());
  if (isDirectory && !path.ends_with('/')) path += '/';
  return withPath(std::move(path));
}

URL URL::URLByDeletingLastPathComponent() const {
  std::string path = parts_.path_;
  // The trailing slash goes first, so that "/a/b/" loses "b" and becomes "/a/", just as "/a/b"
  // does.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  // A relative path of one component leaves nothing.
  if (slash == std::string::npos) return withPath("");
  return withPath(path.substr(0, slash + 1));
}

URL URL::URLByAppendingPathExtension(std::string_view extension) const {
  std::string path = parts_.path_;
  bool directory = path.size() > 1 && path.back() == '/';
  if (directory) path.pop_back();
  // With no last component to extend, as for the root or an empty path, the URL is returned
  // unchanged.
  if (path.empty() || path.back() == '/') return *this;
  path += '.' + PercentEncoding::encode(extension, URLCharacterSet::URLPathAllowed());
  // A directory keeps its slash behind the extension: "/a/b/" with "txt" gives "/a/b.txt/".
  if (directory) path += '/';
  return withPath(std::move(path));
}

URL URL::URLByDeletingPathExtension() const {
  std::string ext = pathExtension();
  if (ext.empty()) return *this;
  std::string path = parts_.path_;
  bool directory = path.size() > 1 && path.back() == '/';
  if (directory) path.pop_back();
  // The extension was found in the decoded path; an escaped dot ("%2E") has no "." to cut here.
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a directory: in "/a.b/c%2Ed" the only literal dot is in
  // "a.b", and cutting there would lose the file's name.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return *this;
  path.erase(dot);
  if (directory) path += '/';
  return withPath(std::move(path));
}

std::string lastPathComponentOf(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // A path made only of slashes has been reduced to one by now and answers "/"; "/a/b//" answers
  // "b", and an empty path stays empty.
  if (path == "/") return "/";
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string pathExtensionOf(std::string_view path) {
  std::string last = lastPathComponentOf(path);
  auto dot = last.rfind('.');
  // A leading dot marks a name and not an extension, so ".profile" has none; neither has "a.",
  // where nothing follows the dot. "a.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return "";
  return last.substr(dot + 1);
}

}  // namespace platform
