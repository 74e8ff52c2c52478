/*
 * Holds no state of its own: the four message calls forward straight to TAGLog, and logLevel
 * translates TAGLog's level afresh on each call, so a later change there shows at once.
 */
#include "tagmanager/container/functions/ANLLoggerImpl.h"

#include "tagmanager/core/TAGLog.h"

void ANLLoggerImpl::verbose(const std::string& message) { TAGLog::verbose(message); }
void ANLLoggerImpl::info(const std::string& message) { TAGLog::info(message); }
void ANLLoggerImpl::warning(const std::string& message) { TAGLog::warning(message); }
void ANLLoggerImpl::error(const std::string& message) { TAGLog::error(message); }

std::uint32_t ANLLoggerImpl::logLevel() const {
  return anlLogLevelFromTagLogLevel(TAGLog::logLevel());
}

void ANLLoggerImpl::setLogLevel(std::uint32_t) { TAGLog::warning(kSetLogLevelWarning); }

std::uint32_t ANLLoggerImpl::anlLogLevelFromTagLogLevel(int level) {
  switch (level) {
    case kTAGLoggerLogLevelVerbose:
    case kTAGLoggerLogLevelDebug:
      return kANLLogLevelVerbose;
    case kTAGLoggerLogLevelInfo:
      return kANLLogLevelInfo;
    case kTAGLoggerLogLevelWarning:
      return kANLLogLevelWarning;
    case kTAGLoggerLogLevelError:
      return kANLLogLevelError;
    // Negative numbers and levels above error end up here, so 5 and -1 both give none.
    default:
      return kANLLogLevelNone;
  }
}
