#include "tagmanager/core/TAGAutoEventDataLayerAdapter.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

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
  const char* mangled = typeid(viewController).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  // Namespaces are dropped from the outermost name (template arguments keep theirs).
  std::size_t end = name.find('<');
  std::size_t colons = name.rfind("::", end == std::string::npos ? std::string::npos : end);
  return colons == std::string::npos ? name : name.substr(colons + 2);
}
