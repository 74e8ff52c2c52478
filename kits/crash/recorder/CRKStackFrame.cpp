/*
 * Builds a shared frame from an address or a symbol; the text is copied as the raw symbol before
 * it is moved.
 */
#include "kits/crash/recorder/CRKStackFrame.h"

std::shared_ptr<CRKStackFrame> CRKStackFrame::stackFrameWithAddress(std::uint64_t address) {
  auto frame = std::make_shared<CRKStackFrame>();
  frame->setAddress(address);
  return frame;
}

std::shared_ptr<CRKStackFrame> CRKStackFrame::stackFrameWithSymbol(std::string symbol) {
  auto frame = std::make_shared<CRKStackFrame>();
  frame->setRawSymbol(symbol);
  frame->setSymbol(std::move(symbol));
  return frame;
}
