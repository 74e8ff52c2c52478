#pragma once

// Evaluates one expanded container resource: which tags fire for an event (evaluateTags) and what
// value a macro has (evaluateMacroReference). Both run function calls (macros, predicates, tags)
// through three registries of implementations, after expanding the macro references inside the
// calls' properties.
//
// Every intermediate result carries a static flag: true when it was computed only from constants
// and cacheable functions, so computing it again gives an equal result. Static results are
// memoised in two cost-bounded caches (function calls by identity, macros by name, each holding
// the limits' containers.cacheCost as in force when the runtime is made), and a static property
// expansion is written back into its call. Every failure yields TAGPValueAndStatic::defaultResult()
// (recognised by pointer) after a TAGLog line, and a failure inside a property fails the whole call
// that uses it. A macro reference already being expanded on the current path is a cycle and fails.
//
// A pass (one lookup, one tag run) is bounded whatever the container holds: macro references and
// composite values nest at most the limits' containers.evaluationDepth levels (as in force when
// the pass starts; its hard maximum is its default), the pass makes at most
// the limits' containers.baseSteps, and containers.stepsPerCall more for each call of the resource,
// steps (macro evaluations and function calls; as in force when the runtime is made), and it has a
// TAGBudget, of the limits the runtime was made within (so it scales with the container), for the
// values it builds: every list, map and template it expands is paid before it is built; a
// function pays what it builds as it builds it (the pass's budget is its thread's current one,
// which the functions and conversions charge), and what its result holds beyond that is paid once
// it answers, before the result is used or kept. A pass that reaches a limit is refused: the limit
// is logged, the lookup gives defaultResult(), a tag run stops, and nothing of the pass is cached.
// Making a runtime is linear in the resource and may be given a budget. Within a pass a macro's
// result is kept and reused when every function it ran gives the same answer throughout the pass
// (isRepeatableWithinPass, as the event macro and the data-layer macro do) and the data layer has
// not changed since; so a container evaluates in time linear in its size however its macros fan
// out. Functions that are not repeatable (the clock, chance, the app's handlers) run at every
// reference.
//
// Locks (TAGLockOrder): evaluateTags takes the data layer's push lock and then the runtime's own
// recursive lock for the whole run; evaluateMacroReference takes only the runtime's lock and
// pushes the values its macros ask to push after evaluation once it has released it. So the whole
// tag manager takes the push lock before the runtime lock, and a container's lock after both.
// Custom evaluators and built-ins run under the runtime's lock and must not push into the data
// layer themselves outside a tag run.

#include <google/protobuf/repeated_ptr_field.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/foundation/Cache.h"
#include "platform/foundation/Executor.h"
#include "platform/foundation/Limits.h"
#include "tagmanager/core/TAGBudget.h"
#include "tagmanager/core/TAGCustomEvaluator.h"
#include "tagmanager/core/TAGDataLayer.h"
#include "tagmanager/core/TAGExpandedResource.h"
#include "tagmanager/core/TAGFunctionRegistry.h"
#include "tagmanager/core/TAGLockOrder.h"
#include "tagmanager/core/TAGPValueAndStatic.h"

// A set of calls compared by identity that iterates in insertion order.
class TAGCallSet {
 public:
  void add(const TAGExpandedFunctionCallPtr& call);
  void unite(const TAGCallSet& other);
  void subtract(const TAGCallSet& other);
  bool contains(const TAGExpandedFunctionCall* call) const { return members_.count(call) > 0; }
  const std::vector<TAGExpandedFunctionCallPtr>& calls() const { return calls_; }
  bool empty() const { return calls_.empty(); }
  std::size_t size() const { return calls_.size(); }

 private:
  std::vector<TAGExpandedFunctionCallPtr> calls_;
  std::unordered_set<const TAGExpandedFunctionCall*> members_;
};

struct TAGBooleanAndStatic {
  bool value = false;
  bool isStatic = false;
};

struct TAGSetAndStatic {
  TAGCallSet set;
  bool isStatic = false;
};

// One entry of the macro cache.
struct TAGCachedMacro {
  TAGPValueAndStaticPtr valueAndStatic;
  TAGPValuePtr pushAfterEvaluate;
};

// What the runtime knows of one macro name: the rules that add or remove its calls, which calls
// each rule adds and removes, and the call used when no rule adds one.
struct TAGMacroInfo {
  using RuleCalls = std::unordered_map<const TAGExpandedRule*, TAGCallSet>;
  // Each rule once, in the order they were first recorded.
  std::vector<TAGExpandedRulePtr> rules;
  RuleCalls addMacros;
  RuleCalls removeMacros;
  TAGExpandedFunctionCallPtr defaultFunctionCall;

  // Record that the rule adds (removes) the call, and the rule among `rules`.
  void addAddMacro(const TAGExpandedFunctionCallPtr& call, const TAGExpandedRulePtr& rule);
  void addRemoveMacro(const TAGExpandedFunctionCallPtr& call, const TAGExpandedRulePtr& rule);

