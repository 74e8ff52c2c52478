#include "platform/app/Keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/foundation/Limits.h"
#include "platform/home/Sandbox.h"
#include "testing/Fixtures.h"
#include "testing/LogCapture.h"
#include "testing/TempHome.h"

namespace platform {
namespace {

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(KeychainTest, ItemsRoundTripAcrossInstancesInAPrivateFile) {
  zvtest::TempHome home;
  zvtest::LogCapture log;
  auto keychain = Keychain::defaultKeychain();
  EXPECT_EQ(keychain->passwordData("svc", "absent"), std::nullopt);
  ASSERT_FALSE(keychain->setPassword("token-1", "svc", "AUTHUserDeviceToken"));
  ASSERT_FALSE(keychain->setPasswordData(Data::fromString(std::string("\0\1", 2)), "svc", "bin"));
  ASSERT_FALSE(keychain->setPassword("token-2", "svc", "AUTHUserDeviceToken"));
  EXPECT_EQ(modeOf(keychain->path()), 0600u);
  EXPECT_EQ(modeOf(Sandbox::library() + "/Keychains"), 0700u);

  Keychain reopened(keychain->path());
  EXPECT_EQ(reopened.password("svc", "AUTHUserDeviceToken"), "token-2");
  EXPECT_EQ(reopened.passwordData("svc", "bin"), Data::fromString(std::string("\0\1", 2)));
  EXPECT_EQ(reopened.accounts("svc"), (std::vector<std::string>{"AUTHUserDeviceToken", "bin"}));
  EXPECT_EQ(reopened.password("other", "AUTHUserDeviceToken"), std::nullopt);
  EXPECT_FALSE(log.contains("token-"));  // secrets never reach the log

  // A folder removed under a live keychain is made again, private, by the next save.
  std::filesystem::remove_all(Sandbox::library() + "/Keychains");
  ASSERT_FALSE(Keychain::defaultKeychain()->setPassword("token-3", "svc", "AUTHUserDeviceToken"));
  EXPECT_EQ(Keychain(keychain->path()).password("svc", "AUTHUserDeviceToken"), "token-3");
  EXPECT_EQ(modeOf(Sandbox::library() + "/Keychains"), 0700u);
}

TEST(KeychainTest, DeleteAndBadArguments) {
  zvtest::TempHome home;
  Keychain keychain(home.path() + "/keys.plist");
  ASSERT_FALSE(keychain.setPassword("s", "svc", "acct"));
  EXPECT_FALSE(keychain.deletePassword("svc", "acct"));
  EXPECT_EQ(keychain.password("svc", "acct"), std::nullopt);
  EXPECT_EQ(Keychain(keychain.path()).password("svc", "acct"), std::nullopt);
  auto absent = keychain.deletePassword("svc", "acct");
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->code, Keychain::kItemNotFound);
  auto bad = keychain.setPassword("s", "", "acct");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->code, Keychain::kParameterError);
}

TEST(KeychainTest, OpenFileIsNarrowed) {
  zvtest::TempHome home;
  std::string path = home.path() + "/keys.plist";
  {
    Keychain keychain(path);
    ASSERT_FALSE(keychain.setPassword("s", "svc", "acct"));
  }
  ::chmod(path.c_str(), 0644);
  EXPECT_EQ(Keychain(path).password("svc", "acct"), "s");
  EXPECT_EQ(modeOf(path), 0600u);
}

// A damaged file is kept under a name of its own, and no new identity is stored in its place
// until the user has put a good file back or removed the kept copies.
TEST(KeychainTest, DamagedFileIsKeptAndBlocksChangesUntilTheUserDealsWithIt) {
  zvtest::TempHome home;
  zvtest::LogCapture log;
  std::string path = home.path() + "/keys.plist";
  {
    Keychain good(path);
    ASSERT_FALSE(good.setPassword("device", "svc", "acct"));
  }
  const std::string goodFile = zvtest::readFile(path);
  zvtest::writeFile(path, "garbage");
  Keychain broken(path);
  EXPECT_EQ(broken.password("svc", "acct"), std::nullopt);
  EXPECT_EQ(zvtest::readFile(path + ".corrupt"), "garbage");
  EXPECT_EQ(broken.damagedCopy(), path + ".corrupt");
  auto refused = broken.setPassword("new-device", "svc", "acct");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, Keychain::kDecodeError);
  EXPECT_FALSE(zvtest::fileExists(path));

  // A good file put back ends the damage; the copy stays.
  zvtest::writeFile(path, goodFile);
  EXPECT_EQ(broken.damagedCopy(), std::nullopt);
  EXPECT_EQ(Keychain(path).password("svc", "acct"), "device");

  // A second damaged file never replaces the first copy.
  zvtest::writeFile(path, "more garbage");
  Keychain again(path);
  EXPECT_EQ(zvtest::readFile(path + ".corrupt"), "garbage");
  EXPECT_EQ(zvtest::readFile(path + ".corrupt-2"), "more garbage");
  // The newest copy is the one named, whatever the names' order as text.
  EXPECT_EQ(again.damagedCopy(), path + ".corrupt-2");
  zvtest::writeFile(path + ".corrupt-10", "newest garbage");
  EXPECT_EQ(again.damagedCopies(), (std::vector<std::string>{path + ".corrupt-10", path + ".corrupt-2",
                                                              path + ".corrupt"}));
  std::filesystem::remove(path + ".corrupt-10");
  std::filesystem::remove(path + ".corrupt");
  EXPECT_EQ(again.damagedCopy(), path + ".corrupt-2");
  EXPECT_TRUE(again.setPassword("new-device", "svc", "acct"));

  // Without copies the keychain starts afresh.
  std::filesystem::remove(path + ".corrupt-2");
  EXPECT_EQ(again.damagedCopy(), std::nullopt);
  EXPECT_FALSE(again.setPassword("new-device", "svc", "acct"));
  EXPECT_EQ(Keychain(path).password("svc", "acct"), "new-device");
}

// The keychain writes only what it reads back: a change that would make its file larger than
// the reader takes is refused, and the items and their file stay as they were.
TEST(KeychainTest, AChangeItsReaderWouldRefuseIsNotStored) {
  zvtest::TempHome home;
  zvtest::LogCapture log;
  Keychain keychain(home.path() + "/keys.plist");
  ASSERT_FALSE(keychain.setPassword("device", "svc", "acct"));
  const std::string before = zvtest::readFile(keychain.path());
  struct Case {
    std::uint64_t bytes;
    bool stored;
  };
  const std::uint64_t limit = Limits::current().files.keychainBytes;
  for (const Case& c : {Case{8 << 20, false}, Case{limit, false}, Case{limit - 1024, true}}) {
    SCOPED_TRACE(c.bytes);
    const Data secret = Data::fromString(std::string(c.bytes, 'x'));
    auto error = keychain.setPasswordData(secret, "svc", "big");
    Keychain reopened(keychain.path());
    EXPECT_EQ(reopened.password("svc", "acct"), "device");
    EXPECT_EQ(reopened.damagedCopy(), std::nullopt);
    if (c.stored) {
      EXPECT_FALSE(error);
      EXPECT_EQ(reopened.passwordData("svc", "big"), secret);
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, Keychain::kDataTooLarge);
    EXPECT_EQ(keychain.passwordData("svc", "big"), std::nullopt);
    EXPECT_EQ(zvtest::readFile(keychain.path()), before);
  }
}

}  // namespace
}  // namespace platform
