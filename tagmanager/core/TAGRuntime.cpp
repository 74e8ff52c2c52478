/*
 * Chooses and runs the tags of a container's resource for an event, and resolves macros by name.
 * Both take the same path: predicates decide which rules pass, the passing rules' calls are
 * gathered into an add set and a remove set, and a chosen call has its properties expanded, which
 * may lead into further macros, before its implementation is evaluated. A Pass carries the budget,
 * the steps left and any refusal of one entry-point call, while an Evaluation carries the depth
 * and the macro names pending on one path. Static results are cached across passes, and repeatable
 * ones within a pass. Whatever must be had from the data layer's locks comes before the runtime's
 * mutex.
 */
#include "tagmanager/core/TAGRuntime.h"

#include <algorithm>
#include <span>

#include "platform/foundation/Exception.h"
#include "tagmanager/core/TAGExperimentMacroHelper.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGResourceUtil.h"
#include "tagmanager/core/TAGSharedValue.h"
#include "tagmanager/core/TAGTypes.h"
#include "tagmanager/core/TAGValueEscapeUtil.h"

namespace {

// Failure is signalled by one shared default result instead of a null pointer, so a caller may
// read the value of a failed call without a check and uses failed() to tell it apart.
const TAGPValueAndStaticPtr& failure() { return TAGPValueAndStatic::defaultResult(); }

bool failed(const TAGPValueAndStaticPtr& result) {
  return TAGPValueAndStatic::isDefaultResult(result);
}

// The length of UTF-8 text in UTF-16 code units.
std::size_t utf16Length(const std::string& text) {
  std::size_t units = 0;
  // The unsigned type matters: as signed chars, bytes from 0x80 up would be negative and the test
  // against 0xF0 would miss them. The bytes 41 C3 A9 F0 9F 98 80 count 1 + 1 + 2 = 4 units.
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++units;  // a lead byte starts a character
    if (c >= 0xF0) ++units;           // four-byte characters need a surrogate pair
  }
  return units;
}

std::string setDescription(const std::set<std::string>& names) {
  std::string out = "{(";
  // The opening "{(" is two characters long, so a longer text means a name has been written and a
  // comma is due. The names a and b give "{(a, b)}", and an empty set gives "{()}".
  for (const auto& name : names) out += (out.size() > 2 ? ", " : "") + name;
  return out + ")}";
}

// What a cache counts for a value: the length of its wire form.
std::size_t cacheCost(const TAGPValue& value) { return TAGSharedValue::sizeOf(value).wire; }

// One more level of an evaluation path while it lives.
class Deeper {
 public:
  // Tying the level to a scope restores the depth on every early return. Copying is deleted
  // because a copy would lower the depth a second time.
  explicit Deeper(int& depth) : depth_(depth) { ++depth_; }
  ~Deeper() { --depth_; }
  Deeper(const Deeper&) = delete;
  Deeper& operator=(const Deeper&) = delete;

 private:
  int& depth_;
};

}  // namespace

// Call sets.

void TAGCallSet::add(const TAGExpandedFunctionCallPtr& call) {
  // members_ answers whether a call is present, while calls_ owns the calls and keeps them in the
  // order they were first added. Adding a call again changes neither.
  if (members_.insert(call.get()).second) calls_.push_back(call);
}

void TAGCallSet::unite(const TAGCallSet& other) {
  for (const auto& call : other.calls_) add(call);
}

void TAGCallSet::subtract(const TAGCallSet& other) {
  // Both containers change in the same step. A pointer left behind in members_ would make a later
  // add() of that call do nothing.
  std::erase_if(calls_, [&](const TAGExpandedFunctionCallPtr& call) {
    if (!other.contains(call.get())) return false;
    members_.erase(call.get());
    return true;
  });
}

void TAGMacroInfo::addRule(const TAGExpandedRulePtr& rule) {
  // A rule is recorded with its first call: it is new while neither map knows it.
  if (!addMacros.contains(rule.get()) && !removeMacros.contains(rule.get())) rules.push_back(rule);
}

void TAGMacroInfo::addAddMacro(const TAGExpandedFunctionCallPtr& call,
                               const TAGExpandedRulePtr& rule) {
  // This has to come before the map is touched: the operator[] below makes the rule known, and
  // addRule() would then leave it out of rules. addRemoveMacro() keeps the same order.
  addRule(rule);
  addMacros[rule.get()].add(call);
}

void TAGMacroInfo::addRemoveMacro(const TAGExpandedFunctionCallPtr& call,
                                  const TAGExpandedRulePtr& rule) {
  addRule(rule);
  removeMacros[rule.get()].add(call);
}

