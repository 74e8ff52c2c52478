#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"
#include "tools/devserver/HttpLimits.h"

namespace devserver {

class MediaMaker;

// Settings of the development server. The keys default to the values the app is built with.
struct DevServerOptions {
  // Folder of the SQLite file and the media files; created when missing.
  std::string dataDirectory;
  std::string clientId = "e82c5d0f14b9463a87d3f6a2c1e9b045";
  std::string clientSecret = "f6a30b8d47c2415e9b7f0d1e38a5c926";
  // API key and signature salt of the signed API (the app uses its OAuth client pair).
  std::string v2ApiKey = "e82c5d0f14b9463a87d3f6a2c1e9b045";
  std::string v2Salt = "f6a30b8d47c2415e9b7f0d1e38a5c926";
  std::string gifApiKey = "Rk2pWqLz8NvXb";
  // The push backend's application id and client key, sent with every installation save.
  std::string pushApplicationId = "Qw7Rt2Yp5Ks8Lm3Nb6Vc9Xz1Hg4Jf0Dd7Sa2EeKq";
  std::string pushClientKey = "Tn4Ub8Wc1Xd5Ye9Zf3Ag7Bh2Ci6Dj0Ek4Fl8Gm1P";
  // The API key the kit service accepts (the app's "Dazudi" "APIKey").
  std::string kitApiKey = "0000000000000000000000000000000000000000";
  // Seconds an access token stays valid.
  double tokenLifetime = 3600;
  // Version the store lookup reports for every bundle.
  std::string storeVersion = "1.0";
  // The tag-manager container served at "/r" for its id: constant values by name, and the
  // version that is also its fingerprint. The app's bundle default has both settings off.
  std::string containerId = "TAG-P4XRWZ";
  std::vector<std::pair<std::string, std::string>> containerValues = {
      {"channel_from_language", "false"}, {"rate_is_turned_off", "false"}};
  std::string containerVersion = "1";
  // Connection time-outs, the largest request body (uploads included) and the worker count.
  HttpLimits http;
  // Makes media files on demand; null picks MediaMaker::makeDefault().
  std::shared_ptr<MediaMaker> mediaMaker;
  // Writes a file the kit service keeps (a part of a report or an event upload) and flushes it
  // to disk; null writes to the file system. Tests fail it as a full disk would.
  std::function<platform::OptionalError(const std::string& path, const std::string& bytes)>
      keepFile;
  // Tests stand it in for a proxy before the upload of a made ringtone: it is asked as the
  // upload comes (`stored` false) and once the upload is stored (true), and a status other than
  // 0 is answered in the server's place (a refusal before, an answer lost after).
  std::function<int(bool stored)> uploadAnswer;
};

}  // namespace devserver
