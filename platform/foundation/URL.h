#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class URL;

// One name=value pair of a query. A value of nullopt is a name without "=".
struct URLQueryItem {
  std::string name;
  std::optional<std::string> value;
  friend bool operator==(const URLQueryItem&, const URLQueryItem&) = default;
};

// The parts of a URL, kept percent-encoded as they stand in the text (RFC 3986). The plain
// accessors decode; the setters of plain text encode with the component's allowed set.
class URLComponents {
 public:
  URLComponents() = default;
  // nullopt when the text is not a valid URL reference (spaces, non-ASCII, bad escapes, a bad
  // scheme or port).
  static std::optional<URLComponents> parse(std::string_view text);
  explicit URLComponents(const URL& url);

  const std::optional<std::string>& scheme() const { return scheme_; }
  std::optional<std::string> user() const;
  std::optional<std::string> password() const;
  std::optional<std::string> host() const;
  std::optional<int> port() const { return port_; }
  std::string path() const;
  std::optional<std::string> query() const;
  std::optional<std::string> fragment() const;

  const std::optional<std::string>& percentEncodedUser() const { return user_; }
  const std::optional<std::string>& percentEncodedPassword() const { return password_; }
  const std::optional<std::string>& percentEncodedHost() const { return host_; }
  const std::string& percentEncodedPath() const { return path_; }
  const std::optional<std::string>& percentEncodedQuery() const { return query_; }
  const std::optional<std::string>& percentEncodedFragment() const { return fragment_; }

  void setScheme(std::optional<std::string> scheme) { scheme_ = std::move(scheme); }
  void setUser(const std::optional<std::string>& user);
  void setPassword(const std::optional<std::string>& password);
  void setHost(const std::optional<std::string>& host);
  void setPort(std::optional<int> port) { port_ = port; }
  void setPath(std::string_view path);
  void setQuery(const std::optional<std::string>& query);
  void setFragment(const std::optional<std::string>& fragment);
  void setPercentEncodedQuery(std::optional<std::string> query) { query_ = std::move(query); }
  void setPercentEncodedPath(std::string path) { path_ = std::move(path); }

  // The query split at "&" and each piece at its first "="; names and values are decoded (a "+"
  // stays a "+"). nullopt when there is no query.
  std::optional<std::vector<URLQueryItem>> queryItems() const;
  // Encodes each name and value with the query set minus "&", "=", "+" and "#"; nullopt removes
  // the query.
  void setQueryItems(const std::optional<std::vector<URLQueryItem>>& items);

  // The URL text; the components recomposed as RFC 3986 section 5.3 does.
  std::string string() const;
  // nullopt when the components do not make a valid URL.
  std::optional<URL> url() const;

 private:
  friend class URL;
  std::optional<std::string> scheme_;
  std::optional<std::string> user_;
  std::optional<std::string> password_;
  std::optional<std::string> host_;  // present when the URL has an authority ("//")
  std::optional<int> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// An absolute or relative URL (the platform's URL object). Made from text, it keeps that text as
// its absoluteString; relative references are resolved against a base when made.
class URL {
 public:
  URL() = default;
  // nullopt for text that is not a valid URL (empty, spaces, non-ASCII, malformed escapes).
  static std::optional<URL> fromString(std::string_view text);
  // Resolves a reference against a base (RFC 3986 section 5.2).
  static std::optional<URL> fromString(std::string_view text, const URL& base);
  // A file URL for a local path; a relative path is taken from the working directory.
  static URL fileURLWithPath(std::string_view path, bool isDirectory = false);

  const std::string& absoluteString() const { return string_; }
  const std::string& description() const { return string_; }
  bool empty() const { return string_.empty(); }

  std::optional<std::string> scheme() const { return parts_.scheme_; }
  std::optional<std::string> host() const { return parts_.host(); }
  std::optional<int> port() const { return parts_.port_; }
  std::optional<std::string> user() const { return parts_.user(); }
  std::optional<std::string> password() const { return parts_.password(); }
  // The decoded path without a trailing "/" (the root stays "/").
  std::string path() const;
  // The query as it stands in the text (still percent-encoded), without "?".
  std::optional<std::string> query() const { return parts_.query_; }
  std::optional<std::string> fragment() const { return parts_.fragment_; }
  std::optional<std::vector<URLQueryItem>> queryItems() const { return parts_.queryItems(); }
  // The value of the first query item with that name.
  std::optional<std::string> queryValue(std::string_view name) const;
  const URLComponents& components() const { return parts_; }

  bool isFileURL() const;
  bool hasDirectoryPath() const { return !parts_.path_.empty() && parts_.path_.back() == '/'; }
  std::string lastPathComponent() const;
  std::string pathExtension() const;
  URL URLByAppendingPathComponent(std::string_view component, bool isDirectory = false) const;
  URL URLByDeletingLastPathComponent() const;
  URL URLByAppendingPathExtension(std::string_view extension) const;
  URL URLByDeletingPathExtension() const;

  friend bool operator==(const URL& a, const URL& b) { return a.string_ == b.string_; }

 private:
  URL(std::string text, URLComponents parts) : string_(std::move(text)), parts_(std::move(parts)) {}
  URL withPath(std::string encodedPath) const;
  std::string string_;
  URLComponents parts_;
};

// Path helpers shared with file code: the last component and its extension, as the platform's
// string path methods answer them.
std::string lastPathComponentOf(std::string_view path);
std::string pathExtensionOf(std::string_view path);

}  // namespace platform
