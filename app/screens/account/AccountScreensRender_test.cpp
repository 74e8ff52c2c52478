// The account screens as a user sees them: each is drawn to a PNG (kept beside the test program
// as account-<screen>.png) and checked by its colours at a few places, with room for how text
// and anti-aliasing come out.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/screens/account/AccountTestSupport.h"
#include "app/screens/account/ZVLoginEmailViewController.h"
#include "app/screens/account/ZVResetPasswordViewController.h"
#include "app/screens/account/ZVServerChoosingViewController.h"
#include "app/screens/account/ZVSignUpEmailViewController.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/Renderer.h"

namespace {

using accounttest::AccountTest;
using platform::graphics::Bitmap;
using platform::graphics::Color;

class AccountRenderTest : public AccountTest {
 protected:
  // These tests draw screens and need no answer from a server; the address matters only as text in
  // the server chooser.
  AccountRenderTest() { useServer("http://127.0.0.1:9/"); }

  // Draws the view at scale 2 and keeps the picture beside the test program.
  Bitmap render(platform::ui::View& view, const std::string& name) {
    // Frames must be settled before drawing, and the tests read them afterwards to choose their
    // sample points.
    view.layoutIfNeeded();
    Bitmap bitmap = platform::ui::renderView(view, 2);
    auto png = platform::graphics::ImageCodec::encodePNG(bitmap);
    EXPECT_TRUE(png);
    // The link names the running program, so the pictures land beside it whatever the working
    // directory is.
    const auto path = std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                      ("account-" + name + ".png");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->bytes()),
               static_cast<std::streamsize>(png->size()));
    return bitmap;
  }
  // The colour at a point (in points) is near the expected one.
  static void expectColor(const Bitmap& bitmap, double x, double y, Color expected,
                          const std::string& what) {
    // Points are doubled because the picture is drawn at scale 2: x = 160 reads pixel 320.
    const Color c = bitmap.pixel(static_cast<int>(x * 2), static_cast<int>(y * 2)).color();
    // Sums the differences of three channels running from 0 to 1; alpha is left out. The accent
    // colour against the expected background top differs by 1, 8 and 4 parts of 255, about 0.05,
    // well within the 0.25 allowed.
    const double distance = std::abs(c.red - expected.red) + std::abs(c.green - expected.green) +
                            std::abs(c.blue - expected.blue);
    EXPECT_LT(distance, 0.25) << what << " at " << x << "," << y << ": " << c.red << " " << c.green
                              << " " << c.blue;
  }
  // How many pixels of a band (in points) differ clearly from the colour at its left edge: text
  // drawn there makes many.
  static int inkIn(const Bitmap& bitmap, double x, double y, double width, double height) {
    // The first pixel sets the base, so a band has to start on plain background and not on a
    // letter. It should also be short: the two ends of the login background differ by 204/255, or
    // 0.8, which is more than the 0.5 that counts as ink.
    const Color base = bitmap.pixel(static_cast<int>(x * 2), static_cast<int>(y * 2)).color();
    int ink = 0;
    for (int py = static_cast<int>(y * 2); py < static_cast<int>((y + height) * 2); ++py) {
      for (int px = static_cast<int>(x * 2); px < static_cast<int>((x + width) * 2); ++px) {
        const Color c = bitmap.pixel(px, py).color();
        // The comparison is made after the sums and adds 1 or 0, so this counts pixels and does
        // not total their differences.
        ink += std::abs(c.red - base.red) + std::abs(c.green - base.green) +
                   std::abs(c.blue - base.blue) >
               0.5;
      }
    }
    return ink;
  }
};

