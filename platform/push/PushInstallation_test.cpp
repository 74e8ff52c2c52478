#include "platform/push/PushInstallation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/foundation/Environment.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "platform/home/Sandbox.h"
#include "testing/Fixtures.h"
#include "testing/LogCapture.h"
#include "testing/TempHome.h"

namespace platform {
namespace {

// The installation's record is read and written up to the limit in force. A record of exactly
// the limit is the installation, one a byte over it is kept aside and a new installation takes
// its place; a save whose record takes exactly the limit is written and read back, one a byte
// over it is refused and the file keeps the record it held.
// (The push reply limit cuts a reply nothing reads: a save answered 2xx is taken either way.)
TEST(PushInstallationTest, ItsRecordIsReadAndWrittenUpToTheLimitInForce) {
  const std::string id = "D5834CAE-0CBD-465F-B1FF-DCF0A23ACFC6";
  const std::string earlier = JSON::serialize(Value::map({{"installationId", id}}));
  const auto file = [] { return Sandbox::library() + "/PushBackend/installation.json"; };
  const Value field(std::string(100, 'f'));
  // Saves the installation with a field added (no push server: the save stays pending).
  const auto save = [&] {
    PushInstallation::resetCurrentInstallation();
    auto installation = PushInstallation::currentInstallation();
    installation->setObject(field, "field");
    installation->saveInBackground();
    PushInstallation::resetCurrentInstallation();
  };
  const auto loaded = [] {
    PushInstallation::resetCurrentInstallation();
    auto installation = PushInstallation::currentInstallation();
    PushInstallation::resetCurrentInstallation();
    return installation;
  };
  struct Case {
    const char* what;
    // Makes the fixture (the earlier file is there) and answers its measure.
    std::function<std::uint64_t()> make;
    // Whether the operation takes the fixture whole (checking what is left when it does not).
    std::function<bool()> takes;
  };
  const Case cases[] = {
      {"the record read", [&] { return std::uint64_t{earlier.size()}; },
       [&] { return loaded()->installationId() == id; }},
      {"the record written",
       [&] {
         // The record a save writes, measured under the default limits.
         save();
         const std::uint64_t size = std::filesystem::file_size(file());
         zvtest::writeFile(file(), earlier);
         return size;
       },
       [&] {
         zvtest::LogCapture log;
         save();
         // What is written is read back; what is not leaves the earlier record in place.
         const bool written = zvtest::readFile(file()) != earlier;
         if (written) {
           EXPECT_EQ(loaded()->objectForKey("field"), field);
         } else {
           EXPECT_TRUE(log.contains("Push: installation not kept"));
           EXPECT_EQ(loaded()->installationId(), id);
         }
         return written;
       }},
  };
  for (const Case& c : cases) {
    for (const bool over : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (over ? ", a byte over the limit" : ", at the limit"));
      zvtest::TempHome home;
      zvtest::LogCapture log;
      zvtest::writeFile(file(), earlier);
      const std::uint64_t measure = c.make();
      Limits limits = Limits::current();
      limits.files.pushRecordBytes = over ? measure - 1 : measure;
      EnvironmentScope environment;
      environment.setLimits(limits);
      EXPECT_EQ(c.takes(), !over);
    }
  }
}

}  // namespace
}  // namespace platform
