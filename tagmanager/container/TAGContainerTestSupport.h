#pragma once

// Shared by the container tests: resources in serving form, a sandbox with a bundle folder and a
// loopback serving endpoint on the fake clock, and recorders of container events.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/app/Bundle.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
#include "platform/home/HomeRefusal.h"
#include "tagmanager/container/TAGConstantResource.h"
#include "tagmanager/container/TAGContainer.h"
#include "tagmanager/container/TAGManager.h"
#include "tagmanager/container/TAGOpener.h"
#include "tagmanager/container/TAGPreviewManager.h"
#include "tagmanager/container/TAGServingResourceBuilder.h"
#include "tagmanager/container/TAGServingSettings.h"
#include "tagmanager/core/TAGPBMessage.h"
#include "tagmanager/core/TAGTestSupport.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"

namespace tagtest {

// The lines the home's one rule says (what it set aside, what it refused) while it lives.
class SaidLines {
 public:
  SaidLines()
      : previous_(platform::HomeRefusal::setSink([this](const std::string& line) {
          std::lock_guard lock(mutex_);
          lines_.push_back(line);
        })) {}
  ~SaidLines() { platform::HomeRefusal::setSink(std::move(previous_)); }
  SaidLines(const SaidLines&) = delete;
  SaidLines& operator=(const SaidLines&) = delete;
  bool contains(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& line) { return line.find(text) != line.npos; });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  platform::HomeRefusal::Sink previous_;
};

inline TAGPResource constantResource(const TAGConstantResource::Values& values,
                                     const std::string& version) {
  return TAGConstantResource::make(values, version);
}

// Containers no evaluation can finish: "k" refers to the first of `depth` constant macros, each
// referring to the next (named so that the first sorts first).
inline TAGPResource deepChainResource(int depth) {
  ServingResourceBuilder builder;
  auto name = [](int i) {
    std::string digits = std::to_string(i);
    return "m" + std::string(6 - digits.size(), '0') + digits;
  };
  builder.macro("k", "_c", {{"value", builder.reference(name(0))}});
  for (int i = 0; i < depth; ++i) {
    int value = i + 1 < depth ? builder.reference(name(i + 1)) : builder.string("end");
    builder.macro(name(i), "_c", {{"value", value}});
  }
  return builder.build("chain");
}

// ... and "k" heading `levels` macros of the clock, each with two properties referring to the
// next: without reuse, 2^levels evaluations.
inline TAGPResource clockFanResource(int levels) {
  ServingResourceBuilder builder;
  auto name = [](int i) { return "f" + std::to_string(100 + i); };
  builder.macro("k", "_c", {{"value", builder.reference(name(0))}});
  for (int i = 0; i < levels; ++i) {
    builder.macro(name(i), "_t",
                  {{"a", builder.reference(name(i + 1))}, {"b", builder.reference(name(i + 1))}});
  }
  builder.macro(name(levels), "_t", {});
  return builder.build("fan");
}

// ... "k" referring to `outer` references to a macro of `inner` references to 1 KiB of text:
// a few kilobytes that evaluate to outer * inner KiB.
inline TAGPResource largeTemplateResource(int inner, int outer) {
  ServingResourceBuilder builder;
  builder.macro("k", "_c", {{"value", builder.reference("outer")}});
  builder.macro("text", "_c", {{"value", builder.string(std::string(1024, 'x'))}});
  builder.macro("inner", "_c",
                {{"value", builder.composite(TAGPValue::Template,
                                             std::vector<int>(inner, builder.reference("text")))}});
  builder.macro(
      "outer", "_c",
      {{"value", builder.composite(TAGPValue::Template,
                                   std::vector<int>(outer, builder.reference("inner")))}});
  return builder.build("template");
}

// ... "k" holding a list that holds one text of `bytes` `copies` times.
inline TAGPResource repeatedTextResource(std::size_t bytes, int copies) {
  ServingResourceBuilder builder;
  const int text = builder.string(std::string(bytes, 'x'));
  builder.macro("k", "_c",
                {{"value", builder.composite(TAGPValue::List, std::vector<int>(copies, text))}});
  return builder.build("repeated");
}

// ... `count` rules adding the macro "k".
inline TAGPResource manyRulesResource(int count) {
  ServingResourceBuilder builder;
  builder.macro("k", "_c", {{"value", builder.string("ruled")}});
  return builder.rulesAddingTheLastMacro(count).build("rules");
}

// ... "k", "g_cycle1" and "g_cycle2", each of the last two referring to the other.
inline TAGPResource cycleResource() {
  ServingResourceBuilder builder;
  builder.macro("k", "_c", {{"value", builder.string("cycle")}});
  builder.macro("g_cycle1", "_c", {{"value", builder.reference("g_cycle2")}});
  builder.macro("g_cycle2", "_c", {{"value", builder.reference("g_cycle1")}});
  return builder.build("cycle");
}

// ... "k" joining `items` references to a one-letter macro with `separatorBytes` of separator
// between them, as a list (or as the keys of a map, the separator between key and value).
inline TAGPResource joinerResource(std::size_t separatorBytes, int items, bool map = false) {
  ServingResourceBuilder builder;
  builder.macro("item", "_c", {{"value", builder.string("i")}});
  const int separator = builder.string(std::string(separatorBytes, ','));
  const std::vector<int> references(items, builder.reference("item"));
  if (map) {
    const int joined = builder.composite(TAGPValue::Map, {});
    builder.macro("k", "_jn", {{"arg0", joined}, {"key_value_separator", separator}});
    TAGPResource resource = builder.build("joiner");
    auto* serving = resource.mutable_value(joined)->MutableExtension(TAGPServingValue::ext);
    for (int reference : references) {
      serving->add_map_key(reference);
      serving->add_map_value(reference);
    }
    return resource;
  }
  builder.macro(
      "k", "_jn",
      {{"arg0", builder.composite(TAGPValue::List, references)}, {"item_separator", separator}});
  return builder.build("joiner");
}

