/*
 * Moves the base class start() onto the global queue; the queued block shares ownership of the
 * operation meanwhile.
 */
#include "kits/core/DZDAsynchronousOperation.h"

#include "platform/dispatch/DispatchQueue.h"

void DZDAsynchronousOperation::start() {
  auto self = std::static_pointer_cast<DZDAsynchronousOperation>(shared_from_this());
  platform::dispatchGlobal([self] { self->run(); });
}

void DZDAsynchronousOperation::run() { Operation::start(); }
