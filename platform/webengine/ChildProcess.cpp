#include "platform/webengine/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace platform::webengine {

int childHandle(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool signalChild(int handle, int signal) {
  return handle >= 0 && ::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0) == 0;
}

bool reapChild(pid_t pid, int handle, double seconds) {
  if (handle < 0) return false;
  pollfd gone{handle, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&gone, 1, static_cast<int>(std::max(0.0, seconds) * 1000))) < 0 &&
         errno == EINTR) {
  }
  if (ready != 1) return false;
  // A process whose SIGCHLD is ignored (a launcher's doing) has its children reaped for it.
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) == 0 || errno == ECHILD;
}

std::optional<std::string> readKernelFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(fd);
      if (n < 0) return std::nullopt;
      return text;
    }
  }
}

std::optional<ProcessFacts> processFacts(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  struct stat owner {};
  if (::stat(folder.c_str(), &owner) != 0) return std::nullopt;
  const auto read = readKernelFile(folder + "/stat");
  if (!read) return std::nullopt;
  const std::string& text = *read;
  // The fields after the name (which may hold anything), from the third on: the state, the
  // parent, the group, ... the start is the 22nd.
  const auto name = text.rfind(')');
  if (name == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(name + 1));
  ProcessFacts facts;
  facts.owner = owner.st_uid;
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 3) facts.running = field != "Z" && field != "X";
    if (i == 5) facts.group = static_cast<pid_t>(std::strtol(field.c_str(), nullptr, 10));
    if (i == 22) facts.start = std::strtoull(field.c_str(), nullptr, 10);
  }
  if (facts.start == 0) return std::nullopt;
  return facts;
}

namespace {

// Handles on the running processes of the group, as endProcessGroup counts them.
std::vector<int> membersOf(pid_t group, unsigned long long leaderStart) {
  std::vector<int> handles;
  const uid_t self = ::geteuid();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
    const auto isMember = [&](const std::optional<ProcessFacts>& facts) {
      return facts && facts->running && facts->group == group && facts->owner == self &&
             facts->start >= leaderStart;
    };
    const auto facts = processFacts(pid);
    if (!isMember(facts)) continue;
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0) continue;
    // The handle holds the process read above unless that one ended meanwhile (and its number
    // went to another): read again, it is the same start.
    const auto again = processFacts(pid);
    if (isMember(again) && again->start == facts->start) {
      handles.push_back(handle);
    } else {
      ::close(handle);
    }
  }
  return handles;
}

}  // namespace

bool endProcessGroup(pid_t group, unsigned long long leaderStart, double graceSeconds,
                     double waitSeconds) {
  if (group <= 0 || leaderStart == 0) return true;
  using SteadyClock = std::chrono::steady_clock;
  const auto at = [](double seconds) {
    return SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                    std::chrono::duration<double>(std::max(0.0, seconds)));
  };
  const auto killAt = at(graceSeconds);
  const auto until = at(waitSeconds);
  for (;;) {
    // A group's number is its leader's: while any member runs no other process may take it.
    if (auto leader = processFacts(group); leader && leader->start != leaderStart) return true;
    const std::vector<int> members = membersOf(group, leaderStart);
    if (members.empty()) return true;
    const auto now = SteadyClock::now();
    if (now >= killAt) {
      for (const int member : members) signalChild(member, SIGKILL);
    }
    if (now >= until) {
      for (const int member : members) ::close(member);
      return false;
    }
    // Until one of them ends (then the group is read again: one may have started another).
    std::vector<pollfd> ends;
    for (const int member : members) ends.push_back({member, POLLIN, 0});
    const auto next = now < killAt ? std::min(killAt, until) : until;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    ::poll(ends.data(), ends.size(), static_cast<int>(std::min<long long>(wait, 60'000)));
    for (const int member : members) ::close(member);
  }
}

}  // namespace platform::webengine
