/*
 * Builds a mail message as MIME text from the composer's fields and writes it as an .eml file into
 * an outbox folder under the sandbox's temporary folder. The helpers each encode one part (header
 * values, body, attachments, date), and composedMessage joins them. Both send and cancel report
 * through finish to a weakly held delegate; here a result of Sent means that the file was written.
 * The view shows the recipients, subject and body in labels filled once, when it loads.
 */
#include "platform/ui/MailComposeViewController.h"

#include <atomic>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UUID.h"
#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"
#include "platform/ui/Label.h"

namespace platform::ui {
namespace {

// One switch for the whole process, atomic so that it can be read and set from different threads.
// While it is off, make returns null.
std::atomic<bool> gCanSendMail{true};

constexpr const char* kCRLF = "\r\n";

// A header value on one line: control characters (CR and LF above all) become blanks.
std::string headerText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The bytes are taken as unsigned: where char is signed, UTF-8 bytes from 0x80 up would be
  // negative, compare below 0x20 and turn into blanks.
  for (unsigned char c : text) out += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
  return out;
}

bool isASCII(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// ASCII text stands as it is; anything else becomes one base64 encoded word.
std::string encodedHeaderText(std::string_view text) {
  auto line = headerText(text);
  if (isASCII(line)) return line;
  // The subject "é" (bytes C3 A9) becomes =?UTF-8?B?w6k=?=.
  return "=?UTF-8?B?" + Base64::encode(line) + "?=";
}

std::string addressList(const std::vector<std::string>& addresses) {
  std::string out;
  for (const auto& a : addresses) {
    if (!out.empty()) out += ", ";
    out += headerText(a);
  }
  return out;
}

// Quoted-printable with CRLF line ends and soft breaks before 76 characters.
std::string quotedPrintable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t lineLength = 0;
  auto put = [&](std::string_view piece) {
    // Stopping at 75 leaves room for the "=" of a soft break as the 76th character. Pieces arrive
    // whole, so an escape is never split: at length 73 a three-character escape moves to the next
    // line.
    if (lineLength + piece.size() > 75) {
      out += "=";
      out += kCRLF;
      lineLength = 0;
    }
    out += piece;
    lineLength += piece.size();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += kCRLF;
      lineLength = 0;
      continue;
    }
    // A blank or tab that ends a line is escaped (a blank as =20), since trailing white space may
    // be stripped on the way.
    bool atLineEnd = i + 1 == text.size() || text[i + 1] == '\n';
    bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !atLineEnd);
    if (literal) {
      char ch = static_cast<char>(c);
      put(std::string_view(&ch, 1));
    } else {
      // The high and low four bits pick the digits: "=" itself, 0x3D, becomes =3D.
      char escaped[3] = {'=', kHex[c >> 4], kHex[c & 15]};
      put(std::string_view(escaped, 3));
    }
  }
  return out;
}

std::string base64Lines(const Data& data) {
  auto encoded = Base64::encode(data);
  std::string out;
  // 100 bytes encode to 136 characters, which make one line of 76 and one of 60.
  for (std::size_t i = 0; i < encoded.size(); i += 76) {
    out += encoded.substr(i, 76);
    out += kCRLF;
  }
  return out;
}

std::string messageDate() {
  DateFormatter formatter;
  // The fixed locale keeps day and month names in English whatever the user's settings, and GMT
  // makes the literal +0000 in the format true.
  formatter.setLocale(Locale("en_US_POSIX"));
  formatter.setTimeZone(TimeZone::gmt());
  formatter.setDateFormat("EEE, dd MMM yyyy HH:mm:ss '+0000'");
  return formatter.stringFromDate(Clock::current()->now());
}

std::string textPart(const std::string& body, bool isHTML) {
  std::string out = std::string("Content-Type: ") + (isHTML ? "text/html" : "text/plain") +
                    "; charset=utf-8" + kCRLF + "Content-Transfer-Encoding: quoted-printable" +
                    kCRLF + kCRLF + quotedPrintable(body);
  return out + kCRLF;
}

}  // namespace

bool MailComposeViewController::canSendMail() { return gCanSendMail.load(); }

void MailComposeViewController::setCanSendMail(bool can) { gCanSendMail.store(can); }

std::shared_ptr<MailComposeViewController> MailComposeViewController::make() {
  if (!canSendMail()) return nullptr;
  return std::make_shared<MailComposeViewController>();
}

