#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/ui/ViewController.h"

class AppSession;
class ZVBaseTabBarController;

// One screen that `zorvik screens` draws: the scene it is made from (also the PNG's name), the
// tab it is shown on and how it gets there.
struct ScreenEntry {
  enum class Show {
    TabRoot,  // the tab's first screen: the tab is selected
    Push,     // made from the storyboard and pushed on the tab's navigation
    Present,  // made from the storyboard and presented over the tab
  };

  std::string scene;
  int tab = 0;
  Show show = Show::Push;
  // Readies the screen before it is shown (an id, a song, a search text); may ask the session
  // for data from the server. Null: nothing to prepare.
  std::function<void(platform::ui::ViewController&, AppSession&)> prepare = nullptr;
  // Whether the screen shows what it loads (its list arrived, its preview is prepared); the walk
  // waits for it up to the timeout, then until nothing is on its way or moving any more. Null:
  // that second wait alone.
  std::function<bool(platform::ui::ViewController&)> ready = nullptr;
  // The failure the screen shows in place of what it loads (its error alert): the walk ends at
  // once with it rather than waiting for what will not come. Null: the screen shows none.
  std::function<platform::OptionalError(platform::ui::ViewController&)> failed = nullptr;
  // What the user does on the ready screen before it is drawn (opening a sheet over it). Null:
  // nothing.
  std::function<void(platform::ui::ViewController&)> then = nullptr;
  // The PNG's name when the scene is drawn more than once; empty: the scene's.
  std::string picture = {};

  const std::string& pictureName() const { return picture.empty() ? scene : picture; }
  // Brings what moves with time (a playing preview) to a moment every run draws alike, just
  // before the screen is drawn. Null: nothing moves.
  std::function<void(platform::ui::ViewController&)> still = nullptr;
};

// The interstitial the launch asked for shows over whatever is on screen when it loads: waits
// (within the timeout) until it has been shown or has failed, and puts it away, so that only the
// my-ringtones entry, which asks again, draws one.
void settleLaunchInterstitial(AppSession& session);
// While one lives, the song the editor's screen opens (in the app's tmp) is made on a thread of
// its own, and the editor's entry waits for it rather than making it then. It is waited for when
// the maker goes, so nothing writes into tmp after the screens are drawn. Main thread only.
class ScreensSongMaker {
 public:
  ScreensSongMaker();
  ~ScreensSongMaker();
  ScreensSongMaker(const ScreensSongMaker&) = delete;
  ScreensSongMaker& operator=(const ScreensSongMaker&) = delete;
};
// Closes the interstitial shown over the root, if one is.
void putAwayInterstitial(ZVBaseTabBarController& root);

// The screens in the order they are drawn. Screen libraries add their entries here.
const std::vector<ScreenEntry>& screenTable();
