#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

namespace platform {

// Classes looked up by name at run time. A class registers under its name with a factory for
// the base type its users ask for; a lookup with another base type finds nothing.
//
//   ClassRegistry::shared().add<Kit>("Tally", [] { return std::make_shared<Tally>(); });
//   if (auto kit = ClassRegistry::shared().make<Kit>("Tally")) ...
//
// Registration from a static initializer in a static library only happens when the linker keeps
// that object file; register from code that is known to run (a start function) instead.
// Thread-safe.
class ClassRegistry {
 public:
  static ClassRegistry& shared();

  template <class Base>
  void add(const std::string& name, std::function<std::shared_ptr<Base>()> factory) {
    addErased(name, typeid(Base),
              [factory = std::move(factory)]() -> std::shared_ptr<void> { return factory(); });
  }

  // Whether a class of that name exists, whatever its base.
  bool contains(const std::string& name) const;

  // A new instance of the named class, or null when there is none for this base type.
  template <class Base>
  std::shared_ptr<Base> make(const std::string& name) const {
    return std::static_pointer_cast<Base>(makeErased(name, typeid(Base)));
  }

  // The named class's factory for this base type; empty when there is none.
  template <class Base>
  std::function<std::shared_ptr<Base>()> factory(const std::string& name) const {
    auto erased = factoryErased(name, typeid(Base));
    if (!erased) return {};
    return [erased = std::move(erased)] { return std::static_pointer_cast<Base>(erased()); };
  }

  void remove(const std::string& name);
  std::vector<std::string> names() const;

 private:
  struct Entry {
    std::type_index base;
    std::function<std::shared_ptr<void>()> factory;
  };
  void addErased(const std::string& name, std::type_index base,
                 std::function<std::shared_ptr<void>()> factory);
  std::shared_ptr<void> makeErased(const std::string& name, std::type_index base) const;
  std::function<std::shared_ptr<void>()> factoryErased(const std::string& name,
                                                       std::type_index base) const;

  // Guards entries_.
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace platform
