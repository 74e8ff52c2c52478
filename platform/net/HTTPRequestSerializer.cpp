/*
 * Builds requests from a method, a URL string and a parameter value. Parameters are flattened into
 * ordered key and value pairs, which become a query string, a form body or multipart parts; the
 * JSON serializer replaces only the body step and writes the value tree directly. Multipart
 * requests start from requestWithMethod too, with null parameters, to get the URL, header fields
 * and time-out. Those shared settings sit behind one mutex and are copied into each request as it
 * is built, so later changes do not reach requests already made.
 */
#include "platform/net/HTTPRequestSerializer.h"

#include <algorithm>

#include "platform/foundation/JSON.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/net/OAuthCredential.h"
#include "platform/net/URLErrors.h"

namespace platform::net {

namespace {

const URLCharacterSet& queryValueAllowed() {
  static const URLCharacterSet set = URLCharacterSet::unreserved();
  return set;
}

std::string escape(std::string_view text) {
  return PercentEncoding::encode(text, queryValueAllowed());
}

// Walks the value depth first and extends the bracketed name on the way down. A map with b = [1,
// 2] and a = {x: 3} gives the names "a[x]", "b[]", "b[]" in that order. An empty map or list adds
// no pair, and a null keeps its key but has no value.
void collectPairs(const std::string& key, const Value& value,
                  std::vector<std::pair<std::string, std::optional<std::string>>>& out) {
  if (const auto* map = value.asMap()) {
    // Sorting pointers to the entries leaves the caller's map in its own order and copies no
    // nested values.
    std::vector<const ValueMap::Entry*> entries;
    for (const auto& entry : *map) entries.push_back(&entry);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : entries)
      collectPairs(key.empty() ? entry->first : key + "[" + entry->first + "]", entry->second, out);
  } else if (const auto* list = value.asList()) {
    for (const auto& item : *list) collectPairs(key + "[]", item, out);
  } else if (value.isNull()) {
    out.emplace_back(key, std::nullopt);
  } else {
    out.emplace_back(key, value.description());
  }
}

// The comparison is exact, so the names must come in upper case.
bool parametersGoInQuery(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "DELETE";
}

}  // namespace

// The constructor is protected, which std::make_shared could not call, hence the plain new inside
// a member.
std::shared_ptr<HTTPRequestSerializer> HTTPRequestSerializer::serializer() {
  return std::shared_ptr<HTTPRequestSerializer>(new HTTPRequestSerializer());
}

std::shared_ptr<JSONRequestSerializer> JSONRequestSerializer::serializer() {
  return std::shared_ptr<JSONRequestSerializer>(new JSONRequestSerializer());
}

void HTTPRequestSerializer::setValue(std::optional<std::string> value, std::string_view field) {
  std::lock_guard lock(mutex_);
  headers_.set(field, std::move(value));
}

std::optional<std::string> HTTPRequestSerializer::valueForHTTPHeaderField(
    std::string_view field) const {
  std::lock_guard lock(mutex_);
  return headers_.value(field);
}

HTTPHeaders HTTPRequestSerializer::HTTPRequestHeaders() const {
  std::lock_guard lock(mutex_);
  return headers_;
}

void HTTPRequestSerializer::setAuthorizationHeaderFieldWithCredential(
    const OAuthCredential& credential) {
  setValue("Bearer " + credential.accessToken(), "Authorization");
}

std::optional<double> HTTPRequestSerializer::timeoutInterval() const {
  std::lock_guard lock(mutex_);
  return timeout_;
}

void HTTPRequestSerializer::setTimeoutInterval(std::optional<double> seconds) {
  std::lock_guard lock(mutex_);
  timeout_ = seconds;
}

