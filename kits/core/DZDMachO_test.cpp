/*
 * Feeds Mach-O bytes to the DZDMachO functions and to DZDApplicationIdentiferModel and compares
 * names, commands, UUIDs and versions with known values. File tests write fixture bytes into a
 * temporary home, then open them by path and walk slices and load commands. Other tests call the
 * naming, version and encryption helpers on values built in place, without a file. The last test
 * reads the running program itself, so its expected values come from the loaded image and not from
 * a fixture.
 */
#include "kits/core/DZDMachO.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kits/core/DZDApplication.h"
#include "kits/core/DZDApplicationIdentiferModel.h"
#include "kits/core/DZDHost.h"
#include "kits/core/MachOFixtures.h"
#include "platform/app/LoadedImages.h"
#include "platform/foundation/Digest.h"
#include "platform/home/FileIO.h"
#include "testing/TempHome.h"

namespace {

using machofixture::Bytes;

struct Command {
  std::uint32_t command;
  std::uint32_t size;
  std::ptrdiff_t offset;  // from the slice's header
};

// Commands of every slice go into the one list in walk order, with nothing to mark where a slice
// begins.
struct Walk {
  std::vector<std::string> names;
  std::vector<Command> commands;
};

// A file that cannot be opened gives an empty walk, which looks the same as a file without slices.
// The walk keeps offsets and not pointers, because it outlives the DZDMachOFileDestruct call that
// ends the use of the file.
Walk walkFile(const std::string& path) {
  Walk walk;
  DZDMachOFile file;
  if (!DZDMachOFileInitWithPath(&file, path.c_str())) return walk;
  DZDMachOFileEnumerateSlices(&file, [&](DZDMachOSlice slice) {
    walk.names.push_back(DZDMachOArchitectureName(&slice));
    DZDMachOEnumerateLoadCommands(
        &slice, [&](std::uint32_t command, std::uint32_t size, const void* pointer) {
          walk.commands.push_back(
              {command, size,
               static_cast<const char*>(pointer) - static_cast<const char*>(slice.header)});
        });
  });
  DZDMachOFileDestruct(&file);
  return walk;
}

class DZDMachOTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const Bytes& bytes) {
    std::string path = home_.path() + "/" + name;
    // writeAtomically gives back an error when it fails, so a false result means the file was
    // written.
    EXPECT_FALSE(
        platform::FileIO::writeAtomically(path, platform::Data(bytes.data(), bytes.size())));
    return path;
  }
  zvtest::TempHome home_;
};

TEST_F(DZDMachOTest, ThinFileGivesOneSliceWhoseCommandsFollowTheHeader) {
  Walk walk = walkFile(write("thin", machofixture::thin64(0x0100000C, 0, 0xAB)));
  EXPECT_EQ(walk.names, std::vector<std::string>{"arm64"});
  ASSERT_EQ(walk.commands.size(), 2u);
  EXPECT_EQ(walk.commands[0].command, 27u);
  // The first command starts right after the 32-byte header. It takes 24 bytes, which puts the
  // second at 32 + 24 = 56.
  EXPECT_EQ(walk.commands[0].offset, 32);
  EXPECT_EQ(walk.commands[1].command, 37u);
  EXPECT_EQ(walk.commands[1].offset, 56);

  // Reads the file that walkFile was given above, so the write has to come first. The fixture's
  // fill byte 0xAB, repeated 16 times, becomes the 32 hex digits expected here.
  auto model = DZDApplicationIdentiferModel::initWithInstallID("install", home_.path() + "/thin");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->architectureUUIDMap().at("arm64"), "abababababababababababababababab");
  EXPECT_EQ(model->minimumSDKString(), "8.0.0");
  EXPECT_EQ(model->builtSDKString(), "9.3.0");
  EXPECT_EQ(model->installID(), "install");
}

