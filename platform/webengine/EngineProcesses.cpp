#include "platform/webengine/EngineProcesses.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string_view>

namespace platform::webengine {

namespace {

std::string procPath(pid_t pid, std::string_view leaf) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(leaf);
}

std::string processName(pid_t pid) {
  std::ifstream file(procPath(pid, "comm"));
  std::string name;
  std::getline(file, name);
  return name;
}

// Its share of the memory in use (the "Pss:" line of smaps_rollup, in kB); resident memory on a
// kernel that keeps no such summary.
std::optional<std::size_t> memoryBytes(pid_t pid) {
  std::ifstream rollup(procPath(pid, "smaps_rollup"));
  for (std::string key; rollup >> key;) {
    if (key == "Pss:") {
      std::size_t kilobytes = 0;
      if (!(rollup >> kilobytes)) return std::nullopt;
      return kilobytes << 10;
    }
    rollup.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  if (rollup.is_open()) return std::nullopt;
  std::ifstream file(procPath(pid, "statm"));
  std::size_t size = 0, resident = 0;
  if (!(file >> size >> resident)) return std::nullopt;
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return resident * page;
}

// User and system time, the 14th and 15th fields of stat (counted after the name, which may
// hold spaces and parentheses).
std::optional<double> cpuSeconds(pid_t pid) {
  std::ifstream file(procPath(pid, "stat"));
  std::string line;
  std::getline(file, line);
  const auto nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(nameEnd + 1));
  std::string field;
  for (int i = 3; i < 14 && fields >> field; ++i) {
  }
  unsigned long long user = 0, system = 0;
  if (!(fields >> user >> system)) return std::nullopt;
  static const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return static_cast<double>(user + system) / tick;
}

bool isEngineName(std::string_view name) {
  return name.rfind("WebKit", 0) == 0 || name == "bwrap" || name == "xdg-dbus-proxy";
}

// The parent a process's stat gives (the 4th field, counted after the name, which may hold
// spaces and parentheses); 0 when it cannot be read.
pid_t parentOf(const std::string& stat) {
  const auto nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return 0;
  std::istringstream fields(stat.substr(nameEnd + 1));
  std::string state;
  pid_t parent = 0;
  return fields >> state >> parent ? parent : 0;
}

// Every process's children, read from each one's stat (a machine's whole table, once per look).
class ChildrenTable {
 public:
  ChildrenTable() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream file(entry.path() / "stat");
      std::string line;
      std::getline(file, line);
      if (const pid_t parent = parentOf(line); parent > 0) {
        children_.emplace(parent, static_cast<pid_t>(std::stol(name)));
      }
    }
  }
  std::vector<pid_t> of(pid_t pid) const {
    std::vector<pid_t> found;
    for (auto [at, end] = children_.equal_range(pid); at != end; ++at) found.push_back(at->second);
    return found;
  }

 private:
  std::multimap<pid_t, pid_t> children_;
};

// The children of `pid`: from the kernel's lists of each of its threads' children where the
// kernel keeps them, else from the whole process table.
class Children {
 public:
  std::vector<pid_t> of(pid_t pid) {
    if (!listed()) {
      if (!table_) table_.emplace();
      return table_->of(pid);
    }
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(procPath(pid, "task"), error)) {
      std::ifstream file(task.path() / "children");
      pid_t child;
      while (file >> child) children.push_back(child);
    }
    return children;
  }

 private:
  static bool listed() {
    static const bool kept = std::filesystem::exists("/proc/thread-self/children");
    return kept;
  }
  std::optional<ChildrenTable> table_;
};

// Whether the process a handle holds has ended (a handle of an ended process reads as ready).
bool ended(int handle) {
  pollfd ready{handle, POLLIN, 0};
  return ::poll(&ready, 1, 0) != 0;
}

// The parent a process's stat names now; 0 when it cannot be read.
pid_t parentNow(pid_t pid) {
  std::ifstream file(procPath(pid, "stat"));
  std::string line;
  std::getline(file, line);
  return parentOf(line);
}

using Handle = std::shared_ptr<const int>;

// A handle on `pid`, found as a child of the process `parentHandle` holds (none: `parent` is a
// child of this process not reaped yet): taken, then checked to be a child of that very process
// (named as its parent while the parent still runs, so the parent's number is its own). Null when
// it is not, or gone: its number may be another process's by then.
Handle childHandleOf(pid_t pid, pid_t parent, const Handle& parentHandle) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return nullptr;
  Handle handle(new int(fd), [](const int* held) {
    ::close(*held);
    delete held;
  });
  const bool child = parentNow(pid) == parent && !ended(fd) &&
                     (parentHandle == nullptr || !ended(*parentHandle));
  return child ? handle : nullptr;
}

// The process `pid` with its readings, held by `handle`. The readings are taken before the
// process is looked at: while it still runs, its number was not given to another, so they are
// of the process the handle holds. Once it ended it has no readings.
EngineProcess measured(pid_t pid, std::string name, Handle handle) {
  EngineProcess process{pid, std::move(name), std::nullopt, std::nullopt, handle};
  if (!handle) return process;
  auto memory = memoryBytes(pid);
  auto cpu = cpuSeconds(pid);
  if (!ended(*handle)) {
    process.memoryBytes = memory;
    process.cpuSeconds = cpu;
  }
  return process;
}

// The engine's processes under `pid`, held by `held` (the root: none, a child of this process
// not reaped yet, so its number is its own).
void collect(Children& children, pid_t pid, const Handle& held, bool underEngine,
             std::vector<EngineProcess>& out) {
  for (pid_t child : children.of(pid)) {
    Handle handle = childHandleOf(child, pid, held);
    if (!handle) continue;  // gone, or its number another's by now
    std::string name = processName(child);
    const bool engine = underEngine || isEngineName(name);
    if (engine) out.push_back(measured(child, name, handle));
    collect(children, child, handle, engine, out);
  }
}

}  // namespace

bool EngineProcess::showsPages() const { return name.rfind("WebKitWebProces", 0) == 0; }

bool EngineProcess::signal(int signal) const {
  return handle && ::syscall(SYS_pidfd_send_signal, *handle, signal, nullptr, 0) == 0;
}

std::vector<EngineProcess> engineProcessesUnder(pid_t root) {
  std::vector<EngineProcess> found;
  Children children;
  collect(children, root, nullptr, false, found);
  return found;
}

}  // namespace platform::webengine
