#pragma once

#include <memory>
#include <string>

#include "platform/ui/Control.h"
#include "platform/ui/Label.h"

namespace platform::ui {

class TextField;

// Posted on the default notification center with the text field as object.
inline constexpr const char* kTextFieldTextDidBeginEditingNotification =
    "UITextFieldTextDidBeginEditingNotification";
inline constexpr const char* kTextFieldTextDidChangeNotification =
    "UITextFieldTextDidChangeNotification";
inline constexpr const char* kTextFieldTextDidEndEditingNotification =
    "UITextFieldTextDidEndEditingNotification";

class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  virtual bool textFieldShouldBeginEditing(TextField&) { return true; }
  virtual void textFieldDidBeginEditing(TextField&) {}
  virtual bool textFieldShouldEndEditing(TextField&) { return true; }
  virtual void textFieldDidEndEditing(TextField&) {}
  // Replacing `length` bytes at `location` of the text with `replacement` (UTF-8 offsets).
  virtual bool shouldChangeCharactersInRange(TextField&, std::size_t location, std::size_t length,
                                             const std::string& replacement) {
    return true;
  }
  virtual bool textFieldShouldClear(TextField&) { return true; }
  virtual bool textFieldShouldReturn(TextField&) { return true; }
};

// One line of editable text. Typing goes through the delegate's shouldChange question; the
// EditingChanged event and the did-change notification follow each accepted change. Secure entry
// draws bullets.
class TextField : public Control {
 public:
  enum class KeyboardType {
    Default,
    ASCIICapable,
    NumbersAndPunctuation,
    URL,
    NumberPad,
    PhonePad,
    NamePhonePad,
    EmailAddress,
    DecimalPad
  };
  enum class ReturnKeyType { Default, Go, Google, Join, Next, Route, Search, Send, Yahoo, Done };
  enum class ViewMode { Never, WhileEditing, UnlessEditing, Always };

  TextField();
  explicit TextField(const Rect& frame);

  const std::string& text() const { return text_; }
  // Setting the text in code sends no event, as on the platform.
  void setText(std::string text);
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string p) { placeholder_ = std::move(p), setNeedsDisplay(); }
  const Font& font() const { return font_; }
  void setFont(Font f) { font_ = std::move(f), setNeedsDisplay(); }
  Color textColor() const { return textColor_; }
  void setTextColor(Color c) { textColor_ = c, setNeedsDisplay(); }
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment a) { alignment_ = a, setNeedsDisplay(); }
  bool isSecureTextEntry() const { return secure_; }
  void setSecureTextEntry(bool s) { secure_ = s, setNeedsDisplay(); }
  KeyboardType keyboardType() const { return keyboard_; }
  void setKeyboardType(KeyboardType k) { keyboard_ = k; }
  ReturnKeyType returnKeyType() const { return returnKey_; }
  void setReturnKeyType(ReturnKeyType r) { returnKey_ = r; }
  ViewMode clearButtonMode() const { return clearMode_; }
  void setClearButtonMode(ViewMode m) { clearMode_ = m; }
  bool clearsOnBeginEditing() const { return clearsOnBegin_; }
  void setClearsOnBeginEditing(bool c) { clearsOnBegin_ = c; }
  bool autocorrection() const { return autocorrection_; }
  void setAutocorrection(bool a) { autocorrection_ = a; }
  ViewPtr leftView() const { return leftView_; }
  void setLeftView(ViewPtr v);
  void setDelegate(std::weak_ptr<TextFieldDelegate> d) { delegate_ = std::move(d); }
  // A view shown above the keyboard while editing.
  ViewPtr inputAccessoryView() const { return inputAccessoryView_; }
  void setInputAccessoryView(ViewPtr v) { inputAccessoryView_ = std::move(v); }
  bool isEditing() const { return isFirstResponder(); }

  bool canBecomeFirstResponder() const override { return isEnabled(); }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;

  // Keyboard input while editing: inserts at the end, deletes the last character, clears, or
  // presses return. Each answers whether the change was made.
  bool insertText(const std::string& text);
  bool deleteBackward();
  bool clear();
  bool pressReturn();

  // The text as drawn (bullets for secure entry).
  std::string displayText() const;
  void drawRect(graphics::Context& ctx, const Rect& rect) override;
  void touchesEnded(const std::vector<Touch>& touches) override;

 private:
  bool replace(std::size_t location, std::size_t length, const std::string& replacement);
  void post(const char* name);

  std::string text_;
  std::string placeholder_;
  Font font_ = Font::systemFont(17);
  Color textColor_ = Color::blackColor();
  TextAlignment alignment_ = TextAlignment::Natural;
  bool secure_ = false;
  KeyboardType keyboard_ = KeyboardType::Default;
  ReturnKeyType returnKey_ = ReturnKeyType::Default;
  ViewMode clearMode_ = ViewMode::Never;
  bool clearsOnBegin_ = false;
  bool autocorrection_ = true;
  ViewPtr leftView_;
  ViewPtr inputAccessoryView_;
  std::weak_ptr<TextFieldDelegate> delegate_;
};

}  // namespace platform::ui
