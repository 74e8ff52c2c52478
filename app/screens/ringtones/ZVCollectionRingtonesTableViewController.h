#pragma once

#include <cstdint>
#include <optional>

#include "app/screens/ringtones/ZVRingtonesTableViewController.h"

// The ringtones of one collection: the stored ones when there are any, else after a refresh of
// every collection. Rows show the user marks their stored ringtones carry.
class ZVCollectionRingtonesTableViewController : public ZVRingtonesTableViewController {
 public:
  static constexpr const char* kSceneIdentifier = "ZVCollectionRingtonesTableViewController";

  const std::optional<std::int64_t>& collectionID() const { return collectionID_; }
  void setCollectionID(std::optional<std::int64_t> id) { collectionID_ = id; }

  void viewWillAppear(bool animated) override;
  // A failed refresh sets loadError() and shows an alert saying why.
  void loadData() override;

 private:
  std::optional<std::int64_t> collectionID_;
};
