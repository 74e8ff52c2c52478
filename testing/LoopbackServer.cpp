#include "testing/LoopbackServer.h"

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <set>
#include <stdexcept>

#include "platform/foundation/Text.h"

namespace zvtest {

namespace {

std::string hex(const unsigned char* bytes, unsigned size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    // High four bits first, so the byte 0x3f becomes "3f" and a 32-byte digest gives 64
    // characters.
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Value of a parameter inside a header value ("multipart/form-data; boundary=x").
std::string headerParameter(const std::string& value, const std::string& name) {
  size_t pos = 0;
  // Searching for ';' first skips the main value: in "form-data; name=a" the first name compared
  // is "name".
  while ((pos = value.find(';', pos)) != std::string::npos) {
    ++pos;
    while (pos < value.size() && value[pos] == ' ') ++pos;
    size_t eq = value.find('=', pos);
    if (eq == std::string::npos) break;
    if (platform::equalsIgnoringASCIICase(value.substr(pos, eq - pos), name)) {
      size_t end = value.find(';', eq);
      std::string v = value.substr(eq + 1, end == std::string::npos ? end : end - eq - 1);
      // Takes off one pair of surrounding quotes; escapes inside them stay as they are.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }
  }
  return "";
}

// Walks from delimiter to delimiter, with pos at the start of one on each turn. Malformed or cut
// input ends the walk, and the parts completed so far are returned. A body without the delimiter
// gives no parts.
std::vector<RecordedPart> parseMultipart(const std::string& body, const std::string& boundary) {
  std::vector<RecordedPart> parts;
  const std::string delimiter = "--" + boundary;
  size_t pos = body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    // "--" right after the delimiter marks the closing one; any other delimiter must be followed
    // by a line break.
    if (body.compare(pos, 2, "--") == 0) break;
    if (body.compare(pos, 2, "\r\n") != 0) break;
    pos += 2;
    size_t headersEnd = body.find("\r\n\r\n", pos);
    if (headersEnd == std::string::npos) break;
    RecordedPart part;
    std::string headers = body.substr(pos, headersEnd - pos);
    size_t lineStart = 0;
    while (lineStart <= headers.size()) {
      size_t lineEnd = headers.find("\r\n", lineStart);
      std::string line = headers.substr(
          lineStart, lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        // When the value is empty or all spaces, find_first_not_of gives npos and erase clears the
        // whole string.
        value.erase(0, value.find_first_not_of(' '));
        if (platform::equalsIgnoringASCIICase(name, "Content-Disposition")) {
          part.name = headerParameter(value, "name");
          part.filename = headerParameter(value, "filename");
        } else if (platform::equalsIgnoringASCIICase(name, "Content-Type")) {
          part.contentType = value;
        }
      }
      // The last header line has no line break after it, because headers was cut just before the
      // blank line.
      if (lineEnd == std::string::npos) break;
      lineStart = lineEnd + 2;
    }
    size_t contentStart = headersEnd + 4;
    // The line break before a delimiter belongs to the delimiter, so it is left out of the
    // content. Line breaks elsewhere in the content are kept.
    size_t next = body.find("\r\n" + delimiter, contentStart);
    if (next == std::string::npos) break;
    part.content = body.substr(contentStart, next - contentStart);
    parts.push_back(std::move(part));
    // Skips that line break, so pos is at the delimiter's first dash, as the top of the loop
    // expects.
    pos = next + 2;
  }
  return parts;
}

// httplib always parses multipart bodies itself and cannot hand them out raw; a request's
// Content-Type is masked before routing so the body arrives raw, and unmasked when recorded.
constexpr const char* kMaskedContentType = "x-loopback-raw/";

// What is scripted for one method and path. on replaces the handler and enqueue adds to the queue,
// in whichever order they are called; queued replies are used up before the handler is asked.
struct Route {
  std::deque<Reply> queued;
  LoopbackServer::Handler handler;
};

}  // namespace

// The first header of that name wins. A missing header and an empty one both give "", which
// hasHeader can tell apart.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (platform::equalsIgnoringASCIICase(key, name)) return value;
  return "";
}

bool RecordedRequest::hasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) {
    return platform::equalsIgnoringASCIICase(h.first, name);
  });
}

std::string RecordedRequest::param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? "" : it->second;
}