void MailComposeViewController::addAttachmentData(Data data, std::string mimeType,
                                                  std::string fileName) {
  attachments_.push_back({std::move(data), std::move(mimeType), std::move(fileName)});
}

std::string MailComposeViewController::composedMessage() const {
  std::string out;
  auto header = [&](const char* name, const std::string& value) {
    // Empty values write no header at all, so a message without copies has no Cc line.
    if (!value.empty()) out += std::string(name) + ": " + value + kCRLF;
  };
  header("Date", messageDate());
  header("To", addressList(to_));
  header("Cc", addressList(cc_));
  header("Bcc", addressList(bcc_));
  header("Subject", encodedHeaderText(subject_));
  header("Message-ID", "<" + UUID().UUIDString() + "@zorvik.local>");
  header("MIME-Version", "1.0");
  // textPart starts with its own content headers, so it continues the header block directly; no
  // blank line may come between them.
  if (attachments_.empty()) return out + textPart(body_, isHTML_);

  // A fresh UUID makes it practically impossible for a line of the content to match the boundary.
  std::string boundary = "zorvik-" + UUID().UUIDString();
  out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"" + kCRLF + kCRLF;
  out += "--" + boundary + kCRLF + textPart(body_, isHTML_);
  for (const auto& a : attachments_) {
    std::string name = headerText(a.fileName);
    for (auto& c : name) {
      // A quote would end the quoted file name early and a backslash would escape the next
      // character, so a"b.txt is written as a_b.txt.
      if (c == '"' || c == '\\') c = '_';
    }
    out += "--" + boundary + kCRLF;
    out += "Content-Type: " + headerText(a.mimeType) + kCRLF;
    out += "Content-Disposition: attachment; filename=\"" + name + "\"" + kCRLF;
    out += std::string("Content-Transfer-Encoding: base64") + kCRLF + kCRLF;
    out += base64Lines(a.data);
  }
  // The two dashes after the boundary mark the end of the last part.
  return out + "--" + boundary + "--" + kCRLF;
}

std::string MailComposeViewController::outboxFolder() { return Sandbox::tmp() + "/Mail"; }

Result<std::string> MailComposeViewController::send() {
  // The delegate may drop its last reference to this controller while it hears the result; this
  // one keeps it alive until the method returns. The controller must therefore be owned by a
  // shared pointer, as make provides.
  auto keep = shared_from_this();
  std::string folder = outboxFolder();
  std::string path = folder + "/" + UUID().UUIDString() + ".eml";
  OptionalError error = Sandbox::makeFolder(folder);
  // Tried only when the folder is there, so error holds the first failure, which goes to the log,
  // the delegate and the caller alike. Mode 0600 lets only the owner read or write the message.
  if (!error) error = FileIO::writeAtomically(path, Data::fromString(composedMessage()), 0600);
  if (error) {
    Log::error("mail composer: the message could not be written: " + error->localizedDescription());
    finish(MailComposeResult::Failed, error);
    return *error;
  }
  // Set before finish, so the path is already stored when the delegate is called.
  sentPath_ = path;
  Log::info("mail composer: sent " + path);
  finish(MailComposeResult::Sent, std::nullopt);
  return path;
}

void MailComposeViewController::cancel() {
  auto keep = shared_from_this();
  finish(MailComposeResult::Cancelled, std::nullopt);
}

void MailComposeViewController::finish(MailComposeResult result, const OptionalError& error) {
  // If the delegate is gone the result is dropped quietly; send still returns its path or error.
  if (auto delegate = delegate_.lock()) {
    delegate->mailComposeControllerDidFinishWithResult(*this, result, error);
  }
}

void MailComposeViewController::viewDidLoad() {
  auto root = view();
  root->setBackgroundColor(Color::whiteColor());
  // A view that has no width yet is laid out as if 320 wide, giving labels of 296.
  double width = root->bounds().size.width > 0 ? root->bounds().size.width : 320;
  double y = 20;
  auto line = [&](std::string text, double height, int lines) {
    auto label = std::make_shared<Label>(Rect(12, y, width - 24, height));
    label->setText(std::move(text));
    label->setNumberOfLines(lines);
    root->addSubview(label);
    // y is captured by reference, so each call places its label below the last: tops at 20, 48 and
    // 76.
    y += height + 4;
  };
  line("To: " + addressList(to_), 24, 1);
  line("Subject: " + headerText(subject_), 24, 1);
  line(body_, 200, 0);
}

}  // namespace platform::ui
