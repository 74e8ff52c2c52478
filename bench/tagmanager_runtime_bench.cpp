// The tag-manager runtime and data-layer store: events a second through evaluateTags over 100 and
// 1,000 rules (each rule compares the current event with its own name and adds one tag), macro
// lookups a second answered from the cache and computed afresh, and the SQLite store loading 2,000
// rows and saving 100.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "tagmanager/core/TAGDataLayerPersistentStoreImpl.h"
#include "tagmanager/core/TAGRuntime.h"
#include "tagmanager/core/TAGTypes.h"
#include "testing/TempHome.h"

namespace {

// Wraps a lambda as a tag-manager function, so makeRuntime can define its tags, predicates and
// macros inline.
class Function : public TAGFunctionCallImplementation {
 public:
  using Body = std::function<TAGPValuePtr(const TAGPValueMap&)>;
  Function(std::string id, bool cacheable, Body body, bool repeatable = false)
      : TAGFunctionCallImplementation(std::move(id), {}),
        cacheable_(cacheable),
        repeatable_(repeatable),
        body_(body) {}
  bool isCacheable() const override { return cacheable_; }
  // A cacheable function is repeatable too, so the repeatable flag matters only for one that is
  // not cacheable, as "_e" below.
  bool isRepeatableWithinPass() const override { return cacheable_ || repeatable_; }
  TAGPValuePtr evaluate(const TAGPValueMap& p) override { return body_(p); }

 private:
  bool cacheable_;
  bool repeatable_;
  Body body_;
};

TAGPValuePtr text(const std::string& s) { return TAGTypes::objectToValue(TAGString::make(s)); }

// Builds one call of the given function. The instance name is what macro references look up: the
// call named "c" answers macroReferenceToValue("c"). Note that addPropertyWithValue takes the
// value before the key.
TAGExpandedFunctionCallPtr call(const std::string& function, const std::string& name,
                                std::vector<std::pair<std::string, TAGPValuePtr>> properties) {
  auto builder = TAGExpandedFunctionCall::builder();
  builder.addPropertyWithValue(TAGTypes::functionIdToValue(function), "function");
  builder.addPropertyWithValue(text(name), "instance_name");
  for (auto& [key, value] : properties) builder.addPropertyWithValue(value, key);
  return builder.build();
}

// A runtime over `ruleCount` rules, with an event macro, a constant macro "c" and a macro "d" that
// is computed on every lookup from "c".
std::shared_ptr<TAGRuntime> makeRuntime(int ruleCount, std::shared_ptr<TAGDataLayer> dataLayer) {
  auto builder = TAGExpandedResource::builder();
  // Rule i fires when macro "e" equals "event" plus i, so with 100 rules "event7" satisfies rule 7
  // alone, while the other 99 hold predicates that do not match.
  for (int i = 0; i < ruleCount; ++i) {
    std::string name = "event" + std::to_string(i);
    builder.addRule(
        TAGExpandedRule::builder()
            .addPositivePredicate(call(
                "_eq", "", {{"arg0", TAGTypes::macroReferenceToValue("e")}, {"arg1", text(name)}}))
            .addAddTag(call("_tag", name, {}))
            .build());
  }
  builder.addMacro(call("_e", "e", {}));
  builder.addMacro(call("_c", "c", {{"value", text("constant")}}));
  builder.addMacro(call("_d", "d", {{"value", TAGTypes::macroReferenceToValue("c")}}));
  return TAGRuntime::runtimeWithResource(
      builder.build(), std::move(dataLayer), nullptr, nullptr,
      [](const TAGRuntimeFunctionContext& context) {
        // Held weakly because the functions are handed to the runtime itself: a strong pointer in
        // the "_e" lambda could keep the runtime alive through its own function.
        std::weak_ptr<TAGRuntime> runtime = context.runtime;
        // Shared by "_c" and "_d". at() throws when the key is absent, so each call to them must
        // carry a "value" property, as both macros above do.
        auto value = [](const TAGPValueMap& p) { return p.at("value"); };
        TAGRuntimeFunctions f;
        // The tag does no work of its own, which leaves the runtime's rule handling as the cost
        // being measured.
        f.tags.push_back(std::make_shared<Function>(
            "_tag", false, [](const TAGPValueMap&) { return TAGTypes::defaultValue(); }));
        f.predicates.push_back(std::make_shared<Function>("_eq", true, [](const TAGPValueMap& p) {
          bool same = p.at("arg0")->string() == p.at("arg1")->string();
          return TAGTypes::objectToValue(TAGBoolean::booleanWithBool(same));
        }));
        // Like the event macro: not cacheable, but the same throughout one tag run.
        f.macros.push_back(std::make_shared<Function>(
            "_e", false,
            [runtime](const TAGPValueMap&) {
              auto r = runtime.lock();
              // Gives empty text when the runtime is gone or no event is current; no rule name is
              // empty, so no rule matches then.
              return text(r ? r->currentEventName().value_or("") : "");
            },
            true));
        f.macros.push_back(std::make_shared<Function>("_c", true, value));
        // Neither cacheable nor repeatable, so its body runs again for each lookup, even though
        // the "c" it refers to is cacheable.
        f.macros.push_back(std::make_shared<Function>("_d", false, value));
        return f;
      });
}

// Cycles through the rule names, so each event matches exactly one rule: with 100 rules, event0 to
// event99 and then event0 again. Items are events, not rules, so the rates for 100 and 1,000 rules
// show how the cost of one event grows.
void BM_EvaluateTags(benchmark::State& state) {
  int rules = static_cast<int>(state.range(0));
  auto runtime = makeRuntime(rules, TAGDataLayer::dataLayer());
  int i = 0;
  for (auto _ : state) runtime->evaluateTags("event" + std::to_string(i++ % rules));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateTags)->Arg(100)->Arg(1000);

// Argument 1 looks up "c", whose function is cacheable, and 0 looks up "d", which is not. The
// runtime is made once outside the loop, so a cached value can serve later iterations. No event is
// evaluated here.
void BM_MacroLookup(benchmark::State& state) {
  auto runtime = makeRuntime(10, TAGDataLayer::dataLayer());
  const std::string name = state.range(0) ? "c" : "d";
  for (auto _ : state) benchmark::DoNotOptimize(runtime->evaluateMacroReference(name));
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) ? "cached" : "computed");
}
BENCHMARK(BM_MacroLookup)->Arg(1)->Arg(0);

