// Development server: the charts listing over kept-alive connections, a request among clients
// that never finish their request heads, and a signature check.
//
// Peer: the same HTTP library on its own, with TCP_NODELAY, answering the same reply bytes from
// memory (no token check, no store), a batch of each in turn. time_vs_peer is the median of the
// batches' ratios of our time over the peer's (the peer's request rate over ours: 1.0 means the
// server keeps up with the bare library, below 1.0 it is ahead), with its quartiles (_q1, _q3);
// the rates are the medians of the batches'. cpu_us_per_req is the
// process's CPU time per request, clients included (the same client code for both): on a busy
// machine it says more than the rates, which follow what the other processes leave over.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <mutex>
#include <thread>

#include "bench/BenchSupport.h"
#include "tools/devserver/V2Signature.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kChartsPath = "/api/v3/ringtones/top?offset=0&limit=50";
constexpr int kRequestsPerBatch = 512;
// Kept-alive connections each hold a worker, so the peer gets a worker for every client of the
// largest run (the library's default of a few would leave the other clients waiting seconds).
constexpr int kMostClients = 64;
// The server's own figure, so that neither side reconnects within a run.
constexpr int kRequestsPerConnection = 1000;

// A development server on a fresh data folder with one signed-in device, and the bare peer
// serving the charts reply that server gave; both live until the process ends.
struct Servers {
  bench::BenchServer server{"devserver-bench", "BENCH"};
  httplib::Headers headers = {{"Authorization", "Bearer " + server.accessToken()}};
  httplib::Server peer;
  std::thread peerThread;
  int peerPort = 0;
  std::string error = server.error();

  Servers() {
    if (!error.empty()) return;
    auto charts = httplib::Client("127.0.0.1", server.port()).Get(kChartsPath, headers);
    if (!charts || charts->status != 200) {
      error = "no charts";
      return;
    }
    peer.set_tcp_nodelay(true);
    peer.set_keep_alive_max_count(kRequestsPerConnection);
    peer.new_task_queue = [] { return new httplib::ThreadPool(kMostClients); };
    peer.Get("/api/v3/ringtones/top", [body = charts->body](const auto&, httplib::Response& res) {
      res.set_content(body, "application/json; charset=utf-8");
    });
    peerPort = peer.bind_to_any_port("127.0.0.1");
    peerThread = std::thread([this] { peer.listen_after_bind(); });
    while (!peer.is_running()) std::this_thread::yield();
  }
  ~Servers() {
    peer.stop();
    if (peerThread.joinable()) peerThread.join();
  }
};

Servers& servers() {
  static Servers s;
  return s;
}

// `clients` kept-alive connections, each with a thread of its own for as long as the load lives
// (threads made and ended for every batch would cost more than the requests), asking for the
// charts in turns.
class Load {
 public:
  Load(int port, const httplib::Headers& headers, int clients)
      : headers_(headers),
        each_(std::max(1, kRequestsPerBatch / clients)),
        start_(clients + 1),
        end_(clients + 1) {
    for (int i = 0; i < clients; ++i) {
      auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
      client->set_keep_alive(true);
      client->set_tcp_nodelay(true);
      // Connections may queue behind busy workers; a figure beats a time-out.
      client->set_read_timeout(60);
      threads_.emplace_back([this, c = client.get()] { run(*c); });
      clients_.push_back(std::move(client));
    }
  }
  ~Load() {
    stopping_ = true;
    start_.arrive_and_wait();
    for (auto& thread : threads_) thread.join();
  }

  // One batch of kRequestsPerBatch requests spread over the clients; answers its seconds, or a
  // negative value when a request failed.
  double batch() {
    failed_ = false;
    auto start = Clock::now();
    start_.arrive_and_wait();
    end_.arrive_and_wait();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    requests_ += each_ * static_cast<std::int64_t>(clients_.size());
    return failed_ ? -1 : seconds;
  }

  // Opens the connections with one untimed batch.
  bool warmUp() {
    bool ok = batch() >= 0;
    latencies_.clear();
    requests_ = 0;
    return ok;
  }

  std::int64_t requests() const { return requests_; }
  double p99Milliseconds() {
    if (latencies_.empty()) return 0;
    auto at = latencies_.begin() + static_cast<std::ptrdiff_t>(latencies_.size() * 99 / 100);
    std::nth_element(latencies_.begin(), at, latencies_.end());
    return *at * 1000;
  }

