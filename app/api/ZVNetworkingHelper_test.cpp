/*
 * Drives the version-2 client against a local test server and checks both directions: what a
 * request carries and what a reply is turned into. A test registers a canned reply with
 * server_.on, calls the client, waits for the completion, and only then reads the recorded
 * requests. The signature is recomputed here from the decoded fields, so escaping and signing are
 * checked without ZVRequest's own code. The upload test keeps its last helper for a second call,
 * because the remembered upload server lives in the helper.
 */
#include "app/api/ZVNetworkingHelper.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/api/ApiTestFixture.h"
#include "platform/foundation/Digest.h"
#include "platform/home/Sandbox.h"
#include "testing/Fixtures.h"

namespace {

using platform::Value;
using zvtest::Reply;

class ZVNetworkingHelperTest : public zvapitest::ApiTest {
 protected:
  void SetUp() override { helper_ = std::make_shared<ZVNetworkingHelper>(); }

  // A completion may answer with neither a value nor an error, as for empty charts, so called is
  // what tells that answer from one that has not come yet.
  struct Answer {
    bool called = false;
    std::optional<Value> value;
    platform::OptionalError error;
  };
  // The closure keeps a reference, so the Answer must outlive the completion.
  ZVNetworkingHelper::ItemCompletion recordInto(Answer& answer) {
    return [&answer](const std::optional<Value>& value, const platform::OptionalError& error) {
      answer = {true, value, error};
    };
  }

  // What the server computes from the fields it decoded.
  static std::string serverSignature(const std::map<std::string, std::string>& fields,
                                     const std::string& action) {
    // The map hands over its keys in byte order, which equals the client's case-insensitive order
    // as long as the keys are lower case.
    std::vector<std::pair<std::string, std::string>> signedFields;
    // The key and the action enter the text through its prefix, so their fields are left out. The
    // file part "item" is not signed itself, but "item_checksum" is.
    for (auto& [key, value] : fields)
      if (key != "format" && key != "signature" && key != "apiKey" && key != "action" &&
          key != "item")
        signedFields.emplace_back(key, value);
    std::string text = std::string(zvapitest::kClientID) + zvapitest::kClientSecret + action;
    for (auto& [key, value] : signedFields) text += key + value;
    return platform::Digest::md5Hex(text);
  }

