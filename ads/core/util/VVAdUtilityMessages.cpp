/*
 * Writes messages for developers testing ads; outside test mode both methods return before
 * building any text, and they differ only in log level.
 */
#include "ads/core/VVAdSettings.h"
#include "ads/core/util/VVAdLogger.h"
#include "ads/core/util/VVAdUtility.h"

void VVAdUtility::displayDebugMessage(std::string_view message) {
  if (!VVAdSettings::isTestMode()) return;
  VVAdLog(1, std::string(message) + " (displayed for test ads only)");
}

void VVAdUtility::displayVerboseDebugMessage(std::string_view message) {
  if (!VVAdSettings::isTestMode()) return;
  VVAdLog(6, std::string(message) + " (displayed for test ads only)");
}
