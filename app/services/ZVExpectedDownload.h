#pragma once

#include "app/api/ZVTransport.h"

// What the services' downloads must be before they are stored: a ringtone holds audio and a GIF
// clip video, in a container the media layer reads (recognised by content, so an error page or
// an empty body is refused), and neither is larger than its size setting.
class ZVExpectedDownload {
 public:
  static ZVTransport::ExpectedFile ringtone();
  static ZVTransport::ExpectedFile gifClip();
};