namespace {

class TAGAddRemoveTagsPopulator : public TAGAddRemoveSetPopulator {
 public:
  void rulePassed(const TAGExpandedRule& rule, TAGCallSet& add, TAGCallSet& remove) const override {
    for (const auto& call : rule.addTags()) add.add(call);
    for (const auto& call : rule.removeTags()) remove.add(call);
  }
};

class TAGAddRemoveMacrosPopulator : public TAGAddRemoveSetPopulator {
 public:
  // Holds references to the two maps of a TAGMacroInfo, so it must not outlive that object. It is
  // made as a temporary for a single selection.
  TAGAddRemoveMacrosPopulator(const TAGMacroInfo::RuleCalls& addMacros,
                              const TAGMacroInfo::RuleCalls& removeMacros)
      : addMacros_(addMacros), removeMacros_(removeMacros) {}
  void rulePassed(const TAGExpandedRule& rule, TAGCallSet& add, TAGCallSet& remove) const override {
    // A rule may add calls for this macro, remove them, or both, so it can be absent from either
    // map.
    if (auto it = addMacros_.find(&rule); it != addMacros_.end()) add.unite(it->second);
    if (auto it = removeMacros_.find(&rule); it != removeMacros_.end()) remove.unite(it->second);
  }

 private:
  const TAGMacroInfo::RuleCalls& addMacros_;
  const TAGMacroInfo::RuleCalls& removeMacros_;
};

}  // namespace

// Creation and registration.

std::shared_ptr<TAGRuntime> TAGRuntime::runtimeWithResource(
    TAGExpandedResourcePtr resource, std::shared_ptr<TAGDataLayer> dataLayer,
    std::shared_ptr<TAGCustomEvaluator> functionCallMacroEvaluator,
    std::shared_ptr<TAGCustomEvaluator> functionCallTagEvaluator,
    const TAGFunctionRegistry::Provider& functions, TAGBudget* budget) {
  if (!resource) {
    TAGLog::error("resource cannot be nil");
    return nullptr;
  }
  std::optional<TAGBudget> own;
  // Without a caller's budget, a local one bounds the construction. It may end with this function
  // because the runtime copies the limits and the meter out of it and keeps no reference.
  if (!budget) budget = &own.emplace();
  auto runtime = std::make_shared<TAGRuntime>(Private{}, resource, dataLayer, *budget);
  if (functions) {
    // The runtime is made first because the context hands it to the functions being created. An
    // empty provider leaves a runtime with no implementations, whose calls then fail in
    // executeFunction().
    TAGRuntimeFunctionContext context{runtime, dataLayer, resource->version(),
                                      std::move(functionCallMacroEvaluator),
                                      std::move(functionCallTagEvaluator)};
    TAGRuntimeFunctions made = functions(context);
    runtime->trackingTagMap_.reserve(made.tags.size());
    runtime->predicateMap_.reserve(made.predicates.size());
    runtime->macroMap_.reserve(made.macros.size());
    for (auto& tag : made.tags) runtime->addTrackingTag(std::move(tag));
    for (auto& predicate : made.predicates) runtime->addPredicate(std::move(predicate));
    for (auto& macro : made.macros) runtime->addMacro(std::move(macro));
  }
  return runtime;
}

TAGRuntime::TAGRuntime(Private, TAGExpandedResourcePtr resource,
                       std::shared_ptr<TAGDataLayer> dataLayer, TAGBudget& budget)
    : resource_(std::move(resource)),
      dataLayer_(std::move(dataLayer)),
      passLimits_(budget.granted()),
      meter_(budget.meter()) {
  // Spending zero bytes charges nothing but still asks whether the budget allows going on. Called
  // once for each rule and each macro call, it lets a large resource be given up midway, by an
  // exception.
  auto inTime = [&budget] {
    if (!budget.spend(0)) {
      throw platform::Exception(kBudgetExceededException,
                                "Making the runtime: " + *budget.exhausted());
    }
  };
  std::unordered_set<const TAGExpandedRule*> seen;
  std::size_t callCount = 0;
  for (const auto& rule : resource_->rules()) {
    inTime();
    // A rule listed twice is taken once, so its calls are not counted twice towards the step
    // limit.
    if (!seen.insert(rule.get()).second) continue;
    rules_.push_back(rule);
    callCount += rule->positivePredicates().size() + rule->negativePredicates().size() +
                 rule->addTags().size() + rule->removeTags().size() + rule->addMacros().size() +
                 rule->removeMacros().size();
    for (const auto& call : rule->addMacros()) {
      // A rule is filed under the instance name of each macro call it adds or removes, so looking
      // up one macro tests just the rules that can affect it.
      macroLookup_[functionNameFromFunctionCall(*call)].addAddMacro(call, rule);
    }
    for (const auto& call : rule->removeMacros()) {
      macroLookup_[functionNameFromFunctionCall(*call)].addRemoveMacro(call, rule);
    }
  }
  for (const auto& [name, calls] : resource_->allMacros()) {
    callCount += calls.size();
    for (const auto& call : calls) {
      inTime();
      auto notDefault = call->propertyForKey(TAGExpandedFunctionCall::kNotDefaultMacroKey);
      // A call is the macro's default unless it carries the property with a true value. When
      // several calls under one name qualify, the last one stands.
      if (!notDefault || !TAGTypes::valueToBoolean(notDefault.get())->boolValue()) {
        macroLookup_[name].defaultFunctionCall = call;
      }
    }
  }
  const platform::Limits::Containers limits = platform::Limits::current().containers;
  // The allowance grows with the resource: a base of 100 and 10 steps a call would give 150 steps
  // for 5 calls. A macro call listed both in a rule and in allMacros() counts in both places.
  stepLimit_ = limits.baseSteps + limits.stepsPerCall * callCount;
}

