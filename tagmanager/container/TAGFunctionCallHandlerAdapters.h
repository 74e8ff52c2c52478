#pragma once

#include <memory>

#include "tagmanager/core/TAGCustomEvaluator.h"

class TAGContainer;

// How a container's runtime reaches the app's handlers: custom macros ask the macro handler
// registered under the call's name (no handler: no value), custom tags run the tag handler and
// answer the empty string. Parameters and values cross as platform::Value. The adapters hold their
// container weakly (the container owns the runtime that owns them).
class TAGFunctionCallMacroHandlerAdapter final : public TAGCustomEvaluator {
 public:
  explicit TAGFunctionCallMacroHandlerAdapter(std::weak_ptr<TAGContainer> container)
      : container_(std::move(container)) {}
  TAGObjectPtr evaluate(const std::string& macroName, const TAGMapPtr& parameters) override;

 private:
  std::weak_ptr<TAGContainer> container_;
};

class TAGFunctionCallTagHandlerAdapter final : public TAGCustomEvaluator {
 public:
  explicit TAGFunctionCallTagHandlerAdapter(std::weak_ptr<TAGContainer> container)
      : container_(std::move(container)) {}
  TAGObjectPtr evaluate(const std::string& tagName, const TAGMapPtr& parameters) override;

 private:
  std::weak_ptr<TAGContainer> container_;
};
