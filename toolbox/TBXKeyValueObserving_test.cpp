/*
 * Checks selector-based observation of published properties through the process-wide registry. A
 * test changes a property, the registry calls a static function, and that function stores the
 * notification in a watcher whose list is inspected straight after the change. The cases cover
 * repeated registration, removal of one or of all registrations, a destroyed observer and refused
 * arguments.
 */
#include "toolbox/TBXKeyValueObserving.h"

#include <gtest/gtest.h>

#include "testing/LogCapture.h"

namespace {

using platform::Value;

// An object publishing two observable properties by name.
class ObservedTone : public platform::KeyValueObservable {
 public:
  // Members with initializers are built before this body runs, so publish receives finished
  // properties, under the names later used as key paths.
  ObservedTone() {
    publish("title", title);
    publish("volume", volume);
  }
  platform::Observable<std::string> title{""};
  platform::Observable<int> volume{0};
};

// Notes every notification its selector is sent.
struct ToneWatcher {
  std::vector<TBXKeyValueChangeNotification> seen;
  static void changed(const std::shared_ptr<void>& observer,
                      const TBXKeyValueChangeNotification& notification) {
    // The cast holds because the observer was registered as a shared pointer to a ToneWatcher. The
    // stored copy of the notification also keeps the observed object alive.
    static_cast<ToneWatcher*>(observer.get())->seen.push_back(notification);
  }
};

TEST(TBXKeyValueObservingTest, ARepeatedRegistrationIsSentOncePerChange) {
  auto tone = std::make_shared<ObservedTone>();
  auto watcher = std::make_shared<ToneWatcher>();
  // Both passes give the same observer, object, key path and selector, hence the same registration
  // key, so the second replaces the first.
  for (int i = 0; i < 2; ++i)
    tbx_addObserver(tone, watcher, "title", &ToneWatcher::changed, Value("from test"),
                    platform::kObservingNew | platform::kObservingOld);
  tone->title.set("Morning Comet");
  // Asserted rather than expected, since indexing an empty list below would be undefined.
  ASSERT_EQ(watcher->seen.size(), 1u);
  const auto& note = watcher->seen[0];
  EXPECT_EQ(note.keyPath(), "title");
  EXPECT_EQ(note.object(), tone);
  EXPECT_EQ(note.userInfo(), Value("from test"));
  EXPECT_EQ(note.change()[platform::kKeyValueChangeNewKey], Value("Morning Comet"));
  EXPECT_EQ(note.change()[platform::kKeyValueChangeOldKey], Value(""));
  EXPECT_EQ(note.change()[platform::kKeyValueChangeKindKey],
            Value(platform::kKeyValueChangeSetting));

  tbx_removeObserver(tone, watcher, "title", &ToneWatcher::changed);
  tone->title.set("Evening");
  EXPECT_EQ(watcher->seen.size(), 1u);
  EXPECT_EQ(tone->title.observerCount(), 0u);
}

TEST(TBXKeyValueObservingTest, StoppingAllOfAnObserverLeavesTheOthers) {
  auto first = std::make_shared<ObservedTone>();
  auto second = std::make_shared<ObservedTone>();
  auto leaving = std::make_shared<ToneWatcher>();
  auto staying = std::make_shared<ToneWatcher>();
  tbx_addObserver(first, leaving, "title", &ToneWatcher::changed, {}, platform::kObservingNew);
  tbx_addObserver(second, leaving, "volume", &ToneWatcher::changed, {}, platform::kObservingNew);
  tbx_addObserver(first, staying, "title", &ToneWatcher::changed, {}, platform::kObservingNew);
  tbx_addObserver(second, staying, "volume", &ToneWatcher::changed, {}, platform::kObservingNew);

  // Removing what was never registered changes nothing.
  tbx_removeObserver(first, leaving, "volume", &ToneWatcher::changed);
  first->title.set("a");
  EXPECT_EQ(leaving->seen.size(), 1u);

  tbx_stopObservingAllKeyPaths(leaving.get());
  first->title.set("b");
  second->volume.set(7);
  EXPECT_EQ(leaving->seen.size(), 1u);
  // The staying watcher has seen a, b and then 7, so index 2 holds the volume change.
  ASSERT_EQ(staying->seen.size(), 3u);
  EXPECT_EQ(staying->seen[2].change()[platform::kKeyValueChangeNewKey], Value(7));
  // The registry outlives the test, so the remaining registrations are removed here.
  tbx_stopObservingAllKeyPaths(staying.get());
}

TEST(TBXKeyValueObservingTest, AGoneObserverIsNeverCalledAndBadArgumentsAreRefused) {
  auto tone = std::make_shared<ObservedTone>();
  auto watcher = std::make_shared<ToneWatcher>();
  // Saved before the reset, because removal goes by address and needs no living observer.
  const void* address = watcher.get();
  tbx_addObserver(tone, watcher, "volume", &ToneWatcher::changed, {}, platform::kObservingNew);
  watcher.reset();
  tone->volume.set(3);  // would write into a destroyed watcher
  tbx_stopObservingAllKeyPaths(address);
  EXPECT_EQ(tone->volume.observerCount(), 0u);

  zvtest::LogCapture log;
  auto other = std::make_shared<ToneWatcher>();
  tbx_addObserver(tone, other, "", &ToneWatcher::changed, {}, platform::kObservingNew);
  tbx_addObserver(tone, other, "volume", nullptr, {}, platform::kObservingNew);
  EXPECT_EQ(log.count("Missing observer, keyPath, or selector"), 2u);
  EXPECT_EQ(tone->volume.observerCount(), 0u);
}

}  // namespace