void TAGRuntime::addFunctionImplToDict(
    ImplementationMap& map, std::shared_ptr<TAGFunctionCallImplementation> implementation) {
  if (!implementation || implementation->instanceFunctionId().empty()) {
    throw platform::Exception(kIllegalArgumentException, "instanceFunctionId should be set");
  }
  // The id is copied because the implementation is moved into the map, while the message for a
  // duplicate still needs the text.
  const std::string id = implementation->instanceFunctionId();
  if (!map.emplace(id, std::move(implementation)).second) {
    throw platform::Exception(kIllegalArgumentException, "Duplicate function type name: " + id);
  }
}

void TAGRuntime::addMacro(std::shared_ptr<TAGFunctionCallImplementation> implementation) {
  addFunctionImplToDict(macroMap_, std::move(implementation));
}

void TAGRuntime::addPredicate(std::shared_ptr<TAGFunctionCallImplementation> implementation) {
  addFunctionImplToDict(predicateMap_, std::move(implementation));
}

void TAGRuntime::addTrackingTag(std::shared_ptr<TAGFunctionCallImplementation> implementation) {
  addFunctionImplToDict(trackingTagMap_, std::move(implementation));
}

std::string TAGRuntime::functionNameFromFunctionCall(const TAGExpandedFunctionCall& call) {
  auto name = call.propertyForKey(TAGExpandedFunctionCall::kInstanceNameKey);
  return TAGTypes::valueToString(name.get())->string();
}

std::optional<std::string> TAGRuntime::currentEventName() const {
  // The name has a mutex of its own, so another thread can read it while a tag run holds mutex_.
  std::lock_guard lock(eventNameMutex_);
  return currentEventName_;
}

void TAGRuntime::setCurrentEventName(std::optional<std::string> name) {
  std::lock_guard lock(eventNameMutex_);
  currentEventName_ = std::move(name);
}

// Entry points.

void TAGRuntime::evaluateTags(const std::string& eventName) {
  std::unique_lock<TAGOrderedRecursiveMutex> pushLock;
  // Taken before mutex_ and, being declared first, released after it. The pushes this run makes
  // therefore happen under a push lock it already has. Taking the two locks in the opposite order
  // elsewhere could deadlock.
  if (dataLayer_) pushLock = dataLayer_->lockForPush();
  std::lock_guard lock(mutex_);
  // A container that spent its launch's meter runs no more tags (its refusal was logged once).
  if (meter_ && meter_->exhausted()) return;
  setCurrentEventName(eventName);
  // The destructor clears the name on every way out, exceptions included, and runs while mutex_ is
  // still held, so the next run cannot have its name wiped by this one.
  struct ClearEventName {
    TAGRuntime* runtime;
    ~ClearEventName() { runtime->setCurrentEventName(std::nullopt); }
  } clear{this};
  TAGBudget budget(passLimits_, meter_);
  TAGBudget::Scope scope(budget);
  Pass pass = newPass(budget);
  // The whole selection is finished before the first tag runs, so what a tag changes in the data
  // layer cannot alter which tags this run fires.
  TAGSetAndStatic tags = calculateTagsToRunForRules(rules_, pass);
  for (const auto& tag : tags.set.calls()) {
    if (pass.refusal) break;  // a refused run fires nothing more
    // Each tag starts with depth zero and no pending macros, but shares the pass: steps, budget
    // and kept results carry over from one tag to the next.
    Evaluation evaluation{pass};
    executeFunction(tag, trackingTagMap_, evaluation);
  }
}

TAGPValueAndStaticPtr TAGRuntime::evaluateMacroReference(const std::string& macroName) {
  // A container that spent its launch's meter answers the default (its refusal was logged once).
  if (meter_ && meter_->exhausted()) return TAGPValueAndStatic::defaultResult();
  // A lookup sees the saved values, as a tag run does: waited for before the runtime's lock, which
  // the replay's listeners may take.
  if (dataLayer_) dataLayer_->waitForSavedEntries();
  // Pushes are collected while mutex_ is held and made after the block below has released it, so
  // the tag runs they start do not find it still held by this lookup.
  std::vector<TAGMapPtr> pushes;
  TAGPValueAndStaticPtr result;
  {
    std::lock_guard lock(mutex_);
    TAGBudget budget(passLimits_, meter_);
    TAGBudget::Scope scope(budget);
    Pass pass = newPass(budget);
    pass.deferredPushes = &pushes;
    Evaluation evaluation{pass};
    result = evaluateMacroReferenceWithCycleDetection(macroName, evaluation);
  }
  // The closure captures copies of the data layer, the limits and the meter but not the runtime,
  // so it stays valid if it runs after the runtime is gone. There are no pushes without a data
  // layer, so that pointer is set here.
  if (!pushes.empty()) {
    // The tag runs these pushes start are the container's work, not the caller's: they run where
    // the runtime's pushes go, when it has such a place.
    // What they keep (their lasting values) is paid on the container's meter, as a pass of its
    // own. The lookup has answered: its pushes are made even when the container closes before
    // they run (within the pass's own limits), so that a run's last lookup loses nothing.
    auto push = [dataLayer = dataLayer_, pushes = std::move(pushes), limits = passLimits_,
                 meter = meter_] {
      TAGBudget budget(limits, meter, TAGBudget::OnCancel::kFinish);
      TAGBudget::Scope scope(budget);
      for (const auto& update : pushes) dataLayer->pushSafely(update);
    };
    if (pushExecutor_) {
      pushExecutor_->execute(std::move(push));
    } else {
      push();
    }
  }
  return result;
}

