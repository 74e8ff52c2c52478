#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class RunLoop;
}

class ANLReachabilityChecker;

// Reachability flag bits as the platform reports them.
enum ANLReachabilityFlags : std::uint32_t {
  kANLReachabilityReachable = 0x2,
  kANLReachabilityConnectionRequired = 0x4,
  kANLReachabilityConnectionOnTraffic = 0x8,
  kANLReachabilityInterventionRequired = 0x10,
  kANLReachabilityConnectionOnDemand = 0x20,
  kANLReachabilityIsWWAN = 0x40000,
};

// The status a checker reports: 0 unknown, 1 not reachable, 2 reachable, 3 reachable over the
// cellular network.
enum ANLReachabilityStatus : std::int32_t {
  kANLReachabilityUnknown = 0,
  kANLNotReachable = 1,
  kANLReachableViaWiFi = 2,
  kANLReachableViaWWAN = 3,
};

// The five platform functions a checker uses: make a watch for a host name, set its callback,
// schedule it on a run loop, unschedule it, release it. The default table answers from
// platform::net::Reachability; tests set their own while the checker is stopped.
struct ANLReachabilityApi {
  using Reference = void*;
  using Callback = void (*)(Reference reference, std::uint32_t flags, void* info);
  Reference (*createWithName)(const char* host);
  bool (*setCallback)(Reference reference, Callback callback, void* info);
  bool (*scheduleWithRunLoop)(Reference reference, platform::RunLoop* runLoop);
  bool (*unscheduleFromRunLoop)(Reference reference, platform::RunLoop* runLoop);
  void (*release)(Reference reference);

  static const ANLReachabilityApi& defaultApi();
};

class ANLReachabilityDelegate {
 public:
  virtual ~ANLReachabilityDelegate() = default;
  virtual void reachabilityStatusChanged(ANLReachabilityChecker& checker, std::int32_t status) = 0;
};

// Watches whether a host can be reached and tells its delegate when the status changes. The
// watch is scheduled on the main run loop, so flag updates and delegate calls arrive on the main
// thread. Start, stop and destroy it on the main thread (or before the main loop runs).
class ANLReachabilityChecker {
 public:
  // Null (with an error logged) for an empty host.
  static std::unique_ptr<ANLReachabilityChecker> initWithDelegate(
      std::weak_ptr<ANLReachabilityDelegate> delegate, const std::string& host);
  ~ANLReachabilityChecker();
  ANLReachabilityChecker(const ANLReachabilityChecker&) = delete;
  ANLReachabilityChecker& operator=(const ANLReachabilityChecker&) = delete;

  // True when the watch runs.
  bool start();
  void stop();
  bool isActive() const { return reachability_ != nullptr; }

  // Refused (with an error logged) while running.
  void setReachabilityApi(const ANLReachabilityApi* api);
  const ANLReachabilityApi* reachabilityApi() const { return api_; }

  static std::int32_t statusForFlags(std::uint32_t flags);
  void reachabilityFlagsChanged(std::uint32_t flags);

  std::int32_t reachabilityStatus() const { return status_; }
  const std::string& host() const { return host_; }
  void setDelegate(std::weak_ptr<ANLReachabilityDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

 private:
  explicit ANLReachabilityChecker(std::string host) : host_(std::move(host)) {}

  const ANLReachabilityApi* api_ = &ANLReachabilityApi::defaultApi();
  ANLReachabilityApi::Reference reachability_ = nullptr;
  std::int32_t status_ = kANLReachabilityUnknown;
  std::string host_;
  std::weak_ptr<ANLReachabilityDelegate> delegate_;
};