// The pointer leads into this request's own parts, so keep the request in a variable while using
// it; a pointer taken from a temporary copy would dangle. Null when no part has the name.
const RecordedPart* RecordedRequest::part(const std::string& name) const {
  for (const auto& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

Reply Reply::json(std::string body, int status) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.contentType = "application/json";
  return r;
}

Reply Reply::text(std::string body, int status) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::redirect(std::string location, int status) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

struct LoopbackServer::Impl {
  LoopbackServer& owner;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;

  // Guards the requests, peers, routes and flags below.
  mutable std::mutex mutex;
  // Notified when a request is recorded, when held replies are released and when the server stops;
  // the waiters check their own condition again each time.
  mutable std::condition_variable changed;
  std::vector<RecordedRequest> requests;
  // Distinct client address and port pairs, so several requests over one kept-alive connection add
  // one entry.
  std::set<std::pair<std::string, int>> peers;
  std::map<std::pair<std::string, std::string>, Route> routes;
  // Goes up by one per release. A blocked reply compares it with the value taken when its request
  // was recorded.
  std::uint64_t releaseGeneration = 0;
  bool stopping = false;

  explicit Impl(LoopbackServer& o) : owner(o) {}

  // Copies the request and reads its body in pieces, hashing as it goes, so a large body need not
  // be kept whole. The reader is null for the handlers registered without one; the body is then
  // taken from the request itself.
  RecordedRequest record(const httplib::Request& req, const httplib::ContentReader* reader) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.target = req.target;
    rec.path = req.path;
    auto q = req.target.find('?');
    // The query stays as sent, "b=x%20y", while params holds the decoded "x y".
    if (q != std::string::npos) rec.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.params) rec.params.emplace(k, v);
    for (const auto& [k, v] : req.headers) {
      // httplib adds these itself; they were not on the wire.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT")
        continue;
      if (v.rfind(kMaskedContentType, 0) == 0 &&
          platform::equalsIgnoringASCIICase(k, "Content-Type")) {
        rec.headers.emplace_back(k, v.substr(std::strlen(kMaskedContentType)));
      } else {
        rec.headers.emplace_back(k, v);
      }
    }
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
    auto consume = [&](const char* data, size_t size) {
      // Digest and size cover the whole body, even where the record is cut. With a limit of 4 and
      // the body "0123456789", "0123" is kept, bodySize is 10 and bodyTruncated is set; a body of
      // exactly 4 bytes is not marked.
      EVP_DigestUpdate(md, data, size);
      rec.bodySize += size;
      std::uint64_t room = owner.options_.bodyRecordLimit > rec.body.size()
                               ? owner.options_.bodyRecordLimit - rec.body.size()
                               : 0;
      if (size > room) rec.bodyTruncated = true;
      rec.body.append(data, static_cast<size_t>(std::min<std::uint64_t>(size, room)));
      // Returning true asks httplib for the next piece; false would end the reading early.
      return true;
    };
    if (reader) {
      (*reader)([&](const char* data, size_t size) { return consume(data, size); });
    } else if (!req.body.empty()) {
      consume(req.body.data(), req.body.size());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digestSize = 0;
    EVP_DigestFinal_ex(md, digest, &digestSize);
    EVP_MD_CTX_free(md);
    rec.bodySHA256 = hex(digest, digestSize);
    std::string contentType = rec.header("Content-Type");
    // A cut body may lack its later delimiters, so it is not parsed and parts stays empty.
    if (!rec.bodyTruncated && contentType.rfind("multipart/form-data", 0) == 0) {
      std::string boundary = headerParameter(contentType, "boundary");
      if (!boundary.empty()) rec.parts = parseMultipart(rec.body, boundary);
    }
    return rec;
  }

  std::optional<Reply> replyFor(const RecordedRequest& rec) {
    std::unique_lock lock(mutex);
    // From the most specific key to the least. For GET /x the order is GET /x, * /x, GET *, * *,
    // so a handler on GET /x wins even over a reply queued on * /x. A key whose queue has run out
    // and that has no handler is passed over.
    const std::pair<std::string, std::string> keys[] = {
        {rec.method, rec.path}, {"*", rec.path}, {rec.method, "*"}, {"*", "*"}};
    for (const auto& key : keys) {
      auto it = routes.find(key);
      if (it == routes.end()) continue;
      Route& route = it->second;
      if (!route.queued.empty()) {
        Reply r = std::move(route.queued.front());
        route.queued.pop_front();
        return r;
      }
      if (route.handler) {
        // The handler is copied and called without the lock, so it can call methods of the server
        // that take the same mutex, and a slow one does not block other requests.
        auto handler = route.handler;
        lock.unlock();
        return handler(rec);
      }
    }
    return std::nullopt;
  }

  void handle(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader* reader) {
    // The body is read before the lock is taken, so a slow upload does not hold up other requests.
    RecordedRequest rec = record(req, reader);
    std::uint64_t generation;
    {
      // Taken with the record, so a release that follows a wait for this request frees it.
      std::lock_guard lock(mutex);
      peers.emplace(req.remote_addr, req.remote_port);
      requests.push_back(rec);
      generation = releaseGeneration;
    }
    // Waiters learn of the request before its reply is chosen, which lets a test see a held
    // request while its client is still waiting.
    changed.notify_all();
    Reply reply = replyFor(rec).value_or(Reply::text("Not Found", 404));
    if (reply.hold) {
      std::unique_lock lock(mutex);
      // Nothing has been sent yet, not even the status. Other notifications, such as a new
      // request, leave the condition false and the wait goes on.
      changed.wait(lock, [&] { return stopping || releaseGeneration != generation; });
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k.c_str(), v);
    // The first kind that applies wins: a dropped connection, then a generated body, then a fixed
    // one. For a drop, the header announces 1024 bytes and the provider fails at once, so the body
    // does not arrive.
    if (reply.dropConnection) {
      res.set_content_provider(1024, reply.contentType,
                               [](size_t, size_t, httplib::DataSink&) { return false; });
    } else if (reply.generatedBodySize) {
      std::uint64_t first = reply.generatedBodyStart;
      std::optional<std::uint64_t> stall = reply.stallAfterBytes;
      res.set_content_provider(
          static_cast<size_t>(*reply.generatedBodySize), "application/octet-stream",
          [this, first, stall, generation](size_t offset, size_t length, httplib::DataSink& sink) {
            // Whole alphabets, 26 * 2521 = 65546 bytes, built once and shared by all replies. As
            // start is at most 25, at least 65521 bytes are available to a call.
            static const std::string pattern = [] {
              std::string p;
              for (int i = 0; i < 26 * 2521; ++i) p += static_cast<char>('a' + i % 26);
              return p;
            }();
            // At the stall point the reply waits for a release. Once the counter has moved on,
            // later calls pass straight through.
            if (stall && offset >= *stall) {
              std::unique_lock lock(mutex);
              changed.wait(lock, [&] { return stopping || releaseGeneration != generation; });
              if (stopping) return false;
            } else if (stall) {
              // Stops the piece exactly at the stall point: with a stall at 1000 and offset 0, a
              // request for 4096 bytes is cut to 1000, and the next call, at offset 1000, waits.
              length = std::min<size_t>(length, static_cast<size_t>(*stall - offset));
            }
            // The letter depends only on the position in the full body, however the pieces fall.
            // With first = 30 and offset 0, start is 4 and the body begins with 'e', as a full
            // body would at byte 30.
            size_t start = (first + offset) % 26;
            size_t n = std::min(length, pattern.size() - start);
            return sink.write(pattern.data() + start, n);
          });
    } else if (!reply.body.empty() || !reply.contentType.empty()) {
      res.set_content(reply.body, reply.contentType.c_str());
    }
  }
};

