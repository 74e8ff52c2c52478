// Container bytes as the loader meets them (a bundled resource, a network answer, a saved
// container): what parses writes out to bytes that parse and write again to the same bytes
// (unknown fields included), and expansion either refuses the resource with one of its named
// exceptions or gives values no deeper than the nesting limit. What expands is then evaluated as
// the app would meet it: a runtime with the built-in functions (over a scratch data layer, without
// the app's handlers) looks up every macro, on a thread with a small stack and within a time
// budget, so a container that evaluates too deep or too long is reported like a crash.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/Exception.h"
#include "tagmanager/container/functions/TAGBuiltinFunctions.h"
#include "tagmanager/core/TAGDataLayer.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGPBMessage.h"
#include "tagmanager/core/TAGResourceUtil.h"
#include "tagmanager/core/TAGRuntime.h"
#include "tagmanager/core/TAGTypes.h"

namespace {

// The stack the evaluation runs on: ample for the runtime's depth limit, far too small for a
// macro chain it failed to bound.
constexpr std::size_t kEvaluationStackBytes = 4 << 20;
// The longest the evaluation of one container may take (its thread's CPU time), and the macros looked up one by one (each
// its own pass) besides the pass over all of them. A lookup that meets the runtime's step limit
// takes about ten times longer unoptimised (the clang debug build runs the fuzzers too), so that
// build looks up fewer macros apart.
#if defined(__OPTIMIZE__)
constexpr auto kEvaluationBudget = std::chrono::seconds(5);
constexpr std::size_t kSeparateLookups = 32;
#else
constexpr auto kEvaluationBudget = std::chrono::seconds(8);
constexpr std::size_t kSeparateLookups = 4;
#endif

int depthOf(const TAGPValue& value) {
  int depth = 0;
  for (const auto* list :
       {&value.list_item(), &value.map_key(), &value.map_value(), &value.template_token()}) {
    for (const auto& item : *list) depth = std::max(depth, depthOf(item) + 1);
  }
  return depth;
}

template <class M>
bool roundTrips(std::string_view bytes, M& message) {
  if (!TAGPBMessage::parse(bytes, message)) return false;
  M again;
  auto written = TAGPBMessage::data(message);
  FUZZ_CHECK(TAGPBMessage::parse(written.view(), again));
  // Bytes rather than isEqual: a NaN in a double field is never equal to itself.
  FUZZ_CHECK(TAGPBMessage::data(again) == written);
  return true;
}

// The CPU time of the calling thread: a busy machine slows the evaluation down but does not make it
// take more of its thread's time.
std::chrono::nanoseconds threadTime() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void evaluateEveryMacro(const TAGExpandedResourcePtr& resource) {
  const auto start = threadTime();
  auto runtime = TAGRuntime::runtimeWithResource(resource, TAGDataLayer::dataLayer(), nullptr,
                                                 nullptr, &TAGBuiltinFunctions::make);
  FUZZ_CHECK(runtime);
  runtime->evaluateEveryMacro();
  std::vector<std::string> names;
  for (const auto& [name, calls] : resource->allMacros()) names.push_back(name);
  std::sort(names.begin(), names.end());
  if (names.size() > kSeparateLookups) names.resize(kSeparateLookups);
  for (const auto& name : names) FUZZ_CHECK(runtime->evaluateMacroReference(name)->value);
  FUZZ_CHECK(threadTime() - start < kEvaluationBudget);
}

// Runs the evaluation on a thread of its own with kEvaluationStackBytes of stack.
void evaluateOnSmallStack(const TAGExpandedResourcePtr& resource) {
  pthread_attr_t attributes;
  FUZZ_CHECK(pthread_attr_init(&attributes) == 0);
  FUZZ_CHECK(pthread_attr_setstacksize(&attributes, kEvaluationStackBytes) == 0);
  pthread_t thread;
  auto body = [](void* argument) -> void* {
    evaluateEveryMacro(*static_cast<const TAGExpandedResourcePtr*>(argument));
    return nullptr;
  };
  FUZZ_CHECK(pthread_create(&thread, &attributes, body,
                            const_cast<TAGExpandedResourcePtr*>(&resource)) == 0);
  FUZZ_CHECK(pthread_join(thread, nullptr) == 0);
  pthread_attr_destroy(&attributes);
}

void expand(const TAGPResource& resource) {
  TAGExpandedResourcePtr expanded;
  try {
    expanded = TAGResourceUtil::expandResource(resource);
  } catch (const platform::Exception& e) {
    FUZZ_CHECK(e.name() == TAGResourceUtil::kInvalidResourceException ||
               e.name() == TAGResourceUtil::kIndexOutOfRangeException);
    return;
  }
  for (const auto& [name, calls] : expanded->allMacros()) {
    for (const auto& call : calls) {
      for (const auto& [key, value] : call->properties()) {
        FUZZ_CHECK(depthOf(*value) <= TAGPBMessage::kRecursionLimit);
        TAGTypes::valueToString(value.get());
        TAGPValueHash(*value);
      }
    }
  }
  evaluateOnSmallStack(expanded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool silenced = (TAGLog::setLogger(nullptr), true);
  (void)silenced;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TAGPResource resource;
  if (roundTrips(bytes, resource)) expand(resource);
  TAGPSupplementedResource answer;
  if (roundTrips(bytes, answer) && answer.has_resource()) expand(answer.resource());
  TAGPResourceWithMetadata saved;
  if (roundTrips(bytes, saved)) expand(saved.supplemented_resource().resource());
  return 0;
}