std::optional<std::string> TAGRuntime::evaluateEveryMacro() {
  TAGBudget budget(passLimits_, meter_);
  return evaluateEveryMacro(budget);
}

std::optional<std::string> TAGRuntime::evaluateEveryMacro(TAGBudget& budget) {
  // Pushes are gathered here and thrown away with the vector: trying out the macros must not
  // change the data layer.
  std::vector<TAGMapPtr> dropped;
  std::lock_guard lock(mutex_);
  TAGBudget::Scope scope(budget);
  Pass pass = newPass(budget);
  pass.deferredPushes = &dropped;
  // Turns a macro cycle from a logged failure of one reference into a refusal of the whole pass.
  // Other failures, such as a missing implementation, do not by themselves make this method return
  // a message.
  pass.refusesCycles = true;
  // In the order of their names, so that a resource is accepted or refused alike every time.
  std::vector<std::string> names;
  names.reserve(macroLookup_.size());
  for (const auto& [name, info] : macroLookup_) names.push_back(name);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    Evaluation evaluation{pass};
    evaluateMacroReferenceWithCycleDetection(name, evaluation);
    if (pass.refusal) break;
  }
  return pass.refusal;
}

TAGRuntime::Pass TAGRuntime::newPass(TAGBudget& budget) const {
  Pass pass(budget);
  // The step limit was fixed at construction from the resource's size, while the depth limit is
  // read anew for each pass.
  pass.stepsLeft = stepLimit_;
  pass.maximumDepth = platform::Limits::current().containers.evaluationDepth;
  return pass;
}

bool TAGRuntime::mayEvaluate(const std::string& macroName, Evaluation& evaluation) {
  Pass& pass = evaluation.pass;
  if (pass.refusal) return false;
  std::string limit;
  // A macro reference costs at least two levels, one for the macro and one for the value holding
  // the reference, plus one for each list, map or template around it. With a maximum of 4, macros
  // chained by direct references are checked at depths 0, 2 and 4 and pass; the fourth, at 6, is
  // refused.
  if (static_cast<std::uint64_t>(evaluation.depth) > pass.maximumDepth) {
    limit =
        "macro references nested more than " + std::to_string(pass.maximumDepth) + " levels deep";
  } else if (pass.stepsLeft == 0) {
    limit = "the evaluation needs more than " + std::to_string(stepLimit_) + " steps";
  } else if (!pass.budget.spend(0)) {
    // A pass that was stopped gets the general wording without the macro's name, since this macro
    // did not use anything up.
    if (pass.budget.stopped()) {
      refuseSpent(pass);
      return false;
    }
    limit = *pass.budget.exhausted();
  } else {
    // The step is taken before the caches are consulted, so a cached macro costs one too. An
    // uncached one costs more, as executeFunction() takes a step for each predicate and for the
    // macro's call.
    --pass.stepsLeft;
    return true;
  }
  refuse(pass, "Invalid macro: " + macroName + " (" + limit + ")");
  return false;
}

bool TAGRuntime::build(Pass& pass, std::size_t bytes) {
  // Once a pass is refused nothing more is charged and every caller gets false. Callers pass zero
  // bytes to ask whether work may go on without paying for anything.
  if (pass.refusal) return false;
  if (pass.budget.spend(bytes)) return true;
  refuseSpent(pass);
  return false;
}

bool TAGRuntime::buildUnfolded(Pass& pass, const TAGPValue& value) {
  if (pass.refusal) return false;
  if (pass.budget.spendUnfolded(value)) return true;
  refuseSpent(pass);
  return false;
}

void TAGRuntime::refuseSpent(Pass& pass) {
  // A pass stopped from outside (the container closed, the command's time ran out) was not
  // over any budget.
  refuse(pass, std::string(pass.budget.stopped() ? "Evaluation stopped: "
                                                 : "Evaluation over its budget: ") +
                   *pass.budget.exhausted());
}

void TAGRuntime::refuse(Pass& pass, std::string line) {
  TAGLog::error(line);
  // From here on build() and mayEvaluate() answer false, which is how a refusal unwinds through
  // the recursion without an exception.
  pass.refusal = std::move(line);
}

