/*
 * Compares the digests and HMACs with published vectors, by the one-shot and the incremental
 * route, and checks the form and parsing of UUIDs.
 */
#include "platform/foundation/Digest.h"

#include <gtest/gtest.h>

#include "platform/foundation/UUID.h"

namespace platform {
namespace {

TEST(DigestTest, MatchesKnownVectors) {
  struct Case {
    DigestAlgorithm algorithm;
    std::string input;
    const char* hex;
  } cases[] = {
      {DigestAlgorithm::MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
      {DigestAlgorithm::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {DigestAlgorithm::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestAlgorithm::SHA256, "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestAlgorithm::SHA384, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c"
       "825a7"},
      {DigestAlgorithm::SHA512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
       "eebbd"
       "454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Digest::hex(c.algorithm, c.input), c.hex);
    // Ties length(), which asks the EVP descriptor, to the size the one-shot route returns.
    EXPECT_EQ(Digest::compute(c.algorithm, c.input).size(), Digest::length(c.algorithm));
    Hasher hasher(c.algorithm);  // the same digest from pieces
    // One byte at a time, the smallest pieces possible. For the empty input the loop does not run,
    // so finish() is also tested without a preceding update().
    for (char ch : c.input) hasher.update(std::string_view(&ch, 1));
    EXPECT_EQ(hasher.finish().hexString(), c.hex);
  }
}

TEST(DigestTest, HMACMatchesRFC4231AndRFC2202) {
  std::string key(20, '\x0b');
  EXPECT_EQ(Digest::hmacSHA256(key, "Hi There").hexString(),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(Digest::hmacSHA1(key, "Hi There").hexString(),
            "b617318655057264e28bc0b6fb378c8ef146be00");
  EXPECT_EQ(Digest::hmacSHA256("Jefe", "what do ya want for nothing?").hexString(),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(UUIDTest, RandomVersion4InCanonicalUpperCaseAndParsesBack) {
  UUID a, b;
  EXPECT_NE(a, b);
  std::string text = a.UUIDString();
  ASSERT_EQ(text.size(), 36u);
  // In the 8-4-4-4-12 layout, position 14 is the first digit of the third group, which holds the
  // version.
  EXPECT_EQ(text[14], '4');
  // Position 19 opens the fourth group. Its two top bits are fixed to 10, which leaves only the
  // hex digits 8, 9, A and B.
  EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
  for (char c : text) EXPECT_TRUE(c == '-' || std::isdigit(c) || (c >= 'A' && c <= 'F'));
  EXPECT_EQ(UUID::fromString(text), a);
  // Lower-case input is accepted, but the text form comes back in upper case.
  auto lower = UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->UUIDString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  // Besides the empty text: hyphens left out, a last digit G that is not hex, and an underscore in
  // place of the last hyphen.
  for (const char* bad :
       {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
        "E621E1F8-C36C-495A-93FC_0C247A3E6E5F"})
    EXPECT_FALSE(UUID::fromString(bad)) << bad;
}

}  // namespace
}  // namespace platform