 private:
  // A client's thread: one turn of each_ requests per batch.
  void run(httplib::Client& client) {
    std::vector<double> mine;
    mine.reserve(static_cast<std::size_t>(each_));
    for (;;) {
      start_.arrive_and_wait();
      if (stopping_) return;
      mine.clear();
      for (int i = 0; i < each_; ++i) {
        auto start = Clock::now();
        auto reply = client.Get(kChartsPath, headers_);
        if (!reply || reply->status != 200) failed_ = true;
        mine.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      }
      {
        std::lock_guard lock(mutex_);
        latencies_.insert(latencies_.end(), mine.begin(), mine.end());
      }
      end_.arrive_and_wait();
    }
  }

  const httplib::Headers headers_;
  const int each_;
  std::vector<std::unique_ptr<httplib::Client>> clients_;
  std::vector<std::thread> threads_;
  // The clients' threads and the batch meet here at the start and at the end of every batch.
  std::barrier<> start_;
  std::barrier<> end_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> failed_{false};
  // Guards latencies_ while the clients' threads add theirs.
  std::mutex mutex_;
  std::vector<double> latencies_;
  std::int64_t requests_ = 0;
};

// Argument: the number of clients, each keeping its connection open between requests.
void BM_DevServerChartsKeptAlive(benchmark::State& state) {
  Servers& s = servers();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  const int clients = static_cast<int>(state.range(0));
  Load ours(s.server.port(), s.headers, clients);
  Load peer(s.peerPort, s.headers, clients);
  if (!ours.warmUp()) return state.SkipWithError("request failed");
  if (!peer.warmUp()) return state.SkipWithError("peer request failed");
  // A batch of ours, then one of the peer's, in every iteration.
  bench::Paired time;
  double oursCPU = 0, peerCPU = 0;
  for (auto _ : state) {
    double cpuBefore = bench::cpuSeconds(RUSAGE_SELF);
    const double seconds = ours.batch();
    if (seconds < 0) return state.SkipWithError("request failed");
    oursCPU += bench::cpuSeconds(RUSAGE_SELF) - cpuBefore;
    state.SetIterationTime(seconds);
    cpuBefore = bench::cpuSeconds(RUSAGE_SELF);
    const double peerSeconds = peer.batch();
    if (peerSeconds < 0) return state.SkipWithError("peer request failed");
    peerCPU += bench::cpuSeconds(RUSAGE_SELF) - cpuBefore;
    time.add(seconds, peerSeconds);
  }
  const double perBatch =
      static_cast<double>(ours.requests()) / static_cast<double>(time.ours.size());
  state.counters["req_per_s"] = perBatch / bench::median(time.ours);
  state.counters["p99_ms"] = ours.p99Milliseconds();
  state.counters["peer_req_per_s"] = perBatch / bench::median(time.peer);
  state.counters["peer_p99_ms"] = peer.p99Milliseconds();
  time.reportRatio(state, "time_vs_peer");
  state.counters["cpu_us_per_req"] = oursCPU * 1e6 / static_cast<double>(ours.requests());
  state.counters["peer_cpu_us_per_req"] = peerCPU * 1e6 / static_cast<double>(peer.requests());
}
BENCHMARK(BM_DevServerChartsKeptAlive)
    ->Arg(1)
    ->Arg(8)
    ->Arg(kMostClients)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Argument: the number of slow clients, each holding a connection on a request head it never
// finishes, more of them than the server has workers. Each iteration is a normal request for the
// charts on a new connection among them; p50_ms and max_ms are its times.
void BM_DevServerRequestAmidSlowClients(benchmark::State& state) {
  Servers& s = servers();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(s.server.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string head = std::string("GET ") + kChartsPath + " HTTP/1.1\r\nHost: x\r\nX-Slow: ";
  std::vector<int> slow;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    httplib::Client client("127.0.0.1", s.server.port());
    client.set_read_timeout(60);
    auto reply = client.Get(kChartsPath, s.headers);
    const double seconds = bench::secondsSince(start);
    if (!reply || reply->status != 200) {
      state.SkipWithError("request failed");
      break;
    }
    state.SetIterationTime(seconds);
    times.push_back(seconds);
  }
  for (int fd : slow) ::close(fd);
  if (times.empty()) return;
  state.counters["p50_ms"] = bench::median(times) * 1000;
  state.counters["max_ms"] = *std::max_element(times.begin(), times.end()) * 1000;
}
// Few enough iterations to end well within the server's deadline for a head.
BENCHMARK(BM_DevServerRequestAmidSlowClients)
    ->Arg(300)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_V2SignatureVerify(benchmark::State& state) {
  devserver::ParamList params{
      {"query", "silver harbor"}, {"offset", "0"}, {"limit", "50"}, {"format", "json"}};
  std::string signature = devserver::V2Signature::sign("key", "salt", "search", params);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        devserver::V2Signature::verify("key", "salt", "search", params, signature));
}
BENCHMARK(BM_V2SignatureVerify);

}  // namespace
