#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class Clock;
struct Limits;
class Bundle;         // platform/app
class SystemMetrics;  // platform/app
namespace net {
class NetworkLinkMonitor;  // platform/net
}
namespace webengine {
struct PageEngineProbes;  // platform/webengine
}

// What the process runs against: the clock, the app home and how paths in it are resolved, the
// app's bundle, the network link, a hook into file writes, the limits and how the page engine
// reaches the machine. It is one object with one slot per part. Each slot belongs to one layer,
// which reads it through its own accessor and answers its real default while the slot is empty:
//
//   slot           read by                               empty means
//   clock          Clock::current()                      the system clock
//   home           Sandbox::home()                       $ZORVIK_HOME, else ~/.local/share/zorvik
//   resolveByWalk  HomeFolder                            openat2 (a walk of O_NOFOLLOW opens
//                                                        where the kernel lacks it); set, the walk
//   bundle         Bundle::mainBundle()                  the bundle found beside the executable
//   networkLink    net::NetworkLinkMonitor::current()    the machine's network interfaces
//   systemMetrics  SystemMetrics::current()              the host's figures (memory, disk, load)
//   beforeRename   FileIO::writeAtomically()             nothing (crash tests end the process
//                                                        there)
//   variables      environmentVariable()                 the process environment
//   limits         Limits::current()                     the defaults of Limits
//   pageEngineProbes  webengine::PageEngine          the system's resolver, reading /proc
//
// The product leaves every slot empty. Tests, and the `zorvik` host for its --home and server
// options, fill slots for a scope and get the previous values back when it ends:
//
//   platform::EnvironmentScope environment;
//   environment.setClock(fakeClock).setHome(folder);
//
// Slots of the layers above foundation are typed by classes only declared here, so this header
// links nothing above foundation and no layer reaches upwards. Thread-safe.
class Environment {
 public:
  std::shared_ptr<Clock> clock;
  std::string home;
  bool resolveByWalk = false;
  std::shared_ptr<Bundle> bundle;
  std::shared_ptr<net::NetworkLinkMonitor> networkLink;
  std::shared_ptr<SystemMetrics> systemMetrics;
  std::function<void()> beforeRename;
  // Stands for the whole process environment: only these variables are visible.
  std::shared_ptr<const std::map<std::string, std::string>> variables;
  std::shared_ptr<const Limits> limits;
  std::shared_ptr<const webengine::PageEngineProbes> pageEngineProbes;

  // The value installed in the slot (empty when none).
  template <class T>
  static T get(T Environment::*slot) {
    std::lock_guard lock(mutex());
    return installed().*slot;
  }
  // Installs a value in the slot and answers the one it replaced.
  template <class T>
  static T exchange(T Environment::*slot, T value) {
    std::lock_guard lock(mutex());
    std::swap(installed().*slot, value);
    return value;
  }

 private:
  static std::mutex& mutex();
  static Environment& installed();
};

// Fills slots of the environment while it lives; on destruction each slot it set gets back the
// value it held before (the latest set first). Slots it does not set keep what outer scopes put
// there.
class EnvironmentScope {
 public:
  EnvironmentScope() = default;
  ~EnvironmentScope();
  EnvironmentScope(const EnvironmentScope&) = delete;
  EnvironmentScope& operator=(const EnvironmentScope&) = delete;

  EnvironmentScope& setClock(std::shared_ptr<Clock> clock) {
    return set(&Environment::clock, std::move(clock));
  }
  // A relative path is taken from the working folder.
  EnvironmentScope& setHome(std::string home) { return set(&Environment::home, std::move(home)); }
  // Paths in the home are resolved as on a kernel without openat2.
  EnvironmentScope& setResolveByWalk(bool walk) { return set(&Environment::resolveByWalk, walk); }
  EnvironmentScope& setBundle(std::shared_ptr<Bundle> bundle) {
    return set(&Environment::bundle, std::move(bundle));
  }
  EnvironmentScope& setNetworkLink(std::shared_ptr<net::NetworkLinkMonitor> link) {
    return set(&Environment::networkLink, std::move(link));
  }
  EnvironmentScope& setSystemMetrics(std::shared_ptr<SystemMetrics> metrics) {
    return set(&Environment::systemMetrics, std::move(metrics));
  }
  EnvironmentScope& setBeforeRename(std::function<void()> hook) {
    return set(&Environment::beforeRename, std::move(hook));
  }
  // Each field is taken at most at its hard maximum.
  EnvironmentScope& setLimits(const Limits& limits);
  EnvironmentScope& setPageEngineProbes(std::shared_ptr<const webengine::PageEngineProbes> probes) {
    return set(&Environment::pageEngineProbes, std::move(probes));
  }
  EnvironmentScope& setVariables(std::map<std::string, std::string> variables) {
    return set(&Environment::variables,
               std::shared_ptr<const std::map<std::string, std::string>>(
                   std::make_shared<std::map<std::string, std::string>>(std::move(variables))));
  }

 private:
  template <class T>
  EnvironmentScope& set(T Environment::*slot, T value) {
    restore_.push_back([slot, previous = Environment::exchange(slot, std::move(value))] {
      Environment::exchange(slot, previous);
    });
    return *this;
  }

  std::vector<std::function<void()>> restore_;
};

// A variable of the process environment (of the Environment's variables while they are set);
// nullopt when it is not set.
std::optional<std::string> environmentVariable(std::string_view name);

}  // namespace platform
