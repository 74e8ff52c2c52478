#include "platform/ui/Screen.h"

namespace platform::ui {

Screen& Screen::main() {
  static Screen* screen = new Screen();  // lives for the whole process
  return *screen;
}

}  // namespace platform::ui
