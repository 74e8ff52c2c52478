// What a container's values hold in memory: every value the evaluation builds shares the values
// it names, so a value named many times costs a pointer each time, not its size. Measured by
// counting what the process allocates (this test program's operator new).
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "tagmanager/container/TAGContainer.h"
#include "tagmanager/container/TAGContainerTestSupport.h"
#include "tagmanager/core/TAGBudget.h"

namespace {

// While counting, the bytes allocated through operator new less those freed, and the most they
// came to since the count started. Outside a count allocations cost what they always do, so the
// other tests of this program run as they would without it.
std::atomic<bool> counting{false};
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};

void counted(void* p) {
  const auto bytes = static_cast<std::int64_t>(malloc_usable_size(p));
  const std::int64_t now = liveBytes.fetch_add(bytes) + bytes;
  std::int64_t peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
}

// The most the process allocated, net of what it freed, while it lived.
class AllocationCount {
 public:
  AllocationCount() {
    liveBytes.store(0);
    peakBytes.store(0);
    counting.store(true);
  }
  ~AllocationCount() { counting.store(false); }
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;
  std::size_t peak() const { return static_cast<std::size_t>(peakBytes.load()); }
};

}  // namespace

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t bytes) {
  void* p = std::malloc(bytes ? bytes : 1);
  if (!p) throw std::bad_alloc();
  if (counting.load(std::memory_order_relaxed)) counted(p);
  return p;
}
void* operator new[](std::size_t bytes) { return operator new(bytes); }
void operator delete(void* p) noexcept {
  if (!p) return;
  if (counting.load(std::memory_order_relaxed)) {
    liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  }
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using tagtest::ServingResourceBuilder;
constexpr std::size_t kMiB = 1 << 20;

// "k" holding a list of `count` references to "item", a text of `bytes` (the reference is the
// first value, so that each of its places in the list takes one byte).
TAGPResource referencesResource(int count, std::size_t bytes) {
  ServingResourceBuilder b;
  const int reference = b.reference("item");
  b.macro("item", "_c", {{"value", b.string(std::string(bytes, 'x'))}});
  b.macro("k", "_c", {{"value", b.composite(TAGPValue::List, std::vector<int>(count, reference))}});
  b.macro("other", "_c", {{"value", b.string("small")}});
  return b.build("references");
}

// "k" holding a list of `count` references to "inner", a list of `count` references to a text of
// `bytes`.
TAGPResource nestedReferencesResource(int count, std::size_t bytes) {
  ServingResourceBuilder b;
  b.macro("text", "_c", {{"value", b.string(std::string(bytes, 'x'))}});
  b.macro("inner", "_c",
          {{"value", b.composite(TAGPValue::List, std::vector<int>(count, b.reference("text")))}});
  b.macro("k", "_c",
          {{"value", b.composite(TAGPValue::List, std::vector<int>(count, b.reference("inner")))}});
  b.macro("other", "_c", {{"value", b.string("small")}});
  return b.build("nested");
}

// "k" holding a map of `count` keys, each holding a reference to a text of `bytes`.
TAGPResource mapOfReferencesResource(int count, std::size_t bytes) {
  ServingResourceBuilder b;
  b.macro("text", "_c", {{"value", b.string(std::string(bytes, 'x'))}});
  const int reference = b.reference("text");
  std::vector<std::pair<int, int>> entries;
  for (int i = 0; i < count; ++i)
    entries.emplace_back(b.string("key" + std::to_string(i)), reference);
  b.macro("k", "_c", {{"value", b.map(entries)}});
  b.macro("other", "_c", {{"value", b.string("small")}});
  return b.build("map");
}

// "k" holding a list of `count` references to "pushing", a macro that pushes a map whose one key
// is `keyBytes` long each time it is evaluated.
TAGPResource pushedKeyResource(int count, std::size_t keyBytes) {
  ServingResourceBuilder b;
  const int reference = b.reference("pushing");
  b.macro(
      "pushing", "_c",
      {{"value", b.string("v")},
       {"push_after_evaluate", b.map({{b.string(std::string(keyBytes, 'k')), b.string("v")}})}});
  b.macro("k", "_c", {{"value", b.composite(TAGPValue::List, std::vector<int>(count, reference))}});
  return b.build("pushed");
}

std::string listText(int count, const std::string& item) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) text += (i ? ", " : "") + item;
  return text + "]";
}

class TAGSharedValuesTest : public tagtest::ContainerTest {};

TEST_F(TAGSharedValuesTest, AValueNamedManyTimesIsHeldOnce) {
  struct Case {
    const char* name;
    TAGPResource resource;
    // The key looked up after the install and what it answers; nothing when it is refused.
    const char* key;
    std::optional<std::string> value;
    // The most the install and the lookup may allocate together, far below what copies of the
    // values named would take.
    std::size_t peakBytes;
  };
  const Case cases[] = {
      {"60,000 references to one macro in a list", referencesResource(60'000, 16), "k",
       listText(60'000, std::string(16, 'x')), 16 * kMiB},
      {"60,000 references to a macro of more text than the budget copies",
       referencesResource(60'000, 900), "k", std::nullopt, 4 * kMiB},
      {"a list of 300 references to a list of 300 references", nestedReferencesResource(300, 64),
       "other", "small", 4 * kMiB},
      {"a map of 10,000 keys referring to one macro", mapOfReferencesResource(10'000, 4096),
       "other", "small", 8 * kMiB},
      {"50 evaluations of a macro pushing a 1 MiB key", pushedKeyResource(50, kMiB), "k",
       listText(50, "v"), 16 * kMiB},
      {"600 evaluations of a macro pushing a 1 MiB key", pushedKeyResource(600, kMiB), "k",
       std::nullopt, 16 * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tagtest::BudgetScope budget({64 * kMiB, 600, 64});
    const std::size_t granted = TAGBudget::forInput(c.resource.ByteSizeLong()).bytes;
    auto container = TAGContainer::initWithId(kId, manager_);
    log_.clear();
    std::optional<AllocationCount> count(std::in_place);
    const bool installed = container->setupEvaluatorsWithResource(c.resource);
    const std::string value = container->stringForKey(c.key);
    settle();
    const std::size_t peak = count->peak();
    count.reset();
    EXPECT_EQ(installed, c.value.has_value());
    if (c.value) {
      EXPECT_EQ(value.size(), c.value->size());
      EXPECT_TRUE(value == *c.value);
    } else {
      EXPECT_TRUE(log_.contains("bytes built")) << ::testing::PrintToString(log_.lines());
    }
    EXPECT_LE(peak, c.peakBytes) << "of a budget of " << granted;
    EXPECT_LE(c.peakBytes, granted);
    EXPECT_FALSE(log_.contains("s of CPU"));
    container->close();
    settle();
  }
}

}  // namespace
