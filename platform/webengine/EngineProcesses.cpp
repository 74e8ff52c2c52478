#include "platform/webengine/EngineProcesses.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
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

std::size_t residentBytes(pid_t pid) {
  std::ifstream file(procPath(pid, "statm"));
  std::size_t size = 0, resident = 0;
  if (!(file >> size >> resident)) return 0;
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return resident * page;
}

// User and system time, the 14th and 15th fields of stat (counted after the name, which may
// hold spaces and parentheses).
double cpuSeconds(pid_t pid) {
  std::ifstream file(procPath(pid, "stat"));
  std::string line;
  std::getline(file, line);
  const auto nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) return 0;
  std::istringstream fields(line.substr(nameEnd + 1));
  std::string field;
  for (int i = 3; i < 14 && fields >> field; ++i) {
  }
  unsigned long long user = 0, system = 0;
  if (!(fields >> user >> system)) return 0;
  static const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return static_cast<double>(user + system) / tick;
}

bool isEngineName(std::string_view name) {
  return name.rfind("WebKit", 0) == 0 || name == "bwrap" || name == "xdg-dbus-proxy";
}

// The children of every thread of `pid`.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(procPath(pid, "task"), error)) {
    std::ifstream file(task.path() / "children");
    pid_t child;
    while (file >> child) children.push_back(child);
  }
  return children;
}

void collect(pid_t pid, bool underEngine, std::vector<EngineProcess>& out) {
  for (pid_t child : childrenOf(pid)) {
    std::string name = processName(child);
    const bool engine = underEngine || isEngineName(name);
    if (engine) out.push_back({child, name, residentBytes(child), cpuSeconds(child)});
    collect(child, engine, out);
  }
}

}  // namespace

bool EngineProcess::showsPages() const { return name.rfind("WebKitWebProces", 0) == 0; }

std::vector<EngineProcess> engineProcessesUnder(pid_t root) {
  std::vector<EngineProcess> found;
  collect(root, false, found);
  return found;
}

}  // namespace platform::webengine
