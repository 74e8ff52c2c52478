/*
 * Answers questions about the running process and its machine from Linux's own sources. No figure
 * is kept between calls: a reader asks the system again and gives none when the source fails or
 * holds too little. Memory sizes are page counts times the page size, and processor times are
 * clock ticks divided by the tick rate. The readers of /proc stat lines share one parser and rely
 * on the field positions it produces. Callers get their reader from current(), which prefers one
 * installed in the Environment.
 */
#include "platform/app/SystemMetrics.h"

#include <dirent.h>
#include <ifaddrs.h>
#include <linux/if_link.h>
#include <netpacket/packet.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/foundation/Environment.h"

namespace platform {

namespace {

// Reads the host's own figures: sysconf, /proc/self, statvfs, getloadavg and getifaddrs.
class LinuxSystemMetrics final : public SystemMetrics {
 public:
  std::optional<std::uint32_t> availableProcessors() const override {
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf answers -1 when it cannot tell, which the unsigned cast below would turn into a huge
    // count.
    if (count <= 0) return std::nullopt;
    return static_cast<std::uint32_t>(count);
  }
  std::optional<std::uint64_t> pageSize() const override { return positive(sysconf(_SC_PAGESIZE)); }
  std::optional<std::uint64_t> freePageCount() const override {
    return positive(sysconf(_SC_AVPHYS_PAGES));
  }
  std::optional<std::uint64_t> physicalMemory() const override {
    auto pages = positive(sysconf(_SC_PHYS_PAGES));
    auto size = pageSize();
    if (!pages || !size) return std::nullopt;
    // Both factors are 64-bit, so the product holds large memories: 2097152 pages of 4096 bytes
    // give 8589934592 bytes, 8 GiB.
    return *pages * *size;
  }
  std::optional<std::uint64_t> residentSize() const override { return statmField(1); }
  std::optional<std::uint64_t> virtualSize() const override { return statmField(0); }
  std::optional<std::uint64_t> freeDiskSpace(const std::string& path) const override {
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0) return std::nullopt;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. The cast comes
    // before the multiplication so that it is done in 64 bits even where the fields are narrower.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  }
  std::optional<std::array<double, 3>> loadAverages() const override {
    std::array<double, 3> loads{};
    // getloadavg may deliver fewer samples than asked for, so anything but three counts as no
    // answer.
    if (getloadavg(loads.data(), 3) != 3) return std::nullopt;
    return loads;
  }
  // Adds the process's start, which the kernel gives in ticks since boot, to the boot time in
  // seconds since 1970. With a btime of 1700000000, a start of 12345 ticks and 100 ticks a second,
  // the result is 1700000123.45.
  std::optional<double> processStartTime() const override {
    auto fields = statFields("/proc/self/stat");
    double bootTime = 0;
    std::ifstream stat("/proc/stat");
    for (std::string line; std::getline(stat, line);) {
      // Matches only at the start of the line; the number begins after the six characters of
      // "btime ".
      if (line.rfind("btime ", 0) == 0) bootTime = std::atof(line.c_str() + 6);
    }
    long ticks = sysconf(_SC_CLK_TCK);
    if (fields.size() < 22 || bootTime <= 0 || ticks <= 0) return std::nullopt;
    return bootTime + std::atof(fields[21].c_str()) / static_cast<double>(ticks);
  }
  std::optional<double> lastWakeTime() const override { return std::nullopt; }
  std::optional<Times> terminatedThreadTimes() const override {
    // cutime and cstime: the time of ended children, the closest the process table keeps.
    auto fields = statFields("/proc/self/stat");
    long ticks = sysconf(_SC_CLK_TCK);
    if (fields.size() < 17 || ticks <= 0) return std::nullopt;
    return Times{std::atof(fields[15].c_str()) / static_cast<double>(ticks),
                 std::atof(fields[16].c_str()) / static_cast<double>(ticks)};
  }
  std::optional<std::vector<ThreadTimes>> threadTimes() const override {
    long ticks = sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return std::nullopt;
    auto ids = taskIds();
    if (!ids) return std::nullopt;
    std::vector<ThreadTimes> threads;
    for (const auto& id : *ids) {
      auto fields = statFields("/proc/self/task/" + id + "/stat");
      if (fields.size() < 15) return threads;
      // Positions 13 and 14 are the thread's user and system ticks: 250 ticks at 100 a second are
      // 2.5 seconds.
      threads.push_back({{std::atof(fields[13].c_str()) / static_cast<double>(ticks),
                          std::atof(fields[14].c_str()) / static_cast<double>(ticks)},
                         fields[2] == "I"});
    }
    return threads;
  }
  std::optional<std::vector<InterfaceCounters>> interfaces() const override {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::vector<InterfaceCounters> result;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
      // getifaddrs may list an interface without an address, and the family is read through that
      // pointer.
      if (!entry->ifa_addr) continue;
      InterfaceCounters counters;
      counters.name = entry->ifa_name ? entry->ifa_name : "";
      // The packet family is Linux's link-level entry.
      counters.family =
          entry->ifa_addr->sa_family == AF_PACKET ? kLinkFamily : entry->ifa_addr->sa_family;
      // What ifa_data points to depends on the address family; it is rtnl_link_stats only for
      // link-level entries. Entries of other families keep zero counters, so an interface listed
      // once per address is not counted twice.
      if (counters.family == kLinkFamily && entry->ifa_data) {
        const auto* stats = static_cast<const rtnl_link_stats*>(entry->ifa_data);
        counters.bytesSent = stats->tx_bytes;
        counters.bytesReceived = stats->rx_bytes;
      }
      result.push_back(std::move(counters));
    }
    freeifaddrs(list);
    return result;
  }

