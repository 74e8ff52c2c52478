/*
 * Supplies benchmarks with clocks, process runners, statistics and a server to talk to. Wall and
 * CPU seconds from runProcess or runShell are collected pairwise in Paired, and reportProcessPairs
 * turns them into benchmark counters. BenchServer does its whole set-up in the constructor and
 * stores a failure as text instead of throwing, so error() has to be checked before the port or
 * the token is used.
 */
#include "bench/BenchSupport.h"

#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "platform/foundation/JSON.h"

extern char** environ;

namespace bench {

double cpuSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  // Joins whole seconds and microseconds: 2 s and 500000 us give 2.5.
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The clock covers the calling thread alone, so both readings of an interval must be taken on the
// same thread.
double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::optional<ProcessTime> runProcess(std::vector<std::string> args) {
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, which therefore must not change before the
  // process is started. The argument list has to end with a null pointer.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The redirections take effect in the child alone; this process keeps its own output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Started after the preparations, so the time covers launching, running and waiting for the
  // process.
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  int status = -1;
  rusage usage{};
  // Waits just when the launch succeeded. wait4 returns the usage of this one child, so other
  // child processes do not blur the figure.
  const bool ran = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                   ::wait4(pid, &status, 0, &usage) == pid;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  posix_spawn_file_actions_destroy(&actions);
  // A process ended by a signal has not exited in this sense, so it counts as failed just like a
  // non-zero exit code.
  if (!ran || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return ProcessTime{elapsed.count(), cpu(usage.ru_utime) + cpu(usage.ru_stime)};
}

std::optional<ProcessTime> runShell(const std::string& command) {
  // The system adds a child's time to this total once it has been waited for, so the difference
  // around the call is the command's time. Another child reaped in the meantime would be counted
  // too.
  const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return std::nullopt;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return ProcessTime{elapsed.count(), cpuSeconds(RUSAGE_CHILDREN) - cpuBefore};
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void reportPeakMemory(benchmark::State& state) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux gives the peak in kilobytes: 204800 becomes 200. It is a high-water mark for the whole
  // process, so earlier benchmarks in the same run count as well.
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::string zorvikPath() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  // Goes up from the executable's folder to the build folder: build/bench/x leads to
  // build/cli/zorvik. If the link cannot be read, the result is the relative path cli/zorvik.
  return (self.parent_path().parent_path() / "cli" / "zorvik").string();
}

std::vector<std::string> zorvik(const std::filesystem::path& home, const std::string& catalogue,
                                const std::string& services, std::vector<std::string> command) {
  std::vector<std::string> args = {zorvikPath(), "--home", home.string(), "--server", catalogue};
  for (const char* option : {"--gif-server", "--analytics-server", "--container-server",
                             "--push-server", "--kit-server"}) {
    args.push_back(option);
    args.push_back(services);
  }
  // "lookup" is appended directly, so `services` must end with a slash, as the result of origin()
  // does.
  args.insert(args.end(), {"--store-lookup", services + "lookup"});
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

std::vector<std::string> zorvik(const std::filesystem::path& home, const std::string& catalogue,
                                std::vector<std::string> command) {
  std::vector<std::string> args = {zorvikPath(), "--home", home.string(), "--server", catalogue};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // For an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3. The vector
  // is a copy, so sorting leaves the caller's order alone.
  return values[values.size() / 2];
}

void Paired::reportRatio(benchmark::State& state, const std::string& name) const {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.size() && i < peer.size(); ++i) {
    // Each ratio comes from one pair, which is why the vectors must not be sorted beforehand. A
    // pair whose peer figure is 0 is left out; if none remains, no counter is set.
    if (peer[i] > 0) ratios.push_back(ours[i] / peer[i]);
  }
  if (ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  auto at = [&](double share) {
    // Takes the nearest element without interpolating: with four ratios the positions 0.75, 1.5
    // and 2.25 round to the indexes 1, 2 and 2.
    return ratios[static_cast<std::size_t>(share * static_cast<double>(ratios.size() - 1) + 0.5)];
  };
  state.counters[name] = at(0.5);
  state.counters[name + "_q1"] = at(0.25);
  state.counters[name + "_q3"] = at(0.75);
}

void reportProcessPairs(benchmark::State& state, const Paired& time, const Paired& cpu) {
  if (time.empty()) return;
  // The figures are seconds, the counters milliseconds: 0.012 is reported as 12.
  state.counters["cpu_ms"] = median(cpu.ours) * 1000.0;
  state.counters["peer_ms"] = median(time.peer) * 1000.0;
  state.counters["peer_cpu_ms"] = median(cpu.peer) * 1000.0;
  time.reportRatio(state, "time_vs_peer");
  cpu.reportRatio(state, "cpu_vs_peer");
}

BenchServer::BenchServer(const std::string& prefix, const std::string& device) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X characters in place, so `pattern` holds the real folder name
  // afterwards.
  if (!::mkdtemp(pattern.data())) {
    error_ = "no temporary folder";
    return;
  }
  folder_ = pattern;
  options_.dataDirectory = (folder_ / "server").string();
  server_ = std::make_unique<devserver::DevServer>(options_);
  // Port 0 lets the system choose a free port; the result carries the number actually in use.
  auto started = server_->start(0);
  if (!started) {
    error_ = "the server did not start: " + started.error().toString();
    return;
  }
  port_ = *started;
  httplib::Client client("127.0.0.1", port_);
  auto grant = client.Post("/oauth/token", httplib::Params{
                                               {"grant_type", "cydia_token"},
                                               {"device_id", device},
                                               {"client_id", options_.clientId},
                                               {"client_secret", options_.clientSecret},
                                           });
  auto token = platform::JSON::parse(grant ? grant->body : "");
  // A failed request, an unreadable reply and a reply without the field all leave the token empty,
  // so the one test below covers them.
  if (token) accessToken_ = (*token)["access_token"].stringOr("");
  if (accessToken_.empty()) error_ = "the device could not sign in";
}

BenchServer::~BenchServer() {
  // The server goes first because its data lies in the folder removed next. The folder name is
  // empty if none was created, and the error code keeps a failed removal from throwing out of the
  // destructor.
  server_.reset();
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

std::filesystem::path BenchServer::databasePath() const {
  return std::filesystem::path(options_.dataDirectory) / "devserver.sqlite";
}

std::string BenchServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

}  // namespace bench