void TAGRuntime::setSupplementals(
    const google::protobuf::RepeatedPtrField<TAGPSupplemental>& supplementals) {
  if (!dataLayer_) return;
  TAGBudget budget(passLimits_, meter_);
  TAGBudget::Scope scope(budget);
  for (const auto& supplemental : supplementals) {
    // Asked before each entry, so a spent or stopped budget ends the loop between two
    // supplementals and leaves those already handled in place.
    if (!budget.spend(0)) {
      TAGLog::error("The container's supplementals stopped: " + *budget.exhausted());
      return;
    }
    if (supplemental.name().starts_with("anlExperiment:")) {
      TAGExperimentMacroHelper::handleExperimentSupplemental(*dataLayer_, supplemental);
    }
  }
}

// Choosing calls.

TAGSetAndStatic TAGRuntime::calculateTagsToRunForRules(const std::vector<TAGExpandedRulePtr>& rules,
                                                       Pass& pass) {
  Evaluation evaluation{pass};
  return calculateGenericToRunForRules(rules, evaluation, TAGAddRemoveTagsPopulator());
}

TAGSetAndStatic TAGRuntime::calculateMacrosToRunForRules(const TAGMacroInfo& info,
                                                         Evaluation& evaluation) {
  return calculateGenericToRunForRules(
      info.rules, evaluation, TAGAddRemoveMacrosPopulator(info.addMacros, info.removeMacros));
}

TAGSetAndStatic TAGRuntime::calculateGenericToRunForRules(
    const std::vector<TAGExpandedRulePtr>& rules, Evaluation& evaluation,
    const TAGAddRemoveSetPopulator& populator) {
  TAGCallSet add;
  TAGCallSet remove;
  bool isStatic = true;
  for (const auto& rule : rules) {
    // Rules are evaluated to the end even when some fail. A failing rule that is not static also
    // makes the selection not static, because it could pass another time.
    TAGBooleanAndStatic passed = evaluatePredicatesInRule(*rule, evaluation);
    if (passed.value) populator.rulePassed(*rule, add, remove);
    isStatic = isStatic && passed.isStatic;
  }
  // Removal waits until all rules have been seen, so it wins whatever their order: if one rule
  // adds T1 and T2 and another removes T1, the result is T2 alone.
  add.subtract(remove);
  return {std::move(add), isStatic};
}

TAGBooleanAndStatic TAGRuntime::evaluatePredicatesInRule(const TAGExpandedRule& rule,
                                                         Evaluation& evaluation) {
  bool isStatic = true;
  for (const auto& predicate : rule.negativePredicates()) {
    TAGBooleanAndStatic result = evaluatePredicate(predicate, evaluation);
    // The deciding predicate alone settles the outcome, so its own flag is returned instead of the
    // combined one. A static negative predicate that is true fails the rule for good, even after
    // others that were not static. The positive loop below does the same, and a rule without
    // predicates passes as static.
    if (result.value) return {false, result.isStatic};
    isStatic = isStatic && result.isStatic;
  }
  for (const auto& predicate : rule.positivePredicates()) {
    TAGBooleanAndStatic result = evaluatePredicate(predicate, evaluation);
    if (!result.value) return {false, result.isStatic};
    isStatic = isStatic && result.isStatic;
  }
  return {true, isStatic};
}

TAGBooleanAndStatic TAGRuntime::evaluatePredicate(const TAGExpandedFunctionCallPtr& predicate,
                                                  Evaluation& evaluation) {
  auto result = executeFunction(predicate, predicateMap_, evaluation);
  // A failed predicate gets no path of its own: the default value is converted to a boolean like
  // any other. That also holds after a refusal, so a selection means nothing then, and callers
  // check the pass before running or keeping anything.
  return {TAGTypes::valueToBoolean(result->value.get())->boolValue(), result->isStatic};
}

// Macros and calls.

