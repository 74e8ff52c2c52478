#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Value.h"
#include "platform/store/ModelObject.h"

// Picks a value out of JSON by dotted key path and maps it into models. Every failure answers
// nil (null / nullopt); nothing is raised or logged.
class ZVParser {
 public:
  // The bounds of a list from a server: at most as many items as a read of one stored list
  // brings back (lists.listedRows), so that a list the app takes is one it can read back whole
  // once stored. A model costs far more than the few bytes of its item,
  // so a list of more items is refused whole (nothing of it is mapped, merged or shown), with a
  // log line; read as its reply comes (ListMapping), so is one with an item of more values (its
  // nested ones included: a catalogue item holds a few dozen, a collection its ringtones), and
  // the reply fails saying why. Those of platform::Limits::current(), so that tests keep their
  // lists small.
  struct ListLimits {
    std::size_t items = platform::Limits{}.lists.items;
    std::size_t itemValues = platform::Limits{}.lists.itemValues;
  };
  static ListLimits listLimits();

  // Null for a null class, a missing value or one that does not map.
  static platform::store::ModelPtr parseEntityFromJSON(const platform::Value& json,
                                                       const std::string& keyPath,
                                                       const platform::store::ModelClass* cls);
  // Nullopt for a null class, a missing value, one that is not a list, a list with an element
  // that does not map or with more than listLimits().items. `reversed` maps the elements last
  // first.
  static std::optional<platform::store::ModelList> parseEntitiesFromJSON(
      const platform::Value& json, const std::string& keyPath, bool reversed,
      const platform::store::ModelClass* cls);

  // The model from a JSON object, or null on any mapping error.
  static platform::store::ModelPtr translateModelFromJSON(const platform::Value& json,
                                                          const platform::store::ModelClass& cls);
  // Nullopt unless the value is a list of at most listLimits().items whose every element maps.
  static std::optional<platform::store::ModelList> translateCollectionFromJSON(
      const platform::Value& json, const platform::store::ModelClass& cls);

  // Maps a reply's list into models item by item as the reply is read, so that a long list is
  // never held whole as parsed JSON; the answer follows parseEntitiesFromJSON's rules. The
  // reader may run on another thread than the one that takes the answer.
  class ListMapping : public std::enable_shared_from_this<ListMapping> {
   public:
    static std::shared_ptr<ListMapping> make(const platform::store::ModelClass& cls);
    // Hands the items to this mapping (which it keeps alive) within listLimits(): a list past
    // them fails the parse, and so does an item with an identifier or address over the model
    // text limit (the item is never taken cut).
    platform::JSON::ListReader reader();
    // The models of the list at the key path of the reply the reader was given: an empty list
    // there is the one whose items were mapped; anything else is read as parseEntitiesFromJSON
    // reads it.
    std::optional<platform::store::ModelList> take(const platform::Value& reply,
                                                   const std::string& keyPath, bool reversed);

   private:
    explicit ListMapping(const platform::store::ModelClass& cls) : cls_(cls) {}
    void add(std::size_t index, const platform::Value& item);

    const platform::store::ModelClass& cls_;
    std::mutex mutex_;
    platform::store::ModelList models_;
    bool failed_ = false;
    std::optional<std::string> refusal_;  // why an item was refused
  };
};
