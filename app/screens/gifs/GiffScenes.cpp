/*
 * Passes the launch-time registration on to the GIF screen's class.
 */
#include "app/screens/gifs/GiffScenes.h"

#include "app/screens/gifs/ZVGiffRingtoneViewController.h"

void registerGifScenes() { ZVGiffRingtoneViewController::registerScene(); }
