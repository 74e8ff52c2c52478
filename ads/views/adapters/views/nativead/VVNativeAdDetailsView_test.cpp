/*
 * Checks the row's frames in its wide and compact forms and the body text switch. The form depends
 * on the device as well as the width, so the fixture sets a machine identifier before each test
 * and a test may choose another before it builds its view.
 */
#include "ads/views/adapters/views/nativead/VVNativeAdDetailsView.h"

#include <gtest/gtest.h>

#include "ads/core/util/VVDevice.h"
#include "ads/views/adapters/views/nativead/NativeAdTestSupport.h"
#include "platform/app/DeviceFacts.h"

using platform::ui::Rect;

namespace {

// Runs on a phone of a chosen machine identifier.
class VVNativeAdDetailsViewTest : public ::testing::Test {
 protected:
  // Above the limit of 7, so that the width alone decides whether a row is compact.
  VVNativeAdDetailsViewTest() { onMachine("iPhone7,2"); }  // device model 8
  ~VVNativeAdDetailsViewTest() override {
    // The machine and the cached model are shared by the whole process; left in place, they would
    // reach later tests.
    platform::DeviceFacts::shared().reset();
    VVDevice::resetCache();
  }
  static void onMachine(const std::string& machine) {
    platform::DeviceFacts::shared().setMachine(machine);
    // Without this a model cached for the previous machine could still be answered.
    VVDevice::resetCache();
  }
};

TEST_F(VVNativeAdDetailsViewTest, WideRowsHaveIconBodyAndButtonSlots) {
  // Kept in a local because the view holds the ad weakly; a temporary would be gone before
  // setFrame lays out.
  auto ad = nativeadtest::nativeAd();
  auto details = VVNativeAdDetailsView::make(Rect(), ad, nullptr);
  details->setFrame(Rect(0, 0, 320, 100));
  ASSERT_FALSE(details->isCompact());
  EXPECT_EQ(details->iconImageView()->frame(), Rect(7, 17, 66, 66));
  EXPECT_EQ(details->bodyView()->frame().x(), 80);
  EXPECT_EQ(details->bodyView()->frame().width(), 153);
  auto button = details->callToActionButton();
  EXPECT_EQ(button->titleForState(platform::ui::kControlStateNormal), "Install");
  // Fitted, centred in the slot (245, 18.75, 70, 62.5) and grown by 6 and 5.
  EXPECT_DOUBLE_EQ(button->frame().x(), 245 - 6);
  // The fitted height depends on the font, so the test compares centres: 18.75 + 31.25 = 50, the
  // middle of the row.
  EXPECT_NEAR(button->frame().y() + button->frame().height() / 2, 18.75 + 62.5 / 2, 0.01);
  EXPECT_EQ(details->bodyLabel()->frame(), Rect());
}

// A width of 260 is the widest compact row on a newer device, while the 320 row is compact through
// its device alone. The missing and empty calls to action show that the button's title keeps the
// two apart.
TEST_F(VVNativeAdDetailsViewTest, NarrowRowsAndOlderDevicesDropTheIconAndAlignTheButtonRight) {
  struct Case {
    const char* machine;
    double width;
    std::optional<std::string> callToAction;
  } cases[] = {
      {"iPhone7,2", 260, "Install"},
      {"iPhone7,2", 260, std::nullopt},
      {"iPhone7,2", 260, ""},
      {"iPhone2,1", 320, "Install"},  // device model 3
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    onMachine(c.machine);
    const double w = c.width;
    auto ad = nativeadtest::nativeAd({.callToAction = c.callToAction});
    auto details = VVNativeAdDetailsView::make(Rect(), ad, nullptr);
    details->setFrame(Rect(0, 0, w, 100));
    ASSERT_TRUE(details->isCompact());
    const auto callToAction = c.callToAction;
    EXPECT_TRUE(details->iconImageView()->frame().isEmpty());
    auto button = details->callToActionButton();
    EXPECT_EQ(button->titleForState(platform::ui::kControlStateNormal), callToAction);
    EXPECT_DOUBLE_EQ(button->frame().maxX(), w - 10);
    EXPECT_DOUBLE_EQ(details->bodyView()->frame().x(), 10);
    // The button's width varies with its title, so the expected width is derived from the laid-out
    // button.
    EXPECT_DOUBLE_EQ(details->bodyView()->frame().width(), w - button->frame().width() - 30);
  }
}

TEST_F(VVNativeAdDetailsViewTest, TheBodyTextGoesUnderTheBodyViewWhenSwitchedOn) {
  auto ad = nativeadtest::nativeAd();
  auto details = VVNativeAdDetailsView::make(Rect(0, 0, 320, 120), ad, nullptr);
  auto body = details->bodyView();
  // A marker value: a layout with the text switched off must not touch it.
  body->setAdditionalYSpacing(3);
  details->setBodyTextEnabled(false);
  EXPECT_EQ(details->bodyLabel()->frame(), Rect());
  EXPECT_EQ(body->additionalYSpacing(), 3);  // left alone

  details->setBodyTextEnabled(true);
  auto label = details->bodyLabel();
  EXPECT_EQ(label->text(), "Fresh sounds for your phone, picked every week.");
  EXPECT_GT(label->frame().height(), 0);
  const float h = static_cast<float>(label->bounds().height());
  // Mirrors the choice in updateView, since which of the two heights is larger depends on the
  // font.
  EXPECT_FLOAT_EQ(body->additionalYSpacing(),
                  label->frame().height() > body->frame().height() ? h / 3 : h / 2);
}

}  // namespace
