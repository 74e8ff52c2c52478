#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Result.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

class MailComposeViewController;

// How a composition ended; the numbers are the platform's.
enum class MailComposeResult { Cancelled = 0, Saved = 1, Sent = 2, Failed = 3 };

class MailComposeViewControllerDelegate {
 public:
  virtual ~MailComposeViewControllerDelegate() = default;
  virtual void mailComposeControllerDidFinishWithResult(MailComposeViewController& controller,
                                                        MailComposeResult result,
                                                        const OptionalError& error) = 0;
};

// The mail composer. There is no mail account on this machine: "sending" writes the composed
// message as an RFC 5322 file ("<uuid>.eml") into the app's tmp folder under "Mail", so the
// message can be followed and checked, and reports Sent to the delegate. send() and cancel()
// stand for the user's taps. Header values lose their line breaks and other control characters
// (a subject or recipient can never add a header); non-ASCII subjects are encoded words, the body
// is quoted-printable UTF-8. Main thread only.
class MailComposeViewController : public ViewController {
 public:
  struct Attachment {
    Data data;
    std::string mimeType;
    std::string fileName;
  };

  // Whether a mail account is set up (yes unless the host or a test says otherwise).
  static bool canSendMail();
  static void setCanSendMail(bool can);
  // A composer, or null when no mail account is set up (as the platform gives none then).
  static std::shared_ptr<MailComposeViewController> make();

  MailComposeViewController() = default;

  void setMailComposeDelegate(std::weak_ptr<MailComposeViewControllerDelegate> d) {
    delegate_ = std::move(d);
  }
  void setToRecipients(std::vector<std::string> r) { to_ = std::move(r); }
  void setCcRecipients(std::vector<std::string> r) { cc_ = std::move(r); }
  void setBccRecipients(std::vector<std::string> r) { bcc_ = std::move(r); }
  void setSubject(std::string subject) { subject_ = std::move(subject); }
  void setMessageBody(std::string body, bool isHTML) {
    body_ = std::move(body);
    isHTML_ = isHTML;
  }
  void addAttachmentData(Data data, std::string mimeType, std::string fileName);

  const std::vector<std::string>& toRecipients() const { return to_; }
  const std::vector<std::string>& ccRecipients() const { return cc_; }
  const std::vector<std::string>& bccRecipients() const { return bcc_; }
  const std::string& subject() const { return subject_; }
  const std::string& messageBody() const { return body_; }
  bool isHTML() const { return isHTML_; }
  const std::vector<Attachment>& attachments() const { return attachments_; }

  // The message as it is written on send.
  std::string composedMessage() const;
  // The folder sent messages go to (tmp/Mail under the app home).
  static std::string outboxFolder();

  // The user taps Send: writes the message, tells the delegate Sent (Failed with the error when
  // it could not be written) and answers the file's path or that error.
  Result<std::string> send();
  // The user taps Cancel: the delegate hears Cancelled.
  void cancel();
  // The file the last send wrote, if any.
  const std::optional<std::string>& sentMessagePath() const { return sentPath_; }

  void viewDidLoad() override;

 private:
  void finish(MailComposeResult result, const OptionalError& error);

  std::weak_ptr<MailComposeViewControllerDelegate> delegate_;
  std::vector<std::string> to_, cc_, bcc_;
  std::string subject_;
  std::string body_;
  bool isHTML_ = false;
  std::vector<Attachment> attachments_;
  std::optional<std::string> sentPath_;
};

}  // namespace platform::ui
