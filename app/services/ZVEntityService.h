#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/api/ZVError.h"
#include "app/api/ZVTransport.h"
#include "platform/store/ModelObject.h"

// A screen that reloads when an entity service's list changes. An observer whose
// handlesEntitiesListChanged() answers false is never registered.
class ZVEntityServiceObserver {
 public:
  virtual ~ZVEntityServiceObserver() = default;
  virtual void entitiesListChanged() {}
  virtual bool handlesEntitiesListChanged() const { return true; }
};

// Base of the entity services: the server client, the in-memory list a subclass keeps, and one
// list-changed notification (named per subclass, posted with the service as object). Made as a
// shared_ptr (late replies hold it weakly). Used on the main thread; completions run there.
class ZVEntityService : public ZVErrorProtocol,
                        public std::enable_shared_from_this<ZVEntityService> {
 public:
  using BoolCompletion = std::function<void(bool)>;

  ~ZVEntityService() override;

  const std::shared_ptr<ZVTransport>& transport() const { return transport_; }
  virtual void setTransport(std::shared_ptr<ZVTransport> transport) {
    transport_ = std::move(transport);
  }

  // The list-changed notification ("" for a service without a list).
  virtual std::string observerNotificationName() const { return {}; }
  // The class name that completes the error domain.
  virtual std::string className() const { return "ZVEntityService"; }
  // "viz.vesk.Zorvik.<class name>".
  std::string errorDomain() const override;

  // The observer is held weakly and hears only this service.
  void addEntityServiceObserver(const std::shared_ptr<ZVEntityServiceObserver>& observer);
  // Registers a call for a notification name from this service; an empty selector registers
  // nothing. `owner` identifies the registration for removal.
  void addRESObserver(const void* owner, std::function<void()> selector,
                      const std::string& notificationName);
  void removeEntityServiceObserver(const void* observer);
  void notifyEntitiesListChanged();

  // The common vocabulary; the base versions do nothing and never call the block.
  virtual void fetchUserEntitiesWithCompletion(BoolCompletion completion) {}
  virtual void updateEntitiesFromServerWithCompletion(BoolCompletion completion) {}

 protected:
  ZVEntityService() = default;
  template <class T>
  std::weak_ptr<T> weakSelf() {
    return std::static_pointer_cast<T>(shared_from_this());
  }
  // The members of the list that are of class M, in order.
  template <class M>
  static std::vector<std::shared_ptr<M>> modelsOf(const platform::store::ModelList& models) {
    std::vector<std::shared_ptr<M>> list;
    for (const auto& model : models)
      if (auto typed = std::dynamic_pointer_cast<M>(model)) list.push_back(std::move(typed));
    return list;
  }
  platform::Error makeError(const std::string& description) const {
    return ZVError::errorWithDomain(errorDomain(), description);
  }

 private:
  std::shared_ptr<ZVTransport> transport_;
};
