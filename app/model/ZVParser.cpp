/*
 * Turns parsed JSON into models, either from a complete value or item by item while a reply is
 * still being read. The static functions find the value at a key path, check the list limit and
 * leave the mapping to JsonAdapter. ListMapping does the same for a streamed reply: reader()
 * supplies callbacks that feed add(), and take() collects the result once the reply has been read.
 * Its mutex guards the models and the failure state, since those two sides may be on different
 * threads.
 */
#include "app/model/ZVParser.h"

#include <algorithm>
#include <atomic>

#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/store/JsonAdapter.h"

using platform::store::JsonAdapter;
using platform::store::ModelList;
using platform::store::ModelPtr;

namespace {

// Whether a list of this length is over the limit; says so once in the log when it is.
bool tooLong(std::size_t items) {
  const std::size_t limit = ZVParser::listLimits().items;
  // A list of exactly the limit is still accepted.
  if (items <= limit) return false;
  platform::Log::warning("A list of more than " + std::to_string(limit) + " items was refused");
  return true;
}

}  // namespace

ZVParser::ListLimits ZVParser::listLimits() {
  const auto lists = platform::Limits::current().lists;
  return {lists.items, lists.itemValues};
}

ModelPtr ZVParser::parseEntityFromJSON(const platform::Value& json, const std::string& keyPath,
                                       const platform::store::ModelClass* cls) {
  if (!cls) return nullptr;
  const platform::Value& value = json.valueForKeyPath(keyPath);
  // An explicit JSON null is treated the same as a missing key.
  if (value.isNull()) return nullptr;
  return translateModelFromJSON(value, *cls);
}

std::optional<ModelList> ZVParser::parseEntitiesFromJSON(const platform::Value& json,
                                                         const std::string& keyPath, bool reversed,
                                                         const platform::store::ModelClass* cls) {
  if (!cls) return std::nullopt;
  const platform::Value& value = json.valueForKeyPath(keyPath);
  if (value.isNull()) return std::nullopt;
  const auto* list = value.asList();
  // Only a reversed list within the limit is mapped below; everything else gets its answer, or its
  // refusal, from translateCollectionFromJSON.
  if (!reversed || !list || tooLong(list->size())) return translateCollectionFromJSON(value, *cls);
  // Made from the last item to the first, as from a reversed copy of the list, without making
  // that copy.
  ModelList models;
  models.reserve(list->size());
  for (auto item = list->rbegin(); item != list->rend(); ++item) {
    auto model = JsonAdapter::modelOfClass(*cls, *item);
    // One element that does not map discards the models already made, so callers never get a
    // partial list.
    if (!model) return std::nullopt;
    models.push_back(std::move(model.value()));
  }
  return models;
}

ModelPtr ZVParser::translateModelFromJSON(const platform::Value& json,
                                          const platform::store::ModelClass& cls) {
  auto model = JsonAdapter::modelOfClass(cls, json);
  return model ? model.value() : nullptr;
}

std::optional<ModelList> ZVParser::translateCollectionFromJSON(
    const platform::Value& json, const platform::store::ModelClass& cls) {
  // The length is checked before mapping, so an overlong list costs no model at all.
  if (!json.isList() || tooLong(json.size())) return std::nullopt;
  auto models = JsonAdapter::modelsOfClass(cls, json);
  if (!models) return std::nullopt;
  return models.value();
}

std::shared_ptr<ZVParser::ListMapping> ZVParser::ListMapping::make(
    const platform::store::ModelClass& cls) {
  // The constructor is private, so make_shared cannot be used. The object must be owned by a
  // shared_ptr because reader() calls shared_from_this().
  return std::shared_ptr<ListMapping>(new ListMapping(cls));
}

platform::JSON::ListReader ZVParser::ListMapping::reader() {
  const ListLimits limits = listLimits();
  platform::JSON::ListReader reader(
      [self = shared_from_this()](std::size_t index, platform::Value item) {
        self->add(index, item);
      },
      limits.items, limits.itemValues);
  // Gives the reader the reason for a refusal, or nullopt if there is none.
  reader.refusal = [self = shared_from_this()] {
    std::lock_guard lock(self->mutex_);
    return self->refusal_;
  };
  return reader;
}

void ZVParser::ListMapping::add(std::size_t index, const platform::Value& item) {
  std::lock_guard lock(mutex_);
  // A later list at the same path replaces the earlier one, as a repeated key does.
  if (index == 0) {
    models_.clear();
    failed_ = false;
    refusal_.reset();
  }
  // After one failure the remaining items are skipped, until an index of 0 starts a new list.
  if (failed_) return;
  auto model = JsonAdapter::modelOfClass(cls_, item);
  if (!model) {
    failed_ = true;
    models_ = {};
    const platform::Error& why = model.error();
    // Only a text over the limit becomes a refusal with a reason. Other mapping errors just set
    // failed_, and take() then answers nullopt.
    if (why.domain == platform::store::kJsonAdapterErrorDomain &&
        why.code == platform::store::kJsonAdapterTextTooLong) {
      refusal_ = "a list item was refused: " + why.localizedDescription();
      platform::Log::warning("A " + cls_.name + " list was refused: " + *refusal_);
    }
    return;
  }
  models_.push_back(std::move(model.value()));
}

std::optional<ModelList> ZVParser::ListMapping::take(const platform::Value& reply,
                                                     const std::string& keyPath, bool reversed) {
  const platform::Value& list = reply.valueForKeyPath(keyPath);
  // The streamed list is left empty in the reply. A list that still has items, or a value of
  // another kind, did not come through add() and is mapped from the reply itself.
  if (!list.isList() || list.size() > 0)
    return parseEntitiesFromJSON(reply, keyPath, reversed, &cls_);
  std::lock_guard lock(mutex_);
  if (failed_) return std::nullopt;
  // The models are handed over, not copied, so a second take() of the same read finds an empty
  // list.
  ModelList models = std::move(models_);
  models_ = {};
  // Items arrive in reply order, so the reversal waits until the end: 1, 2, 3 becomes 3, 2, 1.
  if (reversed) std::reverse(models.begin(), models.end());
  return models;
}