  std::shared_ptr<ZVNetworkingHelper> helper_;
};

// The query holds characters that would end a field or the URL if sent raw. The signature has to
// match over the decoded text, so signing the escaped form would fail here.
TEST_F(ZVNetworkingHelperTest, SignedQueriesVerifyOnTheServersDecodedFields) {
  server_.on("GET", "/api/v2/search", Reply::json(R"({"zorvik":{"ringtones_list":[]}})"));
  Answer answer;
  helper_->searchRingtoneByQuery(Value("Rock & Roll + C# 100%/é"), 0, 20, recordInto(answer));
  ASSERT_TRUE(waitFor([&] { return answer.called; }));
  auto fields = zvapitest::fieldsOf(server_.lastRequest());
  EXPECT_EQ(fields["query"], "Rock & Roll + C# 100%/é");
  EXPECT_EQ(fields["signature"], serverSignature(fields, "search"));
  EXPECT_EQ(server_.lastRequest().header("version"), "3.1.2:45");
}

TEST_F(ZVNetworkingHelperTest, RepliesAreUnwrappedFromTheirRoot) {
  struct Case {
    std::string name;
    std::string body;
    std::function<void(ZVNetworkingHelper&, ZVNetworkingHelper::ItemCompletion)> call;
    std::string action;
    std::optional<Value> expected;
  };
  const Value a = Value::map({{"id", 1}}), b = Value::map({{"id", 2}});
  // The same empty list is kept as a list for search but becomes nullopt for charts, and a reply
  // without the "zorvik" root also gives nullopt without an error.
  const Case cases[] = {
      {"search is reversed", R"({"zorvik":{"ringtones_list":[{"id":1},{"id":2}]}})",
       [](auto& h, auto c) { h.searchRingtoneByQuery(Value("q"), 0, 2, c); }, "search",
       Value::list({b, a})},
      {"empty search stays a list", R"({"zorvik":{"ringtones_list":[]}})",
       [](auto& h, auto c) { h.searchRingtoneByQuery(Value("q"), 0, 2, c); }, "search",
       Value(Value::List())},
      {"empty charts are none", R"({"zorvik":{"ringtones_list":[]}})",
       [](auto& h, auto c) {
         h.fetchChartsForCountry(Value("DE"), {0, 5}, c);
       },
       "charts", std::nullopt},
      {"missing root", R"({"other":1})",
       [](auto& h, auto c) {
         h.fetchGenresWithRange({0, 5}, c);
       },
       "external-genres-list", std::nullopt},
      {"one ringtone", R"({"zorvik":{"ringtone":{"id":1}}})",
       [](auto& h, auto c) { h.getRingtoneByID(Value(1), Value(), Value(), c); }, "get-ringtone",
       a},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on("GET", "/api/v2/" + c.action, Reply::json(c.body));
    Answer answer;
    c.call(*helper_, recordInto(answer));
    ASSERT_TRUE(waitFor([&] { return answer.called; }));
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(answer.value, c.expected);
  }

  struct StatusCase {
    std::string body;
    bool ok;
  };
  // Only the text "ok" counts as success; the number 1 does not.
  for (auto& c : {StatusCase{R"({"zorvik":{"status":"ok"}})", true},
                  StatusCase{R"({"zorvik":{"status":"failed"}})", false},
                  StatusCase{R"({"zorvik":{"status":1}})", false}}) {
    server_.on("GET", "/api/v2/user-add-ringtone", Reply::json(c.body));
    // Starts as the opposite of the expected result, so a completion that passed on nothing could
    // not pass by chance.
    bool called = false, ok = !c.ok;
    helper_->userAddRingtoneByID(Value(1), {}, [&](bool status, auto&) {
      called = true;
      ok = status;
    });
    ASSERT_TRUE(waitFor([&] { return called; }));
    EXPECT_EQ(ok, c.ok) << c.body;
  }
}

// A refused server must stop the upload after the lookup, before the file or the user's token
// leaves the device.
TEST_F(ZVNetworkingHelperTest, UploadGoesOnlyToAnAcceptedServerOnce) {
  const std::string audio = zvtest::writeFile(platform::Sandbox::documents() + "/A - T.m4r", "m4r");
  ZVRingtoneFields item;
  item.pathToLocalAudio = audio;
  item.ringtoneLength = 12.5;
  const ZVUserFields user{"a@b.c", "tok"};
  const std::string self = "127.0.0.1:" + std::to_string(server_.port());

  struct Case {
    std::string named;
    bool accepted;
  };
  // The second name would turn the path appended to it into a query. The accepted case stands last
  // because the checks after the loop read its request and reuse its helper.
  const Case cases[] = {{"evil.example", false}, {"127.0.0.1:1/x?", false}, {self, true}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.named);
    // A new helper has no remembered upload server, so each case asks for one again.
    helper_ = std::make_shared<ZVNetworkingHelper>();
    server_.clearRequests();
    server_.on("GET", "/api/v2/get-upload-server",
               Reply::json(R"({"zorvik":{"server":")" + c.named + "\"}}"));
    server_.on("POST", "/api/v2/upload-ringtone",
               Reply::json(R"({"zorvik":{"ringtone":{"id":9}}})"));
    Answer answer;
    helper_->uploadRingtoneWithZVUser(user, item, recordInto(answer));
    ASSERT_TRUE(waitFor([&] { return answer.called; }));
    EXPECT_EQ(!answer.error, c.accepted);
    // Two requests are the lookup and the upload; one is the lookup alone.
    EXPECT_EQ(server_.requestCount(), c.accepted ? 2u : 1u);
  }

  auto upload = server_.lastRequest();
  auto fields = zvapitest::fieldsOf(upload);
  EXPECT_EQ(fields["item"], "m4r");
  EXPECT_EQ(fields["item_checksum"], platform::Digest::md5Hex("m4r"));
  // Numbers go out with two decimals: 12.5 becomes "12.50", and "length", for which the item sets
  // nothing, becomes "0.00".
  EXPECT_EQ(fields["ringtone_length"], "12.50");
  EXPECT_EQ(fields["length"], "0.00");
  EXPECT_EQ(fields["action"], "upload-ringtone");
  EXPECT_EQ(fields["signature"], serverSignature(fields, "upload-ringtone"));
  // The API key stays out of the upload's address, unlike in a signed GET, where it is part of the
  // query.
  EXPECT_EQ(upload.target.find(zvapitest::kClientID), std::string::npos);

  // The server is remembered: a second upload skips the lookup.
  server_.clearRequests();
  Answer again;
  helper_->uploadRingtoneWithZVUser(user, item, recordInto(again));
  ASSERT_TRUE(waitFor([&] { return again.called; }));
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(again.value, Value::map({{"id", 9}}));

  // A server on the allow-list is accepted too.
  environment_.setBundle(platform::Bundle::withInfo(
      Value::map({{"ZorvikServiceKeys",
                   Value::map({{"UploadServerAllowList", Value::list({"Upload.Vesk.Viz"})}})}})));
  // Host names match whatever their case, and the scheme and path of the result come from the
  // helper's base URL.
  EXPECT_EQ(
      ZVNetworkingHelper("https://zorvik.vesk.viz/api/v2/").acceptedUploadServer("upload.vesk.viz"),
      "https://upload.vesk.viz/api/v2/");
}

TEST_F(ZVNetworkingHelperTest, UploadWithoutItsFileFailsWithTheLegacyError) {
  // The server names itself, so the host is accepted and the missing file is the only reason left
  // to fail.
  server_.on(
      "GET", "/api/v2/get-upload-server",
      Reply::json(R"({"zorvik":{"server":"127.0.0.1:)" + std::to_string(server_.port()) + "\"}}"));
  ZVRingtoneFields item;
  item.pathToLocalAudio = platform::Sandbox::documents() + "/missing.m4r";
  Answer answer;
  helper_->uploadRingtoneWithZVUser({}, item, recordInto(answer));
  ASSERT_TRUE(waitFor([&] { return answer.called; }));
  ASSERT_TRUE(answer.error);
  // Literals instead of the class's constants, so that changing a constant fails here.
  EXPECT_EQ(answer.error->domain, "Zorvik Error");
  EXPECT_EQ(answer.error->code, -42);
  // The lookup comes before the file is checked, hence one request and no upload.
  EXPECT_EQ(server_.requestCount(), 1u);
}

}  // namespace