TAGPValueAndStaticPtr TAGRuntime::evaluateMacroReferenceWithCycleDetection(
    const std::string& macroName, Evaluation& evaluation) {
  if (!mayEvaluate(macroName, evaluation)) return failure();
  if (auto cached = macroEvaluationCache_.object(macroName)) {
    // Reusing a value does not skip its side effect: the push stored with the macro is made on
    // each evaluation, cached or not.
    pushUnevaluatedValueToDataLayer(cached->pushAfterEvaluate, evaluation);
    return cached->valueAndStatic;
  }
  Pass& pass = evaluation.pass;
  // Read before the evaluation and stored with the result. If the generation goes from 7 to 8
  // while the macro is being evaluated, the entry is kept under 7 and the next lookup, at 8,
  // evaluates it again.
  const std::uint64_t generation = dataLayer_ ? dataLayer_->generation() : 0;
  if (auto kept = pass.results.find(macroName);
      kept != pass.results.end() && kept->second.generation == generation) {
    pushUnevaluatedValueToDataLayer(kept->second.macro.pushAfterEvaluate, evaluation);
    return kept->second.macro.valueAndStatic;
  }
  auto found = macroLookup_.find(macroName);
  if (found == macroLookup_.end()) {
    TAGLog::error("Invalid macro: " + macroName);
    return failure();
  }
  const TAGMacroInfo& info = found->second;
  Deeper deeper(evaluation.depth);
  // Comparing this count afterwards shows whether anything unrepeatable happened below this macro,
  // however deeply nested, without passing a flag up through each call.
  const std::size_t unrepeatableBefore = pass.unrepeatableCalls;
  TAGSetAndStatic chosen = calculateMacrosToRunForRules(info, evaluation);
  TAGExpandedFunctionCallPtr call = info.defaultFunctionCall;
  if (!chosen.set.empty()) {
    if (chosen.set.size() >= 2)
      TAGLog::warning("Multiple macros active for macroName " + macroName);
    // Calls chosen by rules take precedence over the default. With several, the first one added is
    // used, which follows the order of the rules.
    call = chosen.set.calls().front();
  }
  if (!call) return failure();

  auto result = executeFunction(call, macroMap_, evaluation);
  if (pass.refusal) return failure();  // nothing of a refused pass is kept
  if (!failed(result)) {
    // The value is static only if the choice was too: a fixed value picked by a changing rule must
    // be chosen again next time. A failed result passes through unwrapped so that failed() still
    // recognizes it.
    result = TAGPValueAndStatic::valueWithValue(result->value, chosen.isStatic && result->isStatic);
  }
  const auto& push = call->pushAfterEvaluate();
  if (result->isStatic) {
    // For a name of 4 letters, a value of 10 wire bytes and a push of 6, the cost is 4 + 10 + 6 =
    // 20.
    std::size_t cost =
        utf16Length(macroName) + cacheCost(*result->value) + (push ? cacheCost(*push) : 0);
    macroEvaluationCache_.setObject(macroName, TAGCachedMacro{result, push}, cost);
  } else if (pass.unrepeatableCalls == unrepeatableBefore) {
    // The macro's own push comes after this check, so it does not stop the macro being kept; it is
    // stored alongside and repeated on reuse. It does raise the count for the macros that refer to
    // this one, which keeps them out of the pass's results.
    pass.results[macroName] = PassResult{TAGCachedMacro{result, push}, generation};
  }
  pushUnevaluatedValueToDataLayer(push, evaluation);
  return result;
}

TAGPValueAndStaticPtr TAGRuntime::executeFunction(const TAGExpandedFunctionCallPtr& call,
                                                  const ImplementationMap& implementations,
                                                  Evaluation& evaluation) {
  Pass& pass = evaluation.pass;
  if (!build(pass, 0)) return failure();
  // The guard keeps an unsigned count from wrapping round at zero. Running out is not refused here
  // but by mayEvaluate() at the next macro.
  if (pass.stepsLeft > 0) --pass.stepsLeft;
  auto function = call->propertyForKey(TAGExpandedFunctionCall::kFunctionKey);
  if (!function) {
    TAGLog::error("No function id in properties");
    return failure();
  }
  const std::string& functionId = function->function_id();
  auto implementation = implementations.find(functionId);
  if (implementation == implementations.end()) {
    TAGLog::error(functionId + " has no backing implementation.");
    return failure();
  }
  // Keyed by the call's address, so an entry belongs to that one call object and not to equal
  // calls elsewhere. A hit skips expansion, key checks and evaluation.
  if (auto cached = functionCallCache_.object(call.get())) return *cached;

  TAGPValueMap parameters;
  std::set<std::string> keys;
  bool allStatic = true;
  std::vector<std::string> propertyKeys;
  // The keys are copied first because the loop below updates properties on the same call, and
  // nested macros run in between; iterating over the call's own map meanwhile could be disturbed.
  for (const auto& [key, value] : call->properties()) propertyKeys.push_back(key);
  for (const auto& key : propertyKeys) {
    auto expanded = expandMacrosForValue(call->propertyForKey(key), evaluation);
    if (failed(expanded)) return failure();
    if (expanded->isStatic) {
      // A static expansion is the same every time, so it is handed back to the call under its key
      // instead of being worked out again.
      call->updateCacheablePropertyWithValue(expanded->value, key);
    } else {
      allStatic = false;
    }
    parameters[key] = expanded->value;
    keys.insert(key);
  }

  TAGFunctionCallImplementation& impl = *implementation->second;
  if (!impl.hasRequiredKeys(keys)) {
    std::string required;
    for (const auto& key : impl.requiredKeys()) required += (required.empty() ? "" : ", ") + key;
    std::string had;
    for (const auto& key : propertyKeys) had += (had.empty() ? "" : ", ") + key;
    TAGLog::error("Incorrect keys for function " + functionId + " required {(" + required +
                  ")} had (" + had + ")");
    return failure();
  }
  // Static inputs are not enough: the function must also declare itself cacheable, as its answer
  // may depend on more than its parameters.
  bool cacheable = allStatic && impl.isCacheable();
  if (!impl.isRepeatableWithinPass()) ++pass.unrepeatableCalls;
  // Functions charge what they build as they build it; what a function built without charging
  // is paid once it answers.
  const std::size_t spentBefore = pass.budget.spent();
  TAGPValuePtr value = impl.evaluate(parameters);
  // The function may have spent the budget or been stopped while it ran, so its answer is dropped
  // before anything is measured or cached.
  if (!build(pass, 0)) return failure();
  if (!value) {
    TAGLog::error(functionId + " gave no value.");
    return failure();
  }
  // A function that answers one of its parameters built nothing.
  const bool passedOn =
      std::any_of(parameters.begin(), parameters.end(),
                  [&](const auto& parameter) { return parameter.second == value; });
  // If the value holds 500 bytes and the function charged 300 while building it, the remaining 200
  // are charged now; if it charged 600, nothing is added. A value passed on is not charged, and
  // its size is measured just when the cache needs the wire length.
  const std::size_t paid = pass.budget.spent() - spentBefore;
  const TAGValueSize size =
      passedOn && !cacheable ? TAGValueSize{} : TAGSharedValue::sizeOf(*value);
  if (!passedOn && size.held > paid && !build(pass, size.held - paid)) return failure();
  auto result = TAGPValueAndStatic::valueWithValue(std::move(value), cacheable);
  if (cacheable) functionCallCache_.setObject(call.get(), result, size.wire);
  return result;
}