 private:
  void addRule(const TAGExpandedRulePtr& rule);
};

// What a passing rule contributes to the calls to run: tags, or the calls of one macro.
class TAGAddRemoveSetPopulator {
 public:
  virtual ~TAGAddRemoveSetPopulator() = default;
  virtual void rulePassed(const TAGExpandedRule& rule, TAGCallSet& add,
                          TAGCallSet& remove) const = 0;
};

class TAGRuntime : public std::enable_shared_from_this<TAGRuntime> {
  struct Private {};

 public:
  static constexpr const char* kIllegalArgumentException = "IllegalArgumentException";

  static constexpr const char* kBudgetExceededException = "BudgetExceededException";

  // A new runtime with the provider's functions, or nullptr (after an error line) for a null
  // resource. Throws platform::Exception kIllegalArgumentException when the provider gives an
  // implementation without an id or two with one id in one registry, and
  // kBudgetExceededException when the making outlasts the budget, if one is given.
  static std::shared_ptr<TAGRuntime> runtimeWithResource(
      TAGExpandedResourcePtr resource, std::shared_ptr<TAGDataLayer> dataLayer,
      std::shared_ptr<TAGCustomEvaluator> functionCallMacroEvaluator,
      std::shared_ptr<TAGCustomEvaluator> functionCallTagEvaluator,
      const TAGFunctionRegistry::Provider& functions = TAGFunctionRegistry::installed(),
      TAGBudget* budget = nullptr);

  TAGRuntime(Private, TAGExpandedResourcePtr resource, std::shared_ptr<TAGDataLayer> dataLayer,
             TAGBudget& budget);
  TAGRuntime(const TAGRuntime&) = delete;
  TAGRuntime& operator=(const TAGRuntime&) = delete;

  // Runs the tags that the passing rules add and do not remove, each with its own cycle guard.
  void evaluateTags(const std::string& eventName);
  // The macro's value; defaultResult() on failure.
  TAGPValueAndStaticPtr evaluateMacroReference(const std::string& macroName);
  // The event whose tags are running, else nothing. Any thread.
  std::optional<std::string> currentEventName() const;
  // Evaluates every macro once, in the order of their names, in one pass with the limits of one
  // lookup (and the given budget, else one of its own), keeping nothing it would push. Nothing
  // when all stayed within the limits and no macro refers to itself, else the line that refused
  // the pass. For trial runtimes over a scratch data layer: it calls the functions as a lookup
  // does.
  std::optional<std::string> evaluateEveryMacro();
  std::optional<std::string> evaluateEveryMacro(TAGBudget& budget);

  const TAGExpandedResourcePtr& resource() const { return resource_; }
  // The launch meter of the budget it was made within: every pass adds to it, and once it is
  // spent the runtime runs no more tags and its lookups give defaultResult().
  const std::shared_ptr<TAGLaunchMeter>& meter() const { return meter_; }
  // Where the values a lookup's macros push after evaluation are pushed (and so the tag runs they
  // start run); the lookup's own thread without one. Set before the runtime is shared.
  void setPushExecutor(std::shared_ptr<platform::Executor> executor) {
    pushExecutor_ = std::move(executor);
  }
  const std::shared_ptr<TAGDataLayer>& dataLayer() const { return dataLayer_; }

  // Applies the experiment supplementals ("anlExperiment:..."), in order, to the data layer.
  // Takes no lock of the runtime.
  void setSupplementals(const google::protobuf::RepeatedPtrField<TAGPSupplemental>& supplementals);

  // Registration (creation only). Throw kIllegalArgumentException as runtimeWithResource says.
  void addMacro(std::shared_ptr<TAGFunctionCallImplementation> implementation);
  void addPredicate(std::shared_ptr<TAGFunctionCallImplementation> implementation);
  void addTrackingTag(std::shared_ptr<TAGFunctionCallImplementation> implementation);

 private:
  using ImplementationMap =
      std::unordered_map<std::string, std::shared_ptr<TAGFunctionCallImplementation>>;
  // A macro result kept for the rest of its pass, while the data layer stays at that generation.
  struct PassResult {
    TAGCachedMacro macro;
    std::uint64_t generation = 0;
  };
  // One evaluation pass: a lookup, or a whole tag run.
  struct Pass {
    explicit Pass(TAGBudget& b) : budget(b) {}
    TAGBudget& budget;
    std::size_t stepsLeft = 0;
    // The deepest nesting the pass follows.
    std::uint64_t maximumDepth = 0;
    // Whether a macro that refers to itself refuses the pass (a trial) or only fails its lookup.
    bool refusesCycles = false;
    // The line that refused the pass once a limit was met; from then on nothing is evaluated.
    std::optional<std::string> refusal;
    // Calls so far of functions that are not repeatable within a pass.
    std::size_t unrepeatableCalls = 0;
    std::unordered_map<std::string, PassResult> results;
    // Where the values to push after evaluation wait until the lock is released (a lookup);
    // nullptr pushes them at once (a tag run).
    std::vector<TAGMapPtr>* deferredPushes = nullptr;
  };
  // One evaluation path within a pass: the macro names being expanded along it (the cycle guard)
  // and how deep it is.
  struct Evaluation {
    explicit Evaluation(Pass& p) : pass(p) {}
    Pass& pass;
    std::set<std::string> pending;
    int depth = 0;
  };

