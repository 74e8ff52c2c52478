#pragma once

#include "app/screens/ringtones/ZVRingtonesTableViewController.h"

// The charts tab: the server's top ringtones, those already in the user's list marked.
class ZVPopularTableViewController : public ZVRingtonesTableViewController {
 public:
  static constexpr const char* kSceneIdentifier = "ZVPopularTableViewController";

  void viewDidLoad() override;
  void loadData() override;
};