// Expanding values.

TAGPValueAndStaticPtr TAGRuntime::expandMacrosForValue(const TAGPValuePtr& value,
                                                       Evaluation& evaluation) {
  if (!value) return failure();
  // A value without references is returned as it is, shared and static, at no cost in depth or
  // budget. Everything past this line contains at least one reference.
  if (!value->contains_references()) return TAGPValueAndStatic::valueWithValue(value, true);
  Deeper deeper(evaluation.depth);
  switch (value->type()) {
    case TAGPValue::List:
    case TAGPValue::Template:
      return expandListValue(value, evaluation);
    case TAGPValue::Map:
      return expandMapValue(value, evaluation);
    case TAGPValue::MacroReference:
      return expandMacroReferenceValue(*value, evaluation);
    default:
      TAGLog::error("Unknown type: " + std::to_string(static_cast<long>(value->type())));
      return failure();
  }
}

// The expansion shares each expanded item (a pointer and what keeps it alive; items without
// references are the resource's own values, shared with their parent as owner) and pays for it
// as unfolded, so that whatever walks the result (a conversion, a function) walks no more than
// the pass paid for.
TAGPValueAndStaticPtr TAGRuntime::expandListValue(const TAGPValuePtr& value,
                                                  Evaluation& evaluation) {
  const bool isList = value->type() == TAGPValue::List;
  const auto& items = isList ? value->list_item() : value->template_token();
  // Paid before the memory is reserved, so a huge list is refused up front. Three items cost the
  // composite's own bytes plus three times the item bytes.
  if (!build(evaluation.pass,
             TAGSharedValue::compositeBytes() +
                 TAGSharedValue::kItemBytes * static_cast<std::size_t>(items.size()))) {
    return failure();
  }
  TAGSharedValue expanded(*value);
  isList ? expanded.reserveListItems(items.size()) : expanded.reserveTemplateTokens(items.size());
  for (const auto& item : items) {
    auto result = expandMacrosForValue(TAGPValuePtr(value, &item), evaluation);
    // Sharing can make a small structure very large to walk: ten references to a list of ten
    // references to a list of ten texts unfold to 1000 texts, though few objects exist.
    if (failed(result) || !buildUnfolded(evaluation.pass, *result->value)) return failure();
    isList ? expanded.addListItem(result->value) : expanded.addTemplateToken(result->value);
  }
  // Marked not static even if each item was, so a call with such a property is not put in the
  // cross-pass cache. A property that is a bare macro reference keeps the macro's own flag
  // instead.
  return TAGPValueAndStatic::valueWithValue(expanded.build(), false);
}

TAGPValueAndStaticPtr TAGRuntime::expandMapValue(const TAGPValuePtr& value,
                                                 Evaluation& evaluation) {
  // Keys and values are parallel arrays matched by index, so unequal counts would read past the
  // shorter one.
  if (value->map_key_size() != value->map_value_size()) {
    TAGLog::error("Invalid serving value" + TAGPBMessage::text(*value));
    return failure();
  }
  // Each entry holds two items, a key and a value, hence the factor: 2 entries are charged as 4
  // items.
  if (!build(evaluation.pass, TAGSharedValue::compositeBytes() +
                                  2 * TAGSharedValue::kItemBytes *
                                      static_cast<std::size_t>(value->map_key_size()))) {
    return failure();
  }
  TAGSharedValue expanded(*value);
  expanded.reserveMapEntries(value->map_key_size());
  for (int i = 0; i < value->map_key_size(); ++i) {
    auto key = expandMacrosForValue(TAGPValuePtr(value, &value->map_key(i)), evaluation);
    if (failed(key)) return failure();
    auto item = expandMacrosForValue(TAGPValuePtr(value, &value->map_value(i)), evaluation);
    if (failed(item) || !buildUnfolded(evaluation.pass, *key->value) ||
        !buildUnfolded(evaluation.pass, *item->value)) {
      return failure();
    }
    expanded.addMapEntry(key->value, item->value);
  }
  return TAGPValueAndStatic::valueWithValue(expanded.build(), false);
}

