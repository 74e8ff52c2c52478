#include "platform/net/MultipartFormData.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/home/HomeClaim.h"
#include "testing/Fixtures.h"
#include "testing/TempHome.h"

namespace platform::net {
namespace {

namespace fs = std::filesystem;

std::string bodyOf(const MultipartFormData& form) {
  auto stream = form.makeStream();
  std::string body;
  std::uint8_t buffer[4096];
  for (long n; (n = stream->read(buffer, sizeof buffer)) > 0;)
    body.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  EXPECT_FALSE(stream->error());
  return body;
}

// A made ringtone is sent from the descriptor opened when its part is added, beneath the held
// home: a link or a FIFO in its place is refused, a file with a second name (a cp -al snapshot)
// is sent as it is, and what takes its place later (a link to a file outside) is never read.
TEST(MultipartFormDataTest, AFilePartIsSentFromTheFileOfTheHomeOpenedWhenAdded) {
  zvtest::TempHome home;
  ASSERT_FALSE(HomeClaim::claim());
  const std::string documents = home.path() + "/Documents/";
  fs::create_directories(documents);
  const std::string outside = zvtest::writeFile(home.path() + "-outside.m4r", "theirs");
  // Beside the home, so gone with the test however it ends.
  struct Removed {
    std::string path;
    ~Removed() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } removeOutside{outside};
  ASSERT_EQ(::symlink(outside.c_str(), (documents + "link.m4r").c_str()), 0);
  ASSERT_EQ(::link(outside.c_str(), (documents + "hard.m4r").c_str()), 0);
  ASSERT_EQ(::mkfifo((documents + "fifo.m4r").c_str(), 0600), 0);
  {
    MultipartFormData form("b");
    ASSERT_FALSE(
        form.appendPartWithFileURL(documents + "hard.m4r", "item", "hard.m4r", "audio/mp4"));
    EXPECT_NE(bodyOf(form).find("theirs"), std::string::npos);
  }
  for (const char* odd : {"link.m4r", "fifo.m4r"}) {
    SCOPED_TRACE(odd);
    MultipartFormData form("b");
    auto refused = form.appendPartWithFileURL(documents + odd, "item", odd, "audio/mp4");
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->localizedDescription().find(odd), std::string::npos);
    EXPECT_EQ(bodyOf(form).find("theirs"), std::string::npos);
  }
  // A ringtone whose file name the app refused has no path: the name it was sent under is said.
  auto unnamed = MultipartFormData("b").appendPartWithFileURL("", "item", "a/b.m4r", "audio/mp4");
  ASSERT_TRUE(unnamed);
  EXPECT_NE(unnamed->localizedDescription().find("\"a/b.m4r\""), std::string::npos);

  const std::string tone = zvtest::writeFile(documents + "tone.m4r", "ours");
  MultipartFormData form("b");
  ASSERT_FALSE(form.appendPartWithFileURL(tone, "item", "tone.m4r", "audio/mp4"));
  fs::remove(tone);
  fs::create_symlink(outside, tone);
  for (int sent = 0; sent < 2; ++sent) {  // each stream starts over, on the same file
    const std::string body = bodyOf(form);
    EXPECT_NE(body.find("ours"), std::string::npos);
    EXPECT_EQ(body.find("theirs"), std::string::npos);
  }
}

}  // namespace
}  // namespace platform::net