TEST_F(DZDMachOTest, UniversalFileHashesTheSortedSlicesUUIDs) {
  auto model = DZDApplicationIdentiferModel::initWithInstallID(
      "install", write("fat", machofixture::armv7AndArm64()));
  ASSERT_TRUE(model);
  const auto& uuids = model->architectureUUIDMap();
  ASSERT_EQ(uuids.size(), 2u);
  EXPECT_EQ(uuids.at("armv7"), "77777777777777777777777777777777");
  EXPECT_EQ(uuids.at("arm64"), "64646464646464646464646464646464");
  // The digest input is the hex text of both UUIDs joined without a separator, 64 characters, with
  // the arm64 one first. SHA-1 gives 20 bytes, hence the 40 hex digits.
  EXPECT_EQ(model->instanceIdentifier(),
            platform::Digest::sha1Hex("64646464646464646464646464646464"
                                      "77777777777777777777777777777777"));
  EXPECT_EQ(model->instanceIdentifier().size(), 40u);
}

TEST_F(DZDMachOTest, BrokenFilesNeitherHangNorReadOutsideTheMapping) {
  Bytes zeroSize = machofixture::thin64(0x0100000C, 0, 1);
  // Byte 36 is 32 for the header plus 4 for the command's own number. A size of 0 would leave a
  // walk standing on the same command, and the count of 0xFFFFFFFF set next would make it repeat
  // that about four billion times.
  zeroSize[36] = 0;  // the first command's size
  zeroSize[16] = 0xFF, zeroSize[17] = 0xFF, zeroSize[18] = 0xFF, zeroSize[19] = 0xFF;
  Bytes overlong = machofixture::thin64(0x0100000C, 0, 1);
  // The second command starts at 56, so its size field is at 60. With 240 bytes it would end at
  // 296, beyond the data, and the walk keeps just the first command.
  overlong[36 + 16 + 8] = 0xF0;  // the second command claims 240 bytes
  Bytes manyCommands = machofixture::thin64(0x0100000C, 0, 1);
  // The header now promises 200 commands while the data holds two, so the walk has to stop at the
  // end of the data and not at the count.
  manyCommands[16] = 200;
  Bytes sliceOutside = machofixture::armv7AndArm64();
  // The universal header takes 8 bytes and each slice entry 20, with the offset 8 bytes into the
  // entry. The field is big-endian, so 0x7F in its first byte means an offset of at least
  // 0x7F000000. The first slice is still walked and gives the two commands.
  sliceOutside[8 + 20 + 8] = 0x7F;  // the second slice's offset lies far past the end
  Bytes thin = machofixture::thin64(12, 9, 1);
  struct Case {
    const char* name;
    Bytes bytes;
    std::size_t slices;
    std::size_t commands;
  };
  const Case cases[] = {
      {"zero-size", zeroSize, 1, 0},
      {"overlong", overlong, 1, 1},
      {"count past the end", manyCommands, 1, 2},
      {"slice outside", sliceOutside, 1, 2},
      {"header only", Bytes(thin.begin(), thin.begin() + 20), 1, 0},
  };
  for (const Case& c : cases) {
    // Each case replaces the file of the case before it, which works because walkFile has finished
    // with the file when it returns.
    Walk walk = walkFile(write("broken", c.bytes));
    EXPECT_EQ(walk.names.size(), c.slices) << c.name;
    EXPECT_EQ(walk.commands.size(), c.commands) << c.name;
  }
}

TEST_F(DZDMachOTest, SmallOrSpecialFilesAreNotMapped) {
  DZDMachOFile file;
  // The smallest accepted size is 16 bytes: 15 fail and 16 pass. The content is 0xCF throughout,
  // so opening does not depend on a valid Mach-O header.
  EXPECT_FALSE(DZDMachOFileInitWithPath(&file, write("small", Bytes(15, 0xCF)).c_str()));
  // A failed open leaves no descriptor behind, so Destruct is called just for the open that
  // succeeded.
  EXPECT_EQ(file.fd, -1);
  EXPECT_TRUE(DZDMachOFileInitWithPath(&file, write("enough", Bytes(16, 0xCF)).c_str()));
  DZDMachOFileDestruct(&file);
  EXPECT_FALSE(DZDMachOFileInitWithPath(&file, home_.path().c_str()));
  EXPECT_FALSE(DZDMachOFileInitWithPath(&file, (home_.path() + "/missing").c_str()));
  EXPECT_FALSE(DZDMachOFileInitWithPath(&file, nullptr));
  // The path is a readable program, which leaves the null file pointer as the reason for the
  // refusal.
  EXPECT_FALSE(DZDMachOFileInitWithPath(nullptr, "/proc/self/exe"));
}