 private:
  // Turns sysconf's -1, and zero too, into no answer before the value becomes unsigned.
  static std::optional<std::uint64_t> positive(long value) {
    if (value <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
  }
  // statm starts with the total and the resident size, both in pages, so index must be 0 or 1. A
  // resident count of 512 with 4096-byte pages gives 2097152 bytes.
  std::optional<std::uint64_t> statmField(int index) const {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t fields[2] = {};
    if (!(statm >> fields[0] >> fields[1])) return std::nullopt;
    auto size = pageSize();
    if (!size) return std::nullopt;
    return fields[index] * *size;
  }
  // The fields of a stat line; the command name (in parentheses, maybe with blanks) is one.
  static std::vector<std::string> statFields(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    if (!std::getline(file, line)) return {};
    auto open = line.find('(');
    // The last parenthesis ends the name, since the name may hold some itself: "42 (a b) c) S 1"
    // splits into "42", "a b) c", "S" and "1". Index n is thus the line's field n + 1 whatever the
    // name holds.
    auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    std::vector<std::string> fields{line.substr(0, open > 0 ? open - 1 : 0),
                                    line.substr(open + 1, close - open - 1)};
    std::istringstream rest(line.substr(close + 1));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
  }
  // The process's threads: one entry each in its task folder.
  static std::optional<std::vector<std::string>> taskIds() {
    DIR* folder = opendir("/proc/self/task");
    if (!folder) return std::nullopt;
    std::vector<std::string> ids;
    while (const dirent* entry = readdir(folder)) {
      if (entry->d_name[0] != '.') ids.emplace_back(entry->d_name);
    }
    closedir(folder);
    // Sorted as numbers, since as text "10" would come before "9".
    std::sort(ids.begin(), ids.end(),
              [](const std::string& a, const std::string& b) { return std::stol(a) < std::stol(b); });
    return ids;
  }
};

}  // namespace

// The installed reader is looked up at each call, so a change of Environment takes effect at once.
// The host's reader is made once, on first need, and is never deleted, so it stays usable while
// static objects are destroyed at exit.
std::shared_ptr<SystemMetrics> SystemMetrics::current() {
  if (auto installed = Environment::get(&Environment::systemMetrics)) return installed;
  static auto* host =
      new std::shared_ptr<SystemMetrics>(std::make_shared<LinuxSystemMetrics>());
  return *host;
}

}  // namespace platform
