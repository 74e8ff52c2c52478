/*
 * Builds the whole screen in code from one choice, the document given to the constructor, which
 * selects the title and the text; the layout is the same for both. loadView() takes its sizes from
 * the main screen's bounds, measures the text, makes the scrolling area fit it and hands over the
 * finished tree. The close button leads to close(), which dismisses the screen and reports to the
 * delegate from the completion.
 */
#include "app/widgets/ZVTermsAndPrivacyViewController.h"

#include "app/widgets/WidgetStyle.h"
#include "platform/ui/Screen.h"

using platform::ui::Color;
using platform::ui::Font;
using platform::ui::Rect;

namespace {

// In points. The scroll view starts where the bar ends, so the bar's frame and the scroll view's
// origin and height all depend on this value.
constexpr double kBarHeight = 64;

// Adjacent literals join into one string, so a piece that breaks off inside a sentence must end
// with its own space. The double line breaks separate the sections.
constexpr const char* kTermsText =
    "Welcome to Zorvik. By using the app you agree to these terms.\n\n"
    "1. The service. Zorvik lets you find, preview and download ringtones, wallpapers and video "
    "tones, and make ringtones out of songs in your own music library.\n\n"
    "2. Your content. You may only cut ringtones out of songs you have the right to use. "
    "Ringtones you make stay on your device and in your list; you remain responsible for them.\n\n"
    "3. Catalogue content. Ringtones, wallpapers and video tones of the catalogue are for your "
    "personal use on your own devices.\n\n"
    "4. Accounts. Keep your sign-in details to yourself. We may close accounts that abuse the "
    "service.\n\n"
    "5. Changes. We may change the service and these terms; the app shows the current terms.";

constexpr const char* kPrivacyText =
    "Your privacy matters to us. This policy says what the app keeps and why.\n\n"
    "What we collect: an identifier of your device to sign it in, the e-mail address you sign up "
    "with, the ringtones in your list, and anonymous usage statistics that help us improve the "
    "app.\n\n"
    "What we do not collect: the songs of your music library never leave your device; only the "
    "ringtones you make and choose to keep are stored in your list.\n\n"
    "Notifications: when you allow them, your device's push token is stored to send you news "
    "about new collections.\n\n"
    "Your choices: you can sign out, delete your ringtones, or turn notifications off in the "
    "system settings at any time.";

}  // namespace

ZVTermsAndPrivacyViewController::ZVTermsAndPrivacyViewController(Document document)
    : document_(document) {}

void ZVTermsAndPrivacyViewController::loadView() {
  Rect b = platform::ui::Screen::main().bounds();
  auto root = std::make_shared<platform::ui::View>(b);
  root->setBackgroundColor(Color::whiteColor());

  auto bar = std::make_shared<platform::ui::View>(Rect(0, 0, b.width(), kBarHeight));
  bar->setBackgroundColor(Color::rgba255(247, 247, 247));
  bar->setAutoresizingMask(platform::ui::kAutoresizingFlexibleWidth);
  root->addSubview(bar);
  // The line occupies the last half point inside the bar, y 63.5 to 64, so it takes nothing from
  // the scroll view below.
  auto rule = std::make_shared<platform::ui::View>(Rect(0, kBarHeight - 0.5, b.width(), 0.5));
  rule->setBackgroundColor(Color::withWhite(0.7));
  bar->addSubview(rule);

  // Equal margins of 70 points keep the title centred on the screen: at a width of 320 it spans 70
  // to 250. Starting at 20 with a height of 44, it ends exactly at the bar's lower edge.
  title_ = std::make_shared<platform::ui::Label>(Rect(70, 20, b.width() - 140, 44));
  title_->setText(document_ == Document::TermsOfUse ? "Terms of Service" : "Privacy Policy");
  title_->setFont(Font::named("HelveticaNeue-Medium", 17));
  title_->setTextAlignment(platform::ui::TextAlignment::Center);
  title_->setBackgroundColor(std::nullopt);
  bar->addSubview(title_);

  close_ = platform::ui::Button::make(platform::ui::Button::Type::Custom);
  close_->setFrame(Rect(b.width() - 74, 20, 66, 44));
  close_->setTitle(std::string("Close"));
  close_->setTitleColor(widget_style::accentColor());
  close_->titleLabel()->setFont(Font::named("HelveticaNeue-Regular", 17));
  close_->addTarget(
      this, [this](platform::ui::Control&) { close(); }, platform::ui::kControlEventTouchUpInside);
  bar->addSubview(close_);

  scroll_ = std::make_shared<platform::ui::ScrollView>(
      Rect(0, kBarHeight, b.width(), b.height() - kBarHeight));
  scroll_->setBackgroundColor(Color::whiteColor());
  scroll_->setAutoresizingMask(platform::ui::kAutoresizingFlexibleWidth |
                               platform::ui::kAutoresizingFlexibleHeight);
  // Index 0 puts the scroll view beneath the bar in the stacking order, although it is created
  // later.
  root->insertSubview(scroll_, 0);

  text_ = std::make_shared<platform::ui::Label>();
  text_->setText(document_ == Document::TermsOfUse ? kTermsText : kPrivacyText);
  text_->setFont(Font::named("HelveticaNeue-Light", 15));
  text_->setTextColor(widget_style::darkTextColor());
  text_->setNumberOfLines(0);
  text_->setLineBreakMode(platform::ui::LineBreakMode::WordWrap);
  text_->setBackgroundColor(std::nullopt);
  double width = b.width() - 32;
  // The text, font and wrapping have to be set before this call, because the measured height
  // depends on them. A 320-point screen leaves a text width of 288, 16 points free on each side.
  platform::ui::Size fit = text_->sizeThatFits({width, 0});
  text_->setFrame(Rect(16, 16, width, fit.height));
  scroll_->addSubview(text_);
  // The extra 32 points are the 16 above the text and 16 below it: a text 1000 points high gives a
  // content height of 1032. The content is as wide as the screen, so there is nothing to scroll
  // sideways.
  scroll_->setContentSize({b.width(), fit.height + 32});
  setView(root);
}

void ZVTermsAndPrivacyViewController::close() {
  // The completion gets its own copy of the weak pointer and does not touch `this`, so it works
  // even if the controller is gone when the dismissal ends. A delegate that has been destroyed by
  // then is skipped, and one set after this point is not told about this closing.
  std::weak_ptr<ZVTermsAndPrivacyViewControllerDelegate> delegate = delegate_;
  dismissViewController(true, [delegate] {
    if (auto d = delegate.lock()) d->termsAndPrivacyViewControllerDidDismised();
  });
}
