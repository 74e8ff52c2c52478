#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/Data.h"
#include "tagmanager/container/functions/TAGMacro.h"

// One digest algorithm of "_hsh".
class TAGHashAlgorithm {
 public:
  virtual ~TAGHashAlgorithm() = default;
  virtual platform::Data hashData(std::string_view bytes) const = 0;
};

// "_hsh": the digest of "arg0" ("text", or "base16" decoded, by "input_format") with the named
// "algorithm" ("MD5", "SHA-1", "SHA-256", "SHA-384" or "SHA-512"; "MD5" by default), as
// upper-case hexadecimal. Base16 input that does not decode gives the default value after one
// error line.
class TAGHashMacro final : public TAGMacro {
 public:
  static constexpr const char* kFunctionId = "_hsh";
  static constexpr const char* kArg0Key = "arg0";
  static constexpr const char* kAlgorithmKey = "algorithm";
  static constexpr const char* kInputFormatKey = "input_format";

  TAGHashMacro();
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override;

  const std::map<std::string, std::shared_ptr<const TAGHashAlgorithm>>& hashAlgorithms() const {
    return hashAlgorithms_;
  }

 private:
  const std::map<std::string, std::shared_ptr<const TAGHashAlgorithm>> hashAlgorithms_;
};