TAGPValueAndStaticPtr TAGRuntime::expandMacroReferenceValue(const TAGPValue& value,
                                                            Evaluation& evaluation) {
  const std::string& name = value.macro_reference();
  // The names under expansion on this path are pending, but a macro looked up directly is not
  // entered. For A referring to B and B to A, a lookup of A enters B, then A, and stops at the
  // second reference to B, with "{(A, B)}" as the previous ones.
  if (evaluation.pending.count(name)) {
    std::string cycle = "Macro cycle detected.  Current macro reference: " + name +
                        ".  Previous macro reference: " + setDescription(evaluation.pending) + ".";
    if (evaluation.pass.refusesCycles) {
      refuse(evaluation.pass, std::move(cycle));
    } else {
      TAGLog::error(cycle);
    }
    return failure();
  }
  evaluation.pending.insert(name);
  auto result = evaluateMacroReferenceWithCycleDetection(name, evaluation);
  // Removed once done, so two references to the same macro side by side are no cycle; just one
  // inside its own expansion is.
  evaluation.pending.erase(name);
  // A failed macro fails the value that refers to it, escaped or not.
  if (failed(result) || value.escaping_size() == 0) return result;
  std::span<const int> escapings(value.escaping().data(), value.escaping().size());
  // The escaping pays for the text it builds.
  auto escaped = std::make_shared<const TAGPValueAndStatic>(
      TAGValueEscapeUtil::applyEscapings(escapings, *result));
  // Asks whether the escaping ran the budget out; if so its text is discarded and the reference
  // fails.
  if (!build(evaluation.pass, 0)) return failure();
  return escaped;
}

TAGRuntime::PushedMaps TAGRuntime::mapsToPush(const TAGPValue& expanded) {
  PushedMaps maps;
  TAGObjectPtr object = TAGTypes::valueToObject(&expanded);
  // Tells a value that could not be converted from one that converted but holds no map; the caller
  // remembers the outcome just in the second case.
  maps.converted = object != nullptr;
  if (auto map = std::dynamic_pointer_cast<const TAGMap>(object)) {
    maps.updates.push_back(std::move(map));
  } else if (const auto* list = object ? object->as<TAGList>() : nullptr) {
    // A list of a map, a number and a map gives two updates in list order and one skipped item. A
    // value that is neither a map nor a list gives no updates and no skipped count.
    for (const auto& item : list->items()) {
      if (auto map = std::dynamic_pointer_cast<const TAGMap>(item)) {
        maps.updates.push_back(std::move(map));
      } else {
        ++maps.skipped;
      }
    }
  }
  return maps;
}

void TAGRuntime::pushUnevaluatedValueToDataLayer(const TAGPValuePtr& value,
                                                 Evaluation& evaluation) {
  if (!value || !dataLayer_) return;
  // A value without references is the resource's and pushes the same maps every time: they are
  // made once and shared by every push. Each push still pays what making them cost, as merging
  // them into the data layer walks them whole.
  const PushedMaps* maps = nullptr;
  PushedMaps made;
  if (auto known = constantPushes_.find(value.get()); known != constantPushes_.end()) {
    maps = &known->second;
    // If the cost cannot be paid the pass is refused and nothing is pushed, so a macro with a
    // large constant push cannot be repeated for free.
    if (!build(evaluation.pass, maps->cost)) return;
  } else {
    const std::size_t spentBefore = evaluation.pass.budget.spent();
    auto expanded = expandMacrosForValue(value, evaluation);
    if (failed(expanded)) return;
    made = mapsToPush(*expanded->value);
    // The difference covers both the expansion and the conversion to maps, and is what later
    // pushes of the same constant are charged.
    made.cost = evaluation.pass.budget.spent() - spentBefore;
    const bool constant = !value->contains_references() && made.converted;
    // A constant is stored under the address of its value and used from there. Otherwise the maps
    // stay in the local variable, since the references may give other values next time.
    maps = constant ? &constantPushes_.emplace(value.get(), std::move(made)).first->second : &made;
  }
  for (std::size_t i = 0; i < maps->skipped; ++i) {
    TAGLog::warning("pushAfterEvaluate: value not a Map or List");
  }
  // What a macro pushes changes the data layer: whatever evaluated it cannot be reused.
  if (!maps->updates.empty()) ++evaluation.pass.unrepeatableCalls;
  for (const auto& update : maps->updates) {
    // Lookups and the check of every macro set a list to collect into. A tag run sets none, so its
    // pushes reach the data layer at once and are seen by the tags that follow.
    if (evaluation.pass.deferredPushes) {
      evaluation.pass.deferredPushes->push_back(update);
    } else {
      dataLayer_->pushSafely(update);
    }
  }
}
