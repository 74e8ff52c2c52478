/*
 * Keeps the process-wide neighbours in a mutex-guarded slot, which current() fills with the base
 * object when empty. Callers get their own shared_ptr, so an object in use survives its
 * replacement.
 */
#include "app/services/ZVServiceNeighbours.h"

#include <mutex>

namespace {
// Guards the installed neighbours.
std::mutex mutex;
std::shared_ptr<ZVServiceNeighbours>& installed() {
  static std::shared_ptr<ZVServiceNeighbours> neighbours;
  return neighbours;
}
}  // namespace

std::shared_ptr<ZVServiceNeighbours> ZVServiceNeighbours::current() {
  std::lock_guard lock(mutex);
  if (!installed()) installed() = std::make_shared<ZVServiceNeighbours>();
  return installed();
}

void ZVServiceNeighbours::setCurrent(std::shared_ptr<ZVServiceNeighbours> neighbours) {
  std::lock_guard lock(mutex);
  installed() = std::move(neighbours);
}