  static void addFunctionImplToDict(ImplementationMap& map,
                                    std::shared_ptr<TAGFunctionCallImplementation> implementation);
  static std::string functionNameFromFunctionCall(const TAGExpandedFunctionCall& call);
  void setCurrentEventName(std::optional<std::string> name);
  Pass newPass(TAGBudget& budget) const;
  // Counts one step; false (after refusing the pass) when the pass has none left or is too deep.
  bool mayEvaluate(const std::string& macroName, Evaluation& evaluation);
  // Pays for a value the pass builds; false (after refusing the pass) once its budget is spent.
  static bool build(Pass& pass, std::size_t bytes);
  // Pays for a value as unfolded (TAGBudget::spendUnfolded), the same way.
  static bool buildUnfolded(Pass& pass, const TAGPValue& value);
  static void refuse(Pass& pass, std::string line);
  // Refuses the pass whose budget is spent, saying why.
  static void refuseSpent(Pass& pass);

  TAGSetAndStatic calculateTagsToRunForRules(const std::vector<TAGExpandedRulePtr>& rules,
                                             Pass& pass);
  TAGSetAndStatic calculateMacrosToRunForRules(const TAGMacroInfo& info, Evaluation& evaluation);
  TAGSetAndStatic calculateGenericToRunForRules(const std::vector<TAGExpandedRulePtr>& rules,
                                                Evaluation& evaluation,
                                                const TAGAddRemoveSetPopulator& populator);
  TAGBooleanAndStatic evaluatePredicatesInRule(const TAGExpandedRule& rule, Evaluation& evaluation);
  TAGBooleanAndStatic evaluatePredicate(const TAGExpandedFunctionCallPtr& predicate,
                                        Evaluation& evaluation);
  TAGPValueAndStaticPtr evaluateMacroReferenceWithCycleDetection(const std::string& macroName,
                                                                 Evaluation& evaluation);
  TAGPValueAndStaticPtr executeFunction(const TAGExpandedFunctionCallPtr& call,
                                        const ImplementationMap& implementations,
                                        Evaluation& evaluation);
  TAGPValueAndStaticPtr expandMacrosForValue(const TAGPValuePtr& value, Evaluation& evaluation);
  TAGPValueAndStaticPtr expandListValue(const TAGPValuePtr& value, Evaluation& evaluation);
  TAGPValueAndStaticPtr expandMapValue(const TAGPValuePtr& value, Evaluation& evaluation);
  TAGPValueAndStaticPtr expandMacroReferenceValue(const TAGPValue& value, Evaluation& evaluation);
  // The maps a value pushed after evaluation stands for, and how many of its items were not maps.
  struct PushedMaps {
    std::vector<TAGMapPtr> updates;
    std::size_t skipped = 0;
    // False when the value had no object (its conversion was refused).
    bool converted = false;
    // What making them cost the budget.
    std::size_t cost = 0;
  };
  static PushedMaps mapsToPush(const TAGPValue& expanded);
  void pushUnevaluatedValueToDataLayer(const TAGPValuePtr& value, Evaluation& evaluation);

  const TAGExpandedResourcePtr resource_;
  const std::shared_ptr<TAGDataLayer> dataLayer_;
  // Each pass's budget: as much as the runtime was made within, which scales with its container.
  const TAGBudget::Limits passLimits_;
  const std::shared_ptr<TAGLaunchMeter> meter_;
  std::shared_ptr<platform::Executor> pushExecutor_;
  std::vector<TAGExpandedRulePtr> rules_;
  ImplementationMap trackingTagMap_;
  ImplementationMap predicateMap_;
  ImplementationMap macroMap_;
  std::unordered_map<std::string, TAGMacroInfo> macroLookup_;
  // The steps one pass may make.
  std::size_t stepLimit_ = 0;
  // What each of the two caches holds.
  const std::uint64_t cacheCost_ = platform::Limits::current().containers.cacheCost;
  platform::Cache<const TAGExpandedFunctionCall*, TAGPValueAndStaticPtr> functionCallCache_{
      cacheCost_};
  platform::Cache<std::string, TAGCachedMacro> macroEvaluationCache_{cacheCost_};
  // The maps each value without references pushes after evaluation, made once (under mutex_).
  std::unordered_map<const TAGPValue*, PushedMaps> constantPushes_;

  // Held for a whole tag run or lookup: the calls' properties are rewritten as they expand.
  TAGOrderedRecursiveMutex mutex_{TAGLockRank::Runtime};
  // Guards currentEventName_.
  mutable std::mutex eventNameMutex_;
  std::optional<std::string> currentEventName_;
};
