#pragma once

// A size of two 32-bit floats; -1 marks a flexible dimension.
struct VVAdCGSize {
  float width = 0;
  float height = 0;
  friend bool operator==(const VVAdCGSize&, const VVAdCGSize&) = default;
};

// The SDK's ad size record. The interstitial size is 0 x 0.
struct VVAdSize {
  VVAdCGSize size;
  friend bool operator==(const VVAdSize&, const VVAdSize&) = default;
};

class VVAdCustomSize {
 public:
  static VVAdSize customSize(VVAdCGSize size) { return VVAdSize{size}; }
};
