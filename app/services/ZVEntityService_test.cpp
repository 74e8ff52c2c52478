/*
 * Checks how observers are registered, called and removed, and how the error domain is put
 * together, on a minimal service that has a notification name. Each instance uses the same name,
 * so only the posting object can tell two services apart.
 */
#include "app/services/ZVEntityService.h"

#include <gtest/gtest.h>

namespace {

class NamedService : public ZVEntityService {
 public:
  static std::shared_ptr<NamedService> make() {
    return std::shared_ptr<NamedService>(new NamedService);
  }
  std::string observerNotificationName() const override { return "TestListChanged"; }
  std::string className() const override { return "NamedService"; }
};

struct CountingObserver : ZVEntityServiceObserver {
  explicit CountingObserver(bool handles = true) : handles(handles) {}
  void entitiesListChanged() override { ++calls; }
  bool handlesEntitiesListChanged() const override { return handles; }
  bool handles;
  int calls = 0;
};

TEST(EntityServiceTest, ObserversHearOnlyTheirOwnServiceUntilRemoved) {
  auto first = NamedService::make();
  auto second = NamedService::make();
  auto listener = std::make_shared<CountingObserver>();
  auto deaf = std::make_shared<CountingObserver>(false);
  first->addEntityServiceObserver(listener);
  first->addEntityServiceObserver(deaf);

  // The name matches the listener's registration but the object does not, so the count must stay
  // 0.
  second->notifyEntitiesListChanged();
  EXPECT_EQ(listener->calls, 0);
  first->notifyEntitiesListChanged();
  EXPECT_EQ(listener->calls, 1);
  EXPECT_EQ(deaf->calls, 0);

  first->removeEntityServiceObserver(listener.get());
  first->notifyEntitiesListChanged();
  EXPECT_EQ(listener->calls, 1);
}

TEST(EntityServiceTest, AnObserverThatIsGoneIsNotCalled) {
  auto service = NamedService::make();
  auto listener = std::make_shared<CountingObserver>();
  service->addEntityServiceObserver(listener);
  // The address is kept as a plain key, because removal has to work when the observer itself is
  // gone.
  const void* key = listener.get();
  // This was the only strong reference, as the service captured a weak one, so the observer is
  // freed while still registered.
  listener.reset();
  service->notifyEntitiesListChanged();  // must not touch the freed observer
  service->removeEntityServiceObserver(key);
}

TEST(EntityServiceTest, ErrorDomainNamesTheClass) {
  EXPECT_EQ(NamedService::make()->errorDomain(), "viz.vesk.Zorvik.NamedService");
}

}  // namespace
