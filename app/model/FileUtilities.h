#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/Data.h"
#include "platform/foundation/URL.h"

// The MD5 digest of the bytes as 32 lower-case hex digits (a ringtone's checksum).
std::string md5(const platform::Data& data);

// Percent-encodes the text, keeping the characters allowed in a URL host.
std::string urlencodedString(std::string_view text);
// Percent-encodes UTF-8 text for use as one URL argument: besides the characters never allowed
// in a URL, each of ! * ' " ( ) ; : @ & = + $ , / ? % # [ ] and the space is escaped.
std::string urlEncodeUsingEncoding(std::string_view text);

// Marks a file as excluded from backups (an extended attribute where the file system has
// them). Answers false only when the file does not exist.
bool addSkipBackupAttribute(const platform::URL& fileURL);
