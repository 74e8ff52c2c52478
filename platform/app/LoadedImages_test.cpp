/*
 * Checks the image list against the running test program, then follows one library through open
 * and close with an observer attached. The second test needs that library to be unmapped at the
 * start and its dependencies already present, since it expects exactly one new image.
 */
#include "platform/app/LoadedImages.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

TEST(LoadedImagesTest, TheProgramComesFirstWithItsBuildId) {
  auto images = LoadedImages::list();
  ASSERT_FALSE(images.empty());
  const LoadedImage& program = images.front();
  EXPECT_TRUE(program.isMainExecutable);
  EXPECT_NE(program.path.find("zv_app_test"), std::string::npos) << program.path;
  EXPECT_GE(program.buildId.size(), 16u);
  // Reads the mapped memory itself. The literal is split because the hex escape would otherwise
  // take in the E.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(program.header), 4),
            "\x7f"
            "ELF");
  auto here = LoadedImages::containing(reinterpret_cast<std::uintptr_t>(&LoadedImages::list));
  ASSERT_TRUE(here);
  EXPECT_TRUE(here->isMainExecutable);
  EXPECT_FALSE(LoadedImages::containing(8));
}

TEST(LoadedImagesTest, ObserversHearOfWhatOpenAndCloseMap) {
  std::vector<std::string> added, removed;
  int token =
      LoadedImages::addObserver([&](const LoadedImage& image) { added.push_back(image.path); },
                                [&](const LoadedImage& image) { removed.push_back(image.path); });
  // The replay ends before addObserver returns, so this is the count of images already mapped.
  std::size_t atStart = added.size();
  EXPECT_EQ(atStart, LoadedImages::list().size());

  void* handle = LoadedImages::open("libanl.so.1", RTLD_NOW);
  ASSERT_NE(handle, nullptr) << dlerror();
  ASSERT_EQ(added.size(), atStart + 1);
  EXPECT_NE(added.back().find("libanl"), std::string::npos);
  EXPECT_EQ(LoadedImages::close(handle), 0);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0], added.back());

  LoadedImages::removeObserver(token);
  // The library is mapped afresh here, yet the removed observer's list must not grow.
  handle = LoadedImages::open("libanl.so.1", RTLD_NOW);
  LoadedImages::close(handle);
  EXPECT_EQ(added.size(), atStart + 1);
}

}  // namespace
}  // namespace platform
