/*
 * Gives the default body-stream answer, made from the task's current request before
 * needNewBodyStream returns.
 */
#include "platform/net/URLSessionDelegate.h"

#include "platform/net/URLSessionTask.h"

namespace platform::net {

void URLSessionDelegate::needNewBodyStream(URLSessionTask& task, BodyStreamAnswer answer) {
  answer(task.currentRequest().makeBodyStream());
}

}  // namespace platform::net
