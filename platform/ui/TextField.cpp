/*
 * Keeps a line of UTF-8 text and runs its editing session. Gaining or losing first responder
 * status first asks the delegate, then changes the state, and then informs the delegate, the
 * control's targets and the notification center, in that order. Typing and deleting both go
 * through replace, which asks the delegate before touching the text, while setText bypasses all of
 * this. Offsets are in bytes, so deletion and the bullets for secure entry have to find character
 * boundaries themselves.
 */
#include "platform/ui/TextField.h"

#include "platform/foundation/NotificationCenter.h"

namespace platform::ui {

namespace {
// Byte offset of the start of the last UTF-8 character.
std::size_t lastCharacterStart(const std::string& s) {
  // Guards the subtraction below, which would wrap around for an empty string.
  if (s.empty()) return 0;
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  // For "aé", three bytes long, the scan steps back from the continuation byte at 2 and returns 1.
  return i;
}
std::size_t characterCount(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    // Continuation bytes have the form 10xxxxxx; counting the others counts code points, so "aé"
    // gives 2.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}
}  // namespace

TextField::TextField() : TextField(Rect()) {}

void TextField::post(const char* name) {
  // shared_from_this needs the field to be owned by a shared_ptr, so a field on the stack cannot
  // post.
  NotificationCenter::defaultCenter().post(name,
                                           std::static_pointer_cast<TextField>(shared_from_this()));
}

TextField::TextField(const Rect& frame) : Control(frame) { setOpaque(false); }

void TextField::setText(std::string text) {
  text_ = std::move(text);
  setNeedsDisplay();
}

void TextField::setLeftView(ViewPtr v) {
  if (leftView_) leftView_->removeFromSuperview();
  leftView_ = std::move(v);
  if (leftView_) addSubview(leftView_);
}

bool TextField::becomeFirstResponder() {
  if (isFirstResponder()) return true;
  // Locked once, so the delegate stays alive from the question to the did-begin call.
  auto d = delegate_.lock();
  if (!isEnabled() || (d && !d->textFieldShouldBeginEditing(*this))) return false;
  if (!View::becomeFirstResponder()) return false;
  // Cleared before anyone is told, so listeners to the begin events already see the empty text.
  if (clearsOnBegin_) text_.clear();
  if (d) d->textFieldDidBeginEditing(*this);
  sendActionsForControlEvents(kControlEventEditingDidBegin);
  post(kTextFieldTextDidBeginEditingNotification);
  return true;
}

bool TextField::resignFirstResponder() {
  if (!isFirstResponder()) return true;
  auto d = delegate_.lock();
  if (d && !d->textFieldShouldEndEditing(*this)) return false;
  View::resignFirstResponder();
  if (d) d->textFieldDidEndEditing(*this);
  sendActionsForControlEvents(kControlEventEditingDidEnd);
  post(kTextFieldTextDidEndEditingNotification);
  return true;
}

bool TextField::replace(std::size_t location, std::size_t length, const std::string& replacement) {
  if (!isFirstResponder() || location > text_.size()) return false;
  // The check on location above keeps this subtraction from wrapping. At location 3 of a 5-byte
  // text, a length of 10 becomes 2.
  length = std::min(length, text_.size() - location);
  if (auto d = delegate_.lock();
      d && !d->shouldChangeCharactersInRange(*this, location, length, replacement)) {
    return false;
  }
  text_.replace(location, length, replacement);
  setNeedsDisplay();
  sendActionsForControlEvents(kControlEventEditingChanged);
  post(kTextFieldTextDidChangeNotification);
  return true;
}

bool TextField::insertText(const std::string& text) { return replace(text_.size(), 0, text); }

bool TextField::deleteBackward() {
  if (text_.empty()) return false;
  std::size_t start = lastCharacterStart(text_);
  // Removes the whole last character, since cutting a single byte could leave invalid UTF-8.
  return replace(start, text_.size() - start, "");
}

bool TextField::clear() {
  if (auto d = delegate_.lock(); d && !d->textFieldShouldClear(*this)) return false;
  text_.clear();
  setNeedsDisplay();
  sendActionsForControlEvents(kControlEventEditingChanged);
  post(kTextFieldTextDidChangeNotification);
  return true;
}

bool TextField::pressReturn() {
  if (!isFirstResponder()) return false;
  auto d = delegate_.lock();
  // Without a delegate, return is accepted. This method does not resign first responder status
  // itself.
  bool ok = !d || d->textFieldShouldReturn(*this);
  if (ok) sendActionsForControlEvents(kControlEventEditingDidEndOnExit);
  return ok;
}

std::string TextField::displayText() const {
  if (!secure_) return text_;
  std::string bullets;
  for (std::size_t i = 0, n = characterCount(text_); i < n; ++i) bullets += "\u2022";
  return bullets;
}

void TextField::drawRect(graphics::Context& ctx, const Rect&) {
  graphics::TextStyle style;
  style.font = font_;
  style.alignment = alignment_;
  style.lineBreakMode = LineBreakMode::Clip;
  std::string shown = displayText();
  // Tests the displayed text, so the placeholder appears only while there is nothing to show, in
  // secure entry too.
  if (shown.empty()) {
    shown = placeholder_;
    style.color = Color::withWhite(0.7);
  } else {
    style.color = textColor_;
  }
  if (shown.empty()) return;
  Rect b = bounds();
  double left = leftView_ ? leftView_->frame().maxX() : 0;
  double h = graphics::measureText(shown, style).height;
  // The text starts after the left view and is centred vertically by its measured height.
  ctx.drawText(shown, Rect(b.x() + left, b.midY() - h / 2, b.width() - left, h), style);
}

void TextField::touchesEnded(const std::vector<Touch>& touches) {
  Control::touchesEnded(touches);
  becomeFirstResponder();
}

}  // namespace platform::ui