TEST(DZDMachOArchitectureTest, NamesPairsAsThePlatformDoes) {
  struct Case {
    std::int32_t type, subtype;
    const char* name;
  };
  const Case cases[] = {
      {0x0100000C, 0, "arm64"}, {12, 11, "armv7s"}, {12, 9, "armv7"},   {0x01000007, 3, "x86_64"},
      {7, 3, "i386"},           {12, 12, "armv7k"}, {99, 0, "unknown"}, {0x0100000C, 7, "unknown"},
  };
  // The name depends on both numbers: 12 gives three different names by subtype, and 0x0100000C
  // with subtype 7 is unknown and does not fall back to arm64. The header pointer is null, so the
  // name comes from the two numbers alone.
  for (const Case& c : cases) {
    DZDMachOSlice slice{nullptr, c.type, c.subtype};
    EXPECT_EQ(DZDMachOArchitectureName(&slice), c.name) << c.type << "/" << c.subtype;
  }
  EXPECT_EQ(DZDMachOArchitectureName(nullptr), "unknown");
}

TEST(DZDMachOVersionTest, WordsSplitIntoTriples) {
  // The third and fourth words are the minimum and SDK versions, with 16 bits for the major number
  // and 8 each for the other two. 0x000A0203 splits into 0x000A, 0x02 and 0x03, which is 10.2.3.
  std::uint32_t command[4] = {37, 16, 0x000A0203, 0x00090300};
  DZDMachOVersion minimum = DZDMachOGetMinimumOSVersion(command);
  EXPECT_EQ(*DZDMachOVersionString(&minimum), "10.2.3");
  DZDMachOVersion sdk = DZDMachOGetSDKVersion(command);
  EXPECT_EQ(*DZDMachOVersionString(&sdk), "9.3.0");
  EXPECT_FALSE(DZDMachOVersionString(nullptr));
  // The fifth word decides the answer: 1 counts as encrypted and 0 does not.
  std::uint32_t encryption[5] = {0x2C, 24, 0, 0, 1};
  EXPECT_TRUE(DZDMachOIsEncrypted(encryption));
  encryption[4] = 0;
  EXPECT_FALSE(DZDMachOIsEncrypted(encryption));
}

TEST(DZDMachOExecutableTest, TheRunningProgramIsOneSliceNamedByItsBuildId) {
  zvtest::TempHome home;
  auto program = platform::LoadedImages::mainExecutable();
  ASSERT_TRUE(program);
  ASSERT_GE(program->buildId.size(), 16u);
  // 16 bytes make 32 digits, and the last place is for the terminator that the string comparisons
  // below rely on. A longer build ID is cut to its first 16 bytes.
  char hex[33];
  DZDHexEncode(program->buildId.data(), 16, hex);

  auto model = DZDApplicationIdentiferModel::initWithInstallID("id");
  ASSERT_TRUE(model);
  ASSERT_EQ(model->architectureUUIDMap().size(), 1u);
  EXPECT_EQ(model->architectureUUIDMap().begin()->second, hex);
#if defined(__x86_64__)
  EXPECT_EQ(model->architectureUUIDMap().begin()->first, "x86_64");
#endif
  // The program's image offers the UUID command and no version command, as the list at the end of
  // the test shows, so both versions read as zeros.
  EXPECT_EQ(model->builtSDKString(), "0.0.0");
  EXPECT_EQ(model->minimumSDKString(), "0.0.0");
  // With a single slice the digest input is just that slice's 32 hex digits.
  EXPECT_EQ(model->instanceIdentifier(), platform::Digest::sha1Hex(hex));

  DZDMachOSlice slice;
  ASSERT_TRUE(DZDMachOInitWithMainExecutable(&slice));
  EXPECT_EQ(DZDMachOGetImagePath(&slice), program->path);
  std::vector<std::uint32_t> commands;
  DZDMachOEnumerateLoadCommands(&slice, [&](std::uint32_t command, std::uint32_t, const void* p) {
    commands.push_back(command);
    EXPECT_EQ(DZDUUIDHexString(DZDMachOGetUUIDBytes(p)), hex);
  });
  EXPECT_EQ(commands, std::vector<std::uint32_t>{27});
}

}  // namespace
