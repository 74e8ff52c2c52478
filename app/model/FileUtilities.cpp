/*
 * Small helpers for a checksum, percent-encoding and the backup mark of a file.
 */
#include "app/model/FileUtilities.h"

#include <sys/xattr.h>

#include "platform/foundation/Digest.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/home/FileIO.h"

std::string md5(const platform::Data& data) { return platform::Digest::md5Hex(data.view()); }

std::string urlencodedString(std::string_view text) {
  return platform::PercentEncoding::encode(text, platform::URLCharacterSet::URLHostAllowed());
}

std::string urlEncodeUsingEncoding(std::string_view text) {
  // Built once on first use; a character taken out of the set gets escaped, so & becomes %26.
  static const auto allowed =
      platform::URLCharacterSet::legacyURLAllowed().removing("!*'\"();:@&=+$,/?%#[] ");
  return platform::PercentEncoding::encode(text, allowed);
}

bool addSkipBackupAttribute(const platform::URL& fileURL) {
  const std::string path = fileURL.path();
  auto found = platform::FileIO::exists(path);
  // A lookup that fails counts as a missing file. Past this point the answer is true even when the
  // mark cannot be set.
  if (!found || !*found) return false;
  // File systems without user attributes (tmpfs on some kernels) simply keep no mark.
  ::setxattr(path.c_str(), "user.zorvik.excluded-from-backup", "1", 1, 0);
  return true;
}
