/*
 * Checks the localizer against a small strings table written to a temporary folder. One test calls
 * the lookup directly; the other builds a view tree, runs awakeFromNib() and reads the texts back
 * from the same objects. The fixture installs its bundle in the environment because awakeFromNib()
 * takes the main bundle and not one handed to it.
 */
#include "toolbox/TBXUILocalizer.h"

#include <gtest/gtest.h>

#include "platform/foundation/Environment.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Toolbar.h"
#include "testing/Fixtures.h"
#include "testing/TempHome.h"

namespace {

namespace ui = platform::ui;

// Supplies a bundle whose table has the keys save, saving, off, name and share. The key "missing"
// is left out on purpose by the tests that use it.
class TBXUILocalizerTest : public ::testing::Test {
 protected:
  TBXUILocalizerTest() {
    // The file is written before the bundle is created over the same folder, so the strings are in
    // place whenever the bundle reads them.
    zvtest::writeFile(home_.path() + "/Strings/en.lproj/Localizable.strings",
                      "\"save\" = \"Save\";\n\"saving\" = \"Saving\";\n\"off\" = \"Off\";\n"
                      "\"name\" = \"Your name\";\n\"share\" = \"Share\";\n");
    bundle_ = platform::Bundle::withInfo(
        platform::Value::map({{"CFBundleDevelopmentRegion", "en"}}), home_.path() + "/Strings");
    environment_.setBundle(bundle_);
  }

  // Members are destroyed in reverse order: the environment scope ends first, then the bundle
  // pointer is released, and the folder goes last.
  zvtest::TempHome home_;
  std::shared_ptr<platform::Bundle> bundle_;
  platform::EnvironmentScope environment_;
};

TEST_F(TBXUILocalizerTest, OnlyMarkedTextsWithAKeyAreReplaced) {
  TBXUILocalizer localizer(bundle_);
  struct Case {
    const char* text;
    std::optional<std::string> localized;
  };
  // One case for each way through the lookup: found, no marker, marker without a table entry, and
  // empty text.
  const Case cases[] = {
      {"^save", "Save"}, {"save", std::nullopt}, {"^missing", std::nullopt}, {"", std::nullopt}};
  for (const Case& c : cases)
    EXPECT_EQ(localizer.localizedStringForString(c.text), c.localized) << c.text;
  EXPECT_FALSE(TBXUILocalizer().localizedStringForString("^save"));  // no bundle
}

TEST_F(TBXUILocalizerTest, AwakeLocalizesTheOwnersTreeAndDisconnects) {
  auto root = std::make_shared<ui::View>(ui::Rect(0, 0, 320, 480));
  auto button = std::make_shared<ui::Button>();
  button->setTitle("^save", ui::kControlStateNormal);
  button->setTitle("^saving", ui::kControlStateHighlighted);
  button->setTitle("^off", ui::kControlStateDisabled);
  // This key has no entry, so the title must keep its marker.
  button->setTitle("^missing", ui::kControlStateSelected);
  auto label = std::make_shared<ui::Label>();
  label->setText("^share");
  auto plain = std::make_shared<ui::Label>();
  plain->setText("Keep me");
  auto field = std::make_shared<ui::TextField>();
  field->setPlaceholder("^name");
  auto nested = std::make_shared<ui::View>(ui::Rect(0, 0, 100, 100));
  nested->setAccessibilityHint("^share");
  nested->setAccessibilityLabel("^name");
  nested->setAccessibilityValue("^missing");
  button->setAccessibilityValue("^off");
  // Puts the label two levels below the root, so it is reached only if the walk recurses.
  nested->addSubview(label);
  root->addSubview(button);
  root->addSubview(nested);
  root->addSubview(plain);
  root->addSubview(field);
  auto segments = std::make_shared<ui::SegmentedControl>(std::vector<std::string>{"^save", "B"});
  auto toolbar = std::make_shared<ui::Toolbar>();
  toolbar->setItems(
      {std::make_shared<ui::BarButtonItem>("^share", ui::BarButtonItem::Style::Plain, nullptr)});

  // Built without a bundle, so any localized string below must come from the one awakeFromNib()
  // picks.
  TBXUILocalizer localizer;
  // The empty first member leaves the controller unset, so the outlet is resolved through its
  // view.
  localizer.setOwner({{}, root});
  localizer.setOtherObjectToLocalize({{}, segments});
  localizer.setYetAnotherObjectToLocalize({{}, toolbar});
  localizer.awakeFromNib();

  EXPECT_EQ(button->titleForState(ui::kControlStateNormal), "Save");
  EXPECT_EQ(button->titleForState(ui::kControlStateHighlighted), "Saving");
  EXPECT_EQ(button->titleForState(ui::kControlStateDisabled), "Off");
  EXPECT_EQ(button->titleForState(ui::kControlStateSelected), "^missing");
  EXPECT_EQ(label->text(), "Share");
  EXPECT_EQ(plain->text(), "Keep me");
  EXPECT_EQ(field->placeholder(), "Your name");
  EXPECT_EQ(segments->titleForSegmentAtIndex(0), "Save");
  // "B" carries no marker and must survive next to a segment that is replaced.
  EXPECT_EQ(segments->titleForSegmentAtIndex(1), "B");
  EXPECT_EQ(toolbar->items()[0]->title(), "Share");
  EXPECT_EQ(nested->accessibilityHint(), "Share");
  EXPECT_EQ(nested->accessibilityLabel(), "Your name");
  EXPECT_EQ(nested->accessibilityValue(), "^missing");
  EXPECT_EQ(button->accessibilityValue(), "Off");
  EXPECT_FALSE(button->accessibilityLabel());  // no text stays no text

  // The outlets are disconnected: a second awake changes nothing.
  label->setText("^save");
  // The localizer still has its bundle here; it is the missing owner that keeps the label from
  // becoming "Save".
  localizer.awakeFromNib();
  EXPECT_EQ(label->text(), "^save");
}

}  // namespace
