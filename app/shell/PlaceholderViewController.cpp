/*
 * Builds a white page with the scene's identifier centred on it, and stores the parameters handed
 * over so they can be read back.
 */
#include "app/shell/PlaceholderViewController.h"

#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"

PlaceholderViewController::PlaceholderViewController(std::string sceneIdentifier)
    : sceneIdentifier_(std::move(sceneIdentifier)) {
  setTitle(sceneIdentifier_);
}

void PlaceholderViewController::setParameter(const std::string& key, platform::Value value) {
  parameters_.set(key, std::move(value));
}

void PlaceholderViewController::loadView() {
  using namespace platform::ui;
  auto view = std::make_shared<View>(Screen::main().bounds());
  view->setBackgroundColor(Color::whiteColor());
  // The label leaves 16 points on each side, so a 320-point page gives a width of 288. Its y of 0
  // is provisional, as setCenter() below moves it to the middle.
  auto label = std::make_shared<Label>(Rect(16, 0, view->bounds().width() - 32, 40));
  label->setText(sceneIdentifier_);
  label->setTextAlignment(TextAlignment::Center);
  label->setTextColor(Color::grayColor());
  label->setFont(Font::systemFont(15));
  label->setAdjustsFontSizeToFitWidth(true);
  label->setCenter({view->bounds().width() / 2, view->bounds().height() / 2});
  // Flexible width keeps the side margins on a resize, and the flexible top and bottom margins
  // keep the label vertically centred.
  label->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleTopMargin |
                             kAutoresizingFlexibleBottomMargin);
  view->addSubview(label);
  setView(view);
}
