#include "platform/push/PushInstallation.h"

#include <gtest/gtest.h>

#include "platform/app/Sandbox.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "testing/Fixtures.h"
#include "testing/LogCapture.h"
#include "testing/TempHome.h"

namespace platform {
namespace {

// The installation's record is read up to the limit in force: a record of exactly the limit is
// the installation, one a byte over it is kept aside and a new installation takes its place.
// (The push reply limit cuts a reply nothing reads: a save answered 2xx is taken either way.)
TEST(PushInstallationTest, ItsRecordIsReadUpToTheLimitInForce) {
  const std::string id = "D5834CAE-0CBD-465F-B1FF-DCF0A23ACFC6";
  const std::string record = JSON::serialize(Value::map({{"installationId", id}}));
  for (const bool over : {false, true}) {
    SCOPED_TRACE(over ? "a byte over the limit" : "at the limit");
    zvtest::TempHome home;
    zvtest::LogCapture log;
    zvtest::writeFile(Sandbox::library() + "/PushBackend/installation.json", record);
    Limits limits = Limits::current();
    limits.files.pushRecordBytes = over ? record.size() - 1 : record.size();
    EnvironmentScope environment;
    environment.setLimits(limits);
    PushInstallation::resetCurrentInstallation();
    EXPECT_EQ(PushInstallation::currentInstallation()->installationId() == id, !over);
    PushInstallation::resetCurrentInstallation();
  }
}

}  // namespace
}  // namespace platform
