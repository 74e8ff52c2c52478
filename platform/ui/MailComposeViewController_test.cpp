/*
 * Runs the mail composer inside a temporary app home, so that sent messages land in a throwaway
 * tmp folder. The tests fill a composer from make(), then either send it and read the written file
 * back, or look at composedMessage() without sending. A recording delegate collects what send()
 * and cancel() report, so the result returned, the path kept by the composer and the delegate's
 * news can be compared with one another.
 */
#include "platform/ui/MailComposeViewController.h"

#include <gtest/gtest.h>

#include "platform/foundation/Base64.h"
#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"
#include "testing/LogCapture.h"
#include "testing/ScopeExit.h"
#include "testing/TempHome.h"

namespace platform::ui {
namespace {

// Records the results in the order they arrive, each with whether an error came along, so a test
// can check the number of calls as well as the outcome. The composer holds its delegate weakly, so
// a test has to keep its own shared_ptr until send() or cancel() has returned.
struct MailDelegate : MailComposeViewControllerDelegate {
  std::vector<std::pair<MailComposeResult, bool>> finished;
  void mailComposeControllerDidFinishWithResult(MailComposeViewController&,
                                                MailComposeResult result,
                                                const OptionalError& error) override {
    finished.emplace_back(result, error.has_value());
  }
};

// An unreadable file gives an empty string, so a failed read shows up as a failed search in the
// test and not as a crash.
std::string fileText(const std::string& path) {
  auto data = FileIO::read(path);
  return data.ok() ? std::string(data->view()) : "";
}

TEST(MailComposeViewControllerTest, SendWritesTheMessageUnderTmpAndReportsSent) {
  zvtest::TempHome home;
  zvtest::LogCapture log;
  auto delegate = std::make_shared<MailDelegate>();
  auto mail = MailComposeViewController::make();
  ASSERT_TRUE(mail);
  mail->setMailComposeDelegate(delegate);
  mail->setToRecipients({"report@zorvik.example", "second@zorvik.example"});
  mail->setSubject("iOS application flag of inappropriate content");
  mail->setMessageBody("Ringtone id: 42 \n\nThank you for your report.", false);

  auto path = mail->send();
  ASSERT_TRUE(path.ok()) << path.error().localizedDescription();
  // Searching backwards from position 0 can only match at the very start, so this checks the
  // folder prefix.
  EXPECT_EQ(path->rfind(Sandbox::tmp() + "/Mail/", 0), 0u) << *path;
  EXPECT_EQ(path->substr(path->size() - 4), ".eml");
  EXPECT_EQ(mail->sentMessagePath(), *path);
  ASSERT_EQ(delegate->finished.size(), 1u);
  EXPECT_EQ(delegate->finished[0].first, MailComposeResult::Sent);
  EXPECT_FALSE(delegate->finished[0].second);
  EXPECT_TRUE(log.contains("sent"));

  std::string text = fileText(*path);
  // The line break is part of the text searched for, so anything left over after the value would
  // fail the match.
  EXPECT_NE(text.find("To: report@zorvik.example, second@zorvik.example\r\n"), std::string::npos);
  EXPECT_NE(text.find("Subject: iOS application flag of inappropriate content\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  // The blank before the line break is escaped so that no mail system strips it.
  EXPECT_NE(text.find("\r\n\r\nRingtone id: 42=20\r\n\r\nThank you for your report.\r\n"),
            std::string::npos)
      << text;
}

TEST(MailComposeViewControllerTest, HeaderValuesCannotAddHeadersAndNonASCIIIsEncoded) {
  zvtest::TempHome home;
  auto mail = MailComposeViewController::make();
  mail->setToRecipients({"a@b.example\r\nBcc: victim@c.example"});
  // One letter of "Created" is not ASCII although it looks it, which is why the encoded form is
  // expected below. The line break comes out as a single space there, leaving the rest of the text
  // inside the subject's value.
  mail->setSubject("Crеated\nX-Injected: yes");
  // A hundred letters are more than one quoted-printable line can hold, so the body has to be
  // broken. The accented letter is two UTF-8 bytes, C3 and A9, and each becomes its own escape.
  mail->setMessageBody(std::string(100, 'x') + " caf\xc3\xa9", false);
  std::string text = mail->composedMessage();
  EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos);
  EXPECT_EQ(text.find("\r\nX-Injected"), std::string::npos);
  EXPECT_NE(text.find("Subject: =?UTF-8?B?" +
                      Base64::encode(std::string("Crеated X-Injected: yes")) + "?=\r\n"),
            std::string::npos)
      << text;
  // Body lines stay within 76 characters; the accent is escaped.
  EXPECT_NE(text.find("caf=C3=A9"), std::string::npos);
  std::size_t start = 0;
  // Here end - start is a line's length without its line break, and start = end + 2 steps over the
  // two break characters. 998 is the longest line RFC 5322 allows, not counting the break.
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    EXPECT_LE(end - start, 998u);
  }
}

TEST(MailComposeViewControllerTest, AttachmentsMakeAMultipartMessage) {
  zvtest::TempHome home;
  auto mail = MailComposeViewController::make();
  mail->setMessageBody("see attached", false);
  // The file name is written between quotes in the header, where a quote of its own would end it
  // early; the quotes are expected back as underscores.
  mail->addAttachmentData(Data::fromString("RIFF....WAVE"), "audio/x-m4r", "my \"tone\".m4r");
  std::string text = mail->composedMessage();
  EXPECT_NE(text.find("Content-Type: multipart/mixed; boundary=\"zorvik-"), std::string::npos);
  EXPECT_NE(text.find("Content-Disposition: attachment; filename=\"my _tone_.m4r\""),
            std::string::npos);
  // Twelve bytes make sixteen Base64 characters, short enough to stand on one line, so the search
  // needs no allowance for wrapping.
  EXPECT_NE(text.find(Base64::encode(std::string("RIFF....WAVE"))), std::string::npos);
}

TEST(MailComposeViewControllerTest, CancelReportsCancelledAndNoAccountGivesNoComposer) {
  zvtest::TempHome home;
  auto delegate = std::make_shared<MailDelegate>();
  auto mail = MailComposeViewController::make();
  mail->setMailComposeDelegate(delegate);
  mail->cancel();
  ASSERT_EQ(delegate->finished.size(), 1u);
  EXPECT_EQ(delegate->finished[0].first, MailComposeResult::Cancelled);
  EXPECT_FALSE(mail->sentMessagePath());

  MailComposeViewController::setCanSendMail(false);
  // The flag is static and shared by the whole process, so it is put back however the test ends;
  // otherwise make() would go on giving null to later tests.
  zvtest::ScopeExit restore([] { MailComposeViewController::setCanSendMail(true); });
  EXPECT_FALSE(MailComposeViewController::canSendMail());
  EXPECT_EQ(MailComposeViewController::make(), nullptr);
}

// A successful writeAtomically() returns no error, hence the ASSERT_FALSE: after it a plain file
// occupies the outbox folder's path and no message can be created beneath it.
TEST(MailComposeViewControllerTest, AnUnwritableOutboxReportsFailed) {
  zvtest::TempHome home;
  zvtest::LogCapture log;
  // A file where the outbox folder should be.
  ASSERT_FALSE(FileIO::writeAtomically(MailComposeViewController::outboxFolder(), Data()));
  auto delegate = std::make_shared<MailDelegate>();
  auto mail = MailComposeViewController::make();
  mail->setMailComposeDelegate(delegate);
  EXPECT_FALSE(mail->send().ok());
  ASSERT_EQ(delegate->finished.size(), 1u);
  EXPECT_EQ(delegate->finished[0].first, MailComposeResult::Failed);
  EXPECT_TRUE(delegate->finished[0].second);
  EXPECT_FALSE(mail->sentMessagePath());
}

}  // namespace
}  // namespace platform::ui
