#pragma once

#include <string>

#include "platform/foundation/Value.h"
#include "platform/ui/ViewController.h"

// Stands in for a screen of the storyboard that is not part of this build: a plain page with the
// screen's title. It keeps what the router handed the screen (a ringtone or collection id), so
// routing can be followed before the screen exists.
class PlaceholderViewController : public platform::ui::ViewController {
 public:
  explicit PlaceholderViewController(std::string sceneIdentifier);

  const std::string& sceneIdentifier() const { return sceneIdentifier_; }
  const platform::Value& parameters() const { return parameters_; }
  void setParameter(const std::string& key, platform::Value value);

  void loadView() override;

 private:
  std::string sceneIdentifier_;
  platform::Value parameters_ = platform::Value(platform::Value::Map());
};
