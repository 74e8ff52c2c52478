/*
 * Renders an id as text, reading the atomic row once so letter and number agree.
 */
#include "platform/store/ObjectID.h"

namespace platform::store {

std::string ObjectID::uriRepresentation() const {
  auto row = rowID();
  return "zvstore://" + entityName_ + "/" +
         (row ? "p" + std::to_string(row) : "t" + std::to_string(sequence_));
}

}  // namespace platform::store