// Makes rows with distinct keys, so none replaces another: row 3 is "user.item3" with the list 3,
// "value".
std::vector<TAGKeyValue> rows(int count) {
  std::vector<TAGKeyValue> out;
  for (int i = 0; i < count; ++i) {
    out.push_back({"user.item" + std::to_string(i),
                   TAGList::make({TAGNumber::withInt64(i), TAGString::make("value")})});
  }
  return out;
}

class Loaded : public TAGDataLayerPersistentStoreCallback {
 public:
  // Overwrites the count instead of adding to it, so it holds the size of the latest load however
  // many iterations ran.
  void onKeyValuesLoaded(std::vector<TAGKeyValue> keyValues) override { count = keyValues.size(); }
  std::size_t count = 0;
};

void BM_DataLayerStoreLoad2000(benchmark::State& state) {
  // Declared first and so destroyed last: the temporary home outlives the local handles to the
  // store and its queue.
  zvtest::TempHome home;
  auto queue = std::make_shared<platform::OperationQueue>();
  auto store = std::make_shared<TAGDataLayerPersistentStoreImpl>("tagmanager.db", 2000, queue);
  store->saveKeyValues(rows(2000), 3'600'000);
  auto loaded = std::make_shared<Loaded>();
  for (auto _ : state) {
    store->loadSaved(loaded);
    // Waiting inside the loop makes each iteration cover the load's queued work and not just the
    // request for it. It also comes before the count is read below.
    queue->waitUntilAllOperationsAreFinished();
  }
  if (loaded->count != 2000) state.SkipWithError("rows missing");
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_DataLayerStoreLoad2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DataLayerStoreSave100(benchmark::State& state) {
  zvtest::TempHome home;
  auto queue = std::make_shared<platform::OperationQueue>();
  auto store = std::make_shared<TAGDataLayerPersistentStoreImpl>("tagmanager.db", 2000, queue);
  // Built once before the loop, so making the rows is not timed. Every iteration saves the same
  // 100 keys again, not 100 new ones.
  auto batch = rows(100);
  for (auto _ : state) {
    store->saveKeyValues(batch, 3'600'000);
    queue->waitUntilAllOperationsAreFinished();
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
// Wall time counts the work done on the queue while this thread waits, which its own CPU time
// would leave out.
BENCHMARK(BM_DataLayerStoreSave100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