// Names are escaped after they are put together, so their brackets are encoded too, while the "&"
// and "=" that join pairs stay literal. A null value writes the key alone, without "=".
std::string HTTPRequestSerializer::queryString(const Value& parameters) {
  std::vector<std::pair<std::string, std::optional<std::string>>> pairs;
  collectPairs("", parameters, pairs);
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += "&";
    out += escape(key);
    if (value) out += "=" + escape(*value);
  }
  return out;
}

Result<URLRequest> HTTPRequestSerializer::requestWithMethod(const std::string& method,
                                                            const std::string& URLString,
                                                            const Value& parameters) const {
  auto url = URL::fromString(URLString);
  // Text without a scheme is refused, so a relative path has to be resolved against a base before
  // it gets here.
  if (!url || !url->scheme()) return makeURLError(kURLErrorBadURL, URLString);
  URLRequest request(*url);
  request.setHTTPMethod(method);
  {
    // The lock ends before encodeBody is called. The mutex is not recursive, so an override that
    // read a header field through the public methods would deadlock under it.
    std::lock_guard lock(mutex_);
    for (const auto& [name, value] : headers_)
      if (!request.valueForHTTPHeaderField(name)) request.setValue(value, name);
    if (timeout_) request.setTimeoutInterval(timeout_);
  }
  // Null means no parameters: no body and no content type are set. An empty map is different, as a
  // POST with one still goes through encodeBody.
  if (parameters.isNull()) return request;
  if (parametersGoInQuery(method)) {
    std::string query = queryString(parameters);
    if (query.empty()) return request;
    std::string text = url->absoluteString();
    size_t hash = text.find('#');
    std::string fragment = hash == std::string::npos ? "" : text.substr(hash);
    text = text.substr(0, hash);
    text += (url->query() ? "&" : "?") + query + fragment;
    auto withQuery = URL::fromString(text);
    if (!withQuery) return makeURLError(kURLErrorBadURL, text);
    request.setURL(*withQuery);
    return request;
  }
  if (auto error = encodeBody(request, parameters)) return *error;
  return request;
}

// Runs after the serializer's header fields were copied in, so a "Content-Type" set there wins
// over the default.
OptionalError HTTPRequestSerializer::encodeBody(URLRequest& request,
                                                const Value& parameters) const {
  if (!request.valueForHTTPHeaderField("Content-Type"))
    request.setValue("application/x-www-form-urlencoded", "Content-Type");
  request.setHTTPBody(Data::fromString(queryString(parameters)));
  return std::nullopt;
}

OptionalError JSONRequestSerializer::encodeBody(URLRequest& request,
                                                const Value& parameters) const {
  if (!request.valueForHTTPHeaderField("Content-Type"))
    request.setValue("application/json", "Content-Type");
  request.setHTTPBody(Data::fromString(JSON::serialize(parameters)));
  return std::nullopt;
}

Result<URLRequest> HTTPRequestSerializer::multipartFormRequestWithMethod(
    const std::string& method, const std::string& URLString, const Value& parameters,
    const std::function<OptionalError(MultipartFormData&)>& body) const {
  // The parameters are held back here because they become parts below, not a query or a form body.
  auto base = requestWithMethod(method, URLString, Value());
  if (!base) return base.error();
  URLRequest request = std::move(base.value());
  auto form = std::make_shared<MultipartFormData>();
  std::vector<std::pair<std::string, std::optional<std::string>>> pairs;
  collectPairs("", parameters, pairs);
  // A null parameter is sent as a part with empty content.
  for (const auto& [key, value] : pairs)
    form->appendPartWithFormData(Data::fromString(value.value_or("")), key);
  if (body) {
    if (auto error = body(*form)) return *error;
  }
  // Replaces any "Content-Type" from the serializer's fields, because a multipart type must name
  // the boundary that its own body uses.
  request.setValue(form->contentType(), "Content-Type");
  // The lambda shares ownership of the form, which keeps the parts alive after this method returns
  // and lets each call make a stream from them.
  request.setHTTPBodyStream([form] { return form->makeStream(); });
  return request;
}

}  // namespace platform::net
