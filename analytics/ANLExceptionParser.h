#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Exception.h"

// Turns an exception into the short description exception hits carry.
class ANLExceptionParser {
 public:
  ANLExceptionParser() = delete;
  // The symbol of one call-stack line ("<frame> <image> <address> <symbol> + <offset>"); a
  // method name cut in two by the split ("-[Foo bar:]") is joined again. Nothing for a line of
  // fewer than four pieces and for frames of the exception machinery.
  static std::optional<std::string> symbolFromStackFrame(std::string_view line);
  // The exception's name, then "\nTrace:" and one "\n<symbol>" per frame from the third on; cut
  // to maxLength characters (0: no limit).
  static std::string exceptionDescription(const platform::Exception& exception, unsigned maxLength);
  static std::string exceptionDescription(const std::string& name,
                                          const std::vector<std::string>& callStackSymbols,
                                          unsigned maxLength);
};
