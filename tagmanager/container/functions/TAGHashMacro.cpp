/*
 * Turns one argument into the hexadecimal digest of its bytes. evaluate works in a fixed order:
 * find the input, pay the budget for its length, turn the text into bytes, then look the algorithm
 * up in a table that the constructor fills and nothing changes later. Every failure ends in the
 * default value, and all but a missing or default input also log an error line.
 */
#include "tagmanager/container/functions/TAGHashMacro.h"

#include "platform/foundation/Digest.h"
#include "platform/foundation/Exception.h"
#include "tagmanager/container/functions/TAGBase16.h"
#include "tagmanager/container/functions/TAGFunctionValues.h"
#include "tagmanager/core/TAGBudget.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGTypes.h"

namespace {

class PlatformDigest final : public TAGHashAlgorithm {
 public:
  explicit PlatformDigest(platform::DigestAlgorithm algorithm) : algorithm_(algorithm) {}
  platform::Data hashData(std::string_view bytes) const override {
    return platform::Digest::compute(algorithm_, bytes);
  }

 private:
  const platform::DigestAlgorithm algorithm_;
};

// The keys are matched exactly, case and hyphen included: "SHA-256" is found, "sha-256" and
// "SHA256" are not.
std::map<std::string, std::shared_ptr<const TAGHashAlgorithm>> makeAlgorithms() {
  using platform::DigestAlgorithm;
  std::map<std::string, std::shared_ptr<const TAGHashAlgorithm>> algorithms;
  for (auto [name, algorithm] :
       {std::pair{"MD5", DigestAlgorithm::MD5}, std::pair{"SHA-1", DigestAlgorithm::SHA1},
        std::pair{"SHA-256", DigestAlgorithm::SHA256},
        std::pair{"SHA-384", DigestAlgorithm::SHA384},
        std::pair{"SHA-512", DigestAlgorithm::SHA512}}) {
    algorithms.emplace(name, std::make_shared<PlatformDigest>(algorithm));
  }
  return algorithms;
}

}  // namespace

TAGHashMacro::TAGHashMacro()
    : TAGMacro(kFunctionId, {kArg0Key}, true), hashAlgorithms_(makeAlgorithms()) {}

TAGPValuePtr TAGHashMacro::evaluate(const TAGPValueMap& parameters) {
  auto arg0 = TAGFunctionValues::find(parameters, kArg0Key);
  // Compares pointers, so it is the shared default value itself that stops here, without a log
  // line.
  if (!arg0 || arg0 == TAGTypes::defaultValue()) return TAGTypes::defaultValue();
  const std::string text = TAGTypes::valueToString(arg0.get())->string();
  const std::string inputFormat =
      TAGFunctionValues::stringArgument(parameters, kInputFormatKey, "text");
  // The bytes hashed are no longer than the text: paid before they are copied.
  if (!TAGBudget::charge(text.size())) {
    TAGLog::error("Hash: the input is over the budget of its evaluation");
    return TAGTypes::defaultValue();
  }
  std::string bytes;
  if (inputFormat == "text") {
    bytes = text;
  } else if (inputFormat == "base16") {
    // decode reports bad input by throwing; caught here, it costs this macro its result but does
    // not leave evaluate.
    try {
      bytes = TAGBase16::decode(text).toString();
    } catch (const platform::Exception& e) {
      TAGLog::error("Hash: invalid input: " + TAGLog::excerpt(text) + " (" + e.reason() + ")");
      return TAGTypes::defaultValue();
    }
  } else {
    TAGLog::error("Hash: unknown input format: " + inputFormat);
    return TAGTypes::defaultValue();
  }

  // Looked up after the decoding, so when both the input and the algorithm are wrong only the
  // input is logged.
  const std::string algorithm = TAGFunctionValues::stringArgument(parameters, kAlgorithmKey, "MD5");
  auto it = hashAlgorithms_.find(algorithm);
  if (it == hashAlgorithms_.end()) {
    TAGLog::error("Hash error. Algorithm: " + algorithm);
    return TAGTypes::defaultValue();
  }
  // The text has two digits a byte: 32 for the 16 bytes of MD5, 64 for the 32 of SHA-256.
  return TAGFunctionValues::string(TAGBase16::encode(it->second->hashData(bytes)));
}
