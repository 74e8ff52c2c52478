#pragma once

#include <string>

#include "platform/ui/ViewController.h"
#include "tagmanager/core/TAGObject.h"

// The map a screen event pushes: {"event": event, "tm": {"activity_screen_name": the controller's
// title (empty without one), "activity_class_name": the name of the controller's own class}}.
class TAGAutoEventDataLayerAdapter {
 public:
  static TAGMapPtr dictionaryForViewController(const platform::ui::ViewController& viewController,
                                               const std::string& event);
  // The controller's most derived class, without namespaces ("HomeScreen").
  static std::string classNameOf(const platform::ui::ViewController& viewController);
};
