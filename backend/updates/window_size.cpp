/*
 * Gives the window's base size and clamps requests: without notes, 300 × 700 becomes 480 × 600;
 * with notes, height is fixed.
 */
#include "updates/window_size.h"

#include <algorithm>

namespace nolu {

WindowSize baseUpdateWindowSize(bool notes) {
  return notes ? WindowSize{620, 440} : WindowSize{480, 148};
}

WindowSize requestedUpdateWindowSize(bool notes, int width, int height) {
  const WindowSize base = baseUpdateWindowSize(notes);
  return {std::clamp(width, base.width, 1000), notes ? 440 : std::clamp(height, 80, 600)};
}

}  // namespace nolu