LoopbackServer::LoopbackServer() : LoopbackServer(Options{}) {}

LoopbackServer::LoopbackServer(Options options)
    : options_(std::move(options)), impl_(std::make_unique<Impl>(*this)) {
  if (options_.tls) {
    const TestIdentity& identity =
        options_.identity ? *options_.identity : TestCertificates::shared().localhostIdentity();
    BIO* certBio = BIO_new_mem_buf(identity.certificatePEM.data(),
                                   static_cast<int>(identity.certificatePEM.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    BIO_free(certBio);
    BIO* keyBio = BIO_new_mem_buf(identity.privateKeyPEM.data(),
                                  static_cast<int>(identity.privateKeyPEM.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    if (!cert || !key) throw std::runtime_error("loopback server: bad TLS identity");
    impl_->server = std::make_unique<httplib::SSLServer>(cert, key);
    // The server's TLS context holds its own references to both, so these are given up here.
    X509_free(cert);
    EVP_PKEY_free(key);
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  httplib::Server& svr = *impl_->server;
  // A held or stalled reply blocks its worker thread, so the pool size bounds how many can wait at
  // once.
  svr.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // A low limit would make the server itself close reused connections, and connectionCount would
  // rise.
  svr.set_keep_alive_max_count(1'000'000);
  // A reply's header and body go out as separate writes: without this the body waits for the
  // client's delayed acknowledgement (some 40 ms a request).
  svr.set_tcp_nodelay(true);
  // Idle connections are kept briefly: stopping the server waits for them to time out.
  svr.set_keep_alive_timeout(1);
  // Keeps httplib from refusing large bodies; bodyRecordLimit alone decides how much is kept.
  svr.set_payload_max_length(std::numeric_limits<size_t>::max());
  Impl* impl = impl_.get();
  auto plain = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res, nullptr);
  };
  auto withBody = [impl](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) { impl->handle(req, res, &reader); };
  svr.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    // The Request is a mutable local of the connection handler; only its header is rewritten.
    auto& headers = const_cast<httplib::Request&>(req).headers;
    // Range requests are answered by the script, not cut again by httplib.
    const_cast<httplib::Request&>(req).ranges.clear();
    for (auto& [k, v] : headers)
      if (platform::equalsIgnoringASCIICase(k, "Content-Type") && v.rfind("multipart/", 0) == 0)
        v = kMaskedContentType + v;
    // Lets routing go on to the catch-all patterns below, now with the rewritten header.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  svr.Get(".*", plain);
  svr.Options(".*", plain);
  svr.Post(".*", withBody);
  svr.Put(".*", withBody);
  svr.Patch(".*", withBody);
  svr.Delete(".*", withBody);
  // Binding before the thread starts means the port is known, and a failure is thrown here rather
  // than lost in the thread.
  port_ = svr.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("loopback server: cannot bind");
  impl_->thread = std::thread([impl] { impl->server->listen_after_bind(); });
  // stop() is a no-op until the server runs, so wait for that before handing the server out.
  while (!svr.is_running()) std::this_thread::yield();
}

LoopbackServer::~LoopbackServer() { stop(); }

std::string LoopbackServer::baseURL() const {
  return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string LoopbackServer::url(const std::string& path) const { return baseURL() + path; }

std::string LoopbackServer::localhostURL(const std::string& path) const {
  return std::string(options_.tls ? "https" : "http") + "://localhost:" + std::to_string(port_) +
         path;
}

void LoopbackServer::on(const std::string& method, const std::string& path, Reply reply) {
  // Wrapped as a handler that returns a copy, so the same reply serves any number of requests.
  on(method, path, [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void LoopbackServer::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{method, path}].handler = std::move(handler);
}

void LoopbackServer::enqueue(const std::string& method, const std::string& path, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{method, path}].queued.push_back(std::move(reply));
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t LoopbackServer::requestCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

RecordedRequest LoopbackServer::lastRequest() const {
  std::lock_guard lock(impl_->mutex);
  // Throws rather than returning an empty record, so a test that looks too early fails with a
  // clear reason.
  if (impl_->requests.empty()) throw std::runtime_error("loopback server: no request arrived");
  return impl_->requests.back();
}

// True as soon as the count is reached, at once if it already is; false on timeout. It counts the
// requests now on record, so after clearRequests the count starts again from zero.
bool LoopbackServer::waitForRequests(std::size_t count, double timeoutSeconds) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                 [&] { return impl_->requests.size() >= count; });
}

std::size_t LoopbackServer::connectionCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->peers.size();
}

// Drops only the records; routes, queued replies and the connection count stay.
void LoopbackServer::clearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

void LoopbackServer::releaseHeldReplies() {
  {
    std::lock_guard lock(impl_->mutex);
    // Frees only requests already recorded. One recorded at 0 goes on when the counter becomes 1;
    // one recorded after that takes 1 and waits for the next release.
    ++impl_->releaseGeneration;
  }
  impl_->changed.notify_all();
}

void LoopbackServer::stop() {
  // Once joined, the thread is no longer joinable, so a second call, such as the destructor's
  // after an explicit stop, returns here.
  if (!impl_->thread.joinable()) return;
  {
    std::lock_guard lock(impl_->mutex);
    // Must be set and notified before the join: a worker still waiting in a held reply would
    // otherwise keep the server from finishing.
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server->stop();
  impl_->thread.join();
}

}  // namespace zvtest