TEST_F(AccountRenderTest, LoginScreenOnBothScreenSizes) {
  for (double height : {568.0, 480.0}) {
    SCOPED_TRACE(height);
    // The size is set before the login screen is built, so that each round lays out a new screen
    // for its own height.
    platform::ui::Screen::main().setSize({320, height});
    showLogin();
    Bitmap bitmap = render(*login_->view(), "login-" + std::to_string(static_cast<int>(height)));
    ASSERT_EQ(bitmap.width(), 640);
    ASSERT_EQ(bitmap.height(), static_cast<int>(height * 2));
    // The background runs from the accent colour at the top to a dark plum at the bottom.
    expectColor(bitmap, 160, 4, Color::rgba255(240, 8, 106), "background top");
    expectColor(bitmap, 4, height - 4, Color::rgba255(60, 12, 86), "background bottom");
    // The title's place follows the height: the band starts at about 97 points on the taller
    // screen and 82 on the shorter. At scale 2 it holds 480 x 112 pixels, of which over 400 must
    // be ink.
    EXPECT_GT(inkIn(bitmap, 40, height * 0.17, 240, 56), 400) << "title";
    // Buttons: the social one in its colour, the e-mail one white with accent text.
    const auto vv = login_->vavezaziButton()->frame();
    // The sample is taken away from the button's middle, where letters of the title would spoil
    // the colour.
    expectColor(bitmap, vv.minX() + 24, vv.midY() - 14, Color::rgba255(66, 72, 160), "social");
    const auto email = login_->emailButton()->frame();
    expectColor(bitmap, email.minX() + 24, email.midY() - 14, Color::whiteColor(), "e-mail");
    for (const auto& button : {login_->vavezaziButton(), login_->emailButton(),
                               login_->registerButton(), login_->skipButton()}) {
      const auto f = button->frame();
      // The insets put the band's first pixel on the button's fill; at the corner of the frame it
      // could fall outside the rounded shape.
      EXPECT_GT(inkIn(bitmap, f.minX() + 30, f.minY() + 12, f.width() - 60, f.height() - 24), 150)
          << *button->currentTitle();
      EXPECT_LE(f.maxY(), login_->termsView()->frame().minY()) << "buttons above the terms";
    }
    EXPECT_GT(inkIn(bitmap, 30, login_->termsView()->frame().minY(), 260, 36), 150) << "terms";
  }
  login_->showSpinner();
  // One second outlasts the 0.5 second fade, so the preloader is drawn at full strength. The
  // screen is still the 480-point one from the last round, which puts y = 460 near its bottom.
  clock_.advance(1);
  Bitmap waiting = render(*login_->view(), "login-waiting");
  expectColor(waiting, 160, 30, Color::whiteColor(), "the preloader covers the screen");
  expectColor(waiting, 20, 460, Color::whiteColor(), "also over the buttons");
}

TEST_F(AccountRenderTest, EmailFormsResetFormAndServerChooser) {
  showLogin();
  login_->emailButton()->simulateTap();
  auto login = top<ZVLoginEmailViewController>();
  login->userNameField()->setText("ann@example.com");
  Bitmap loginForm = render(*login->view(), "email-login");
  expectColor(loginForm, 160, 30, Color::withWhite(0.96), "form background");
  expectColor(loginForm, 30, 90, Color::whiteColor(), "e-mail field");
  EXPECT_GT(inkIn(loginForm, 28, 94, 200, 24), 150) << "typed address";
  EXPECT_GT(inkIn(loginForm, 28, 150, 200, 24), 100) << "password placeholder";
  EXPECT_GT(inkIn(loginForm, 60, 200, 200, 24), 100) << "forgot password";

  login->resetPasswordButton()->simulateTap();
  auto resetNavigation = std::dynamic_pointer_cast<platform::ui::NavigationController>(
      navigation_->presentedViewController());
  ASSERT_TRUE(resetNavigation);
  auto reset = resetNavigation->topViewController();
  Bitmap resetForm = render(*reset->view(), "reset-password");
  EXPECT_GT(inkIn(resetForm, 24, 84, 272, 50), 300) << "hint";
  expectColor(resetForm, 30, 228, account_style::accentColor(), "send button");
  // The reset form and the e-mail form are both left here, because the register button belongs to
  // the login screen beneath them.
  resetNavigation->dismissViewController(false);
  navigation_->popViewController(false);

  login_->registerButton()->simulateTap();
  Bitmap signUp = render(*top<ZVSignUpEmailViewController>()->view(), "sign-up");
  EXPECT_GT(inkIn(signUp, 24, 200, 270, 30), 150) << "password hint";

  navigation_->popViewController(false);
  // The chooser opens only after this many taps in the corner. The sign-up form is popped first so
  // that they reach the login screen.
  for (int tap = 0; tap < ZVLoginViewController::kServerChooserTapCount; ++tap)
    window_->tap({10, 10});
  auto chooser = navigation_->presentedViewController();
  ASSERT_TRUE(chooser);
  Bitmap chooserPicture = render(*chooser->view(), "server-chooser");
  EXPECT_GT(inkIn(chooserPicture, 100, 30, 120, 24), 100) << "title";
  EXPECT_GT(inkIn(chooserPicture, 20, 86, 250, 20), 150) << "server address";
  EXPECT_GT(inkIn(chooserPicture, 10, 140, 150, 24), 100) << "first row";
  EXPECT_GT(inkIn(chooserPicture, 290, 140, 25, 20), 20) << "its check mark";
  // The second band lies 44 points below the first, at the same place in the next row. Zero ink
  // means that no pixel there differs clearly from the first.
  EXPECT_EQ(inkIn(chooserPicture, 290, 184, 25, 20), 0) << "no mark on the second row";
}

}  // namespace
