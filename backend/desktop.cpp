// The window's place on the desktop.
#include "reader.h"

namespace nolu {

void Reader::ShowWindow() {
  shell::Window* w = window();
  if (!w) return;
  w->show();
  if (w->isMinimised()) w->restore();
  w->focus();
}

}  // namespace nolu
