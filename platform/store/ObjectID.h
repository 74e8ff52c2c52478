#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace platform::store {

// The identity of one object across all contexts of a store. An object inserted and not yet
// saved has a temporary id (rowID() 0); the save that writes its row makes the same id permanent,
// so every context that holds it sees the change. Ids are interned by the store: one row, one id
// object, so ids compare by identity.
class ObjectID {
 public:
  ObjectID(std::string entityName, std::int64_t rowID, std::uint64_t sequence)
      : entityName_(std::move(entityName)), rowID_(rowID), sequence_(sequence) {}

  const std::string& entityName() const { return entityName_; }
  std::int64_t rowID() const { return rowID_.load(); }
  bool isTemporaryID() const { return rowID() == 0; }
  // Creation order of the id; orders unsaved objects after stored rows.
  std::uint64_t sequence() const { return sequence_; }
  // "zvstore://<entity>/p<row>" or "zvstore://<entity>/t<sequence>".
  std::string uriRepresentation() const;

 private:
  friend class SqliteStore;
  void setRowID(std::int64_t rowID) { rowID_.store(rowID); }

  std::string entityName_;
  std::atomic<std::int64_t> rowID_;
  std::uint64_t sequence_;
};

using ObjectIDPtr = std::shared_ptr<ObjectID>;

}  // namespace platform::store
