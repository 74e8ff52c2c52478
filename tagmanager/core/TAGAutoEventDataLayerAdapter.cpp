/*
 * Builds the nested map a screen event pushes; its two screen values sit one level down, so once
 * merged the data layer gives them back under dotted keys such as "tm.activity_class_name".
 */
#include "tagmanager/core/TAGAutoEventDataLayerAdapter.h"

TAGMapPtr TAGAutoEventDataLayerAdapter::dictionaryForViewController(
    const platform::ui::ViewController& viewController, const std::string& event) {
  auto tm = TAGMap::withStringKeys({
      {"activity_screen_name", TAGString::make(viewController.title())},
      {"activity_class_name", TAGString::make(classNameOf(viewController))},
  });
  return TAGMap::withStringKeys({{"event", TAGString::make(event)}, {"tm", tm}});
}

std::string TAGAutoEventDataLayerAdapter::classNameOf(
    const platform::ui::ViewController& viewController) {
  return viewController.className();
}
