/*
 * Builds requests from URL text, holds the source of a request's body and reads facts out of a
 * response's headers. Each body setter clears the other two sources, so makeBodyStream() finds the
 * one set last. The response getters parse their header anew on each call and answer a fallback
 * (-1, nothing or "Unknown") when it is absent or unusable.
 */
#include "platform/net/URLRequest.h"

#include <algorithm>
#include <charconv>

#include "platform/foundation/Text.h"
#include "platform/net/URLErrors.h"

namespace platform::net {

namespace {

std::string trimmed(std::string_view s) { return std::string(trimmedWhitespace(s)); }

// The value of `name=` among the ";"-separated parameters of a header value.
std::optional<std::string> parameter(const std::string& value, std::string_view name) {
  // Starting at the first ";" keeps the main value from being taken for a parameter. For
  // text/html; charset="UTF-8" the search starts at 9, the piece is charset="UTF-8" with its "="
  // at 7, and the answer is UTF-8 without quotes. The first matching name wins, and pieces without
  // "=" are skipped.
  size_t pos = value.find(';');
  while (pos != std::string::npos) {
    size_t next = value.find(';', pos + 1);
    std::string piece = trimmed(std::string_view(value).substr(
        pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1));
    size_t eq = piece.find('=');
    if (eq != std::string::npos && HTTPHeaders::namesEqual(trimmed(piece.substr(0, eq)), name)) {
      std::string v = trimmed(piece.substr(eq + 1));
      // A lone quote is both first and last character, so the size check leaves it as it is.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }
    pos = next;
  }
  return std::nullopt;
}

}  // namespace

std::optional<URLRequest> URLRequest::fromString(std::string_view url) {
  auto parsed = URL::fromString(url);
  if (!parsed) return std::nullopt;
  return URLRequest(std::move(*parsed));
}

Result<URLRequest> URLRequest::webRequestFromString(std::string_view url) {
  auto request = fromString(url);
  if (!request) return makeURLError(kURLErrorBadURL, std::string(url));
  const std::string scheme = asciiLowercase(request->url().scheme().value_or(""));
  if (scheme != "http" && scheme != "https")
    return makeURLError(kURLErrorUnsupportedURL, std::string(url));
  return std::move(*request);
}

// Passing nothing leaves the request without any body, since the file and the stream are cleared
// as well.
void URLRequest::setHTTPBody(std::optional<Data> body) {
  body_ = std::move(body);
  bodyFile_.reset();
  bodyStream_ = nullptr;
}

void URLRequest::setHTTPBodyFile(std::optional<std::string> path) {
  bodyFile_ = std::move(path);
  body_.reset();
  bodyStream_ = nullptr;
}

void URLRequest::setHTTPBodyStream(InputStreamProvider provider) {
  bodyStream_ = std::move(provider);
  body_.reset();
  bodyFile_.reset();
}

// Each call makes a new stream for data and file bodies and asks the provider again for the third
// kind. Null means that no source is set, or is whatever the provider answered.
std::unique_ptr<InputStream> URLRequest::makeBodyStream() const {
  if (body_) return std::make_unique<DataInputStream>(*body_);
  if (bodyFile_) return std::make_unique<FileInputStream>(*bodyFile_);
  if (bodyStream_) return bodyStream_();
  return nullptr;
}

std::int64_t HTTPURLResponse::expectedContentLength() const {
  auto text = headers_.value("Content-Length");
  if (!text) return -1;
  // from_chars doesn't skip leading spaces, so the text is trimmed first.
  std::string t = trimmed(*text);
  std::int64_t n = -1;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // The whole text must be one number: "12abc" stops before its end, "-5" is negative and a value
  // beyond 64 bits sets ec, so all three answer -1, the same as no header.
  return ec == std::errc() && end == t.data() + t.size() && n >= 0 ? n : -1;
}

std::optional<std::string> HTTPURLResponse::MIMEType() const {
  auto type = headers_.value("Content-Type");
  if (!type) return std::nullopt;
  // Without a ";" find() answers npos and substr() takes the whole value. Text/HTML; charset=utf-8
  // gives text/html.
  return asciiLowercase(trimmed(type->substr(0, type->find(';'))));
}

std::optional<std::string> HTTPURLResponse::textEncodingName() const {
  auto type = headers_.value("Content-Type");
  if (!type) return std::nullopt;
  auto charset = parameter(*type, "charset");
  if (!charset) return std::nullopt;
  return asciiLowercase(*charset);
}

std::string HTTPURLResponse::suggestedFilename() const {
  if (auto disposition = headers_.value("Content-Disposition")) {
    if (auto name = parameter(*disposition, "filename")) {
      // The server chooses this text, so only its last path component counts; an empty one, "." or
      // ".." falls through to the name from the URL.
      std::string last = lastPathComponentOf(*name);
      if (!last.empty() && last != "." && last != "..") return last;
    }
  }
  std::string last = url_.lastPathComponent();
  return last.empty() || last == "/" ? "Unknown" : last;
}

std::string HTTPURLResponse::localizedStringForStatusCode(int statusCode) {
  switch (statusCode) {
    case 200:
      return "no error";
    case 201:
      return "created";
    case 202:
      return "accepted";
    case 204:
      return "no content";
    case 206:
      return "partial content";
    case 301:
      return "moved permanently";
    case 302:
      return "found";
    case 303:
      return "see other";
    case 304:
      return "not modified";
    case 307:
      return "temporarily redirected";
    case 308:
      return "permanently redirected";
    case 400:
      return "bad request";
    case 401:
      return "unauthorized";
    case 403:
      return "forbidden";
    case 404:
      return "not found";
    case 405:
      return "method not allowed";
    case 408:
      return "request timed out";
    case 409:
      return "conflict";
    case 410:
      return "no longer exists";
    case 413:
      return "request too large";
    case 415:
      return "unsupported media type";
    case 422:
      return "unprocessable entity";
    case 429:
      return "too many requests";
    case 500:
      return "internal server error";
    case 501:
      return "unimplemented";
    case 502:
      return "bad gateway";
    case 503:
      return "service unavailable";
    case 504:
      return "gateway timed out";
    default:
      break;
  }
  // Reached only by codes without a phrase of their own: 418 gives "client error" and 599 "server
  // error". Values outside 100 to 499, even 0, also end at the last line.
  if (statusCode >= 100 && statusCode < 200) return "informational";
  if (statusCode >= 200 && statusCode < 300) return "success";
  if (statusCode >= 300 && statusCode < 400) return "redirected";
  if (statusCode >= 400 && statusCode < 500) return "client error";
  return "server error";
}

}  // namespace platform::net