// The wire form of a network reply holding the resource.
inline std::string servedReply(const TAGPResource& resource, const std::string& fingerprint) {
  return TAGPBMessage::data(supplementedReply(resource, 0, 0, fingerprint)).toString();
}

// A 200 reply of the serving endpoint holding the reply.
inline zvtest::Reply containerReply(const TAGPSupplementedResource& served) {
  zvtest::Reply reply = zvtest::Reply::text(TAGPBMessage::data(served).toString());
  reply.contentType = "application/octet-stream";
  return reply;
}

// ... holding the resource.
inline zvtest::Reply containerReply(const TAGPResource& resource, const std::string& fingerprint) {
  return containerReply(supplementedReply(resource, 0, 0, fingerprint));
}

// One test's world: a temporary home, a fake clock, the tag manager's log, a bundle folder and a
// loopback serving endpoint named by the bundle. A fresh manager is the shared one; everything it
// opened is closed at the end.
class ContainerTest : public ::testing::Test {
 protected:
  static constexpr const char* kId = "TAG-TEST";

  ContainerTest() {
    bundlePath_ = home_.path() + "/bundle";
    std::filesystem::create_directories(bundlePath_);
    useServer(server_.baseURL());
    manager_ = TAGManager::initWithSameInstance(false);
  }
  ~ContainerTest() override {
    for (const auto& [id, container] : manager_->containers()) container->close();
    // The data layer reads its store on a queue of its own; let it finish inside this home.
    runUntil([&] { return manager_->dataLayer()->persistentStoreLoaded(); }, zvtest::kHangSeconds);
    settle();
    TAGManager::clearManagerInstance();
    TAGPreviewManager::instance().clear();
  }

  void useServer(const std::string& address) {
    environment_.setBundle(platform::Bundle::withInfo(
        platform::Value::map(
            {{TAGServingSettings::kInfoDictionaryKey,
              platform::Value::map({{TAGServingSettings::kServerAddressKey, address}})}}),
        bundlePath_));
  }
  void writeBundleFile(const std::string& name, const std::string& bytes) {
    std::ofstream(bundlePath_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string savedPath(const std::string& id = kId) const {
    return home_.path() + "/Library/Application Support/TagManager/resource_" + id;
  }
  void writeSaved(const TAGPResource& resource, double ageSeconds, const std::string& id = kId) {
    writeSaved(supplementedReply(resource), ageSeconds, id);
  }
  void writeSaved(const TAGPSupplementedResource& supplemented, double ageSeconds,
                  const std::string& id = kId) {
    TAGPResourceWithMetadata saved;
    saved.set_time_stamp(
        static_cast<std::int64_t>((clock_.now().timeIntervalSince1970() - ageSeconds) * 1000));
    saved.mutable_resource();
    *saved.mutable_supplemented_resource() = supplemented;
    writeSavedBytes(TAGPBMessage::data(saved).toString(), id);
  }
  void writeSavedBytes(const std::string& bytes, const std::string& id = kId) {
    std::filesystem::create_directories(std::filesystem::path(savedPath(id)).parent_path());
    std::ofstream(savedPath(id), std::ios::binary) << bytes;
  }
  // Runs the main run loop (and waits for the global queue) until the predicate holds.
  bool runUntil(const std::function<bool()>& done, double seconds = zvtest::kHangSeconds) {
    return platform::RunLoop::main().runUntil(
        [&] {
          platform::DispatchQueue::waitUntilGlobalIdle(1);
          platform::RunLoop::main().drain();
          return done();
        },
        seconds);
  }
  // Lets background reads and writes finish and their results arrive.
  void settle() {
    // Work hops between the queues: a read in the background, its result on the main queue, the
    // install on the container's queue and its outcome on the main queue again.
    for (int hop = 0; hop < 3; ++hop) {
      platform::DispatchQueue::waitUntilGlobalIdle(10);
      platform::RunLoop::main().drain();
    }
  }

  zvtest::TempHome home_;
  zvtest::FakeClockScope clock_;
  LogRecorder log_;
  SaidLines said_;
  zvtest::LoopbackServer server_;
  std::string bundlePath_;
  platform::EnvironmentScope environment_;
  std::shared_ptr<TAGManager> manager_;
};

// Records the container events in order: "begin 0", "success 1", "failure 2 1" (code, type).
class RecordingCallback : public TAGContainerCallback {
 public:
  void containerRefreshBegin(const std::shared_ptr<TAGContainer>&, int type) override {
    add("begin " + std::to_string(type));
  }
  void containerRefreshSuccess(const std::shared_ptr<TAGContainer>&, int type) override {
    add("success " + std::to_string(type));
  }
  void containerRefreshFailure(const std::shared_ptr<TAGContainer>&, int failure,
                               int type) override {
    add("failure " + std::to_string(failure) + " " + std::to_string(type));
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The events other than begin.
  std::vector<std::string> results() const {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      if (e.rfind("begin", 0) != 0) out.push_back(e);
    }
    return out;
  }

 private:
  void add(std::string e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

class RecordingNotifier : public TAGContainerOpenerNotifier {
 public:
  void containerAvailable(const std::shared_ptr<TAGContainer>& container) override {
    containers.push_back(container);
  }
  std::vector<std::shared_ptr<TAGContainer>> containers;
};

}  // namespace tagtest
