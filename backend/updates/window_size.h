// The update window's sizes: one for each kind of view, and the bounds of a
// size its page asks for.
#pragma once

namespace nolu {

struct WindowSize {
  int width = 0;
  int height = 0;

  bool operator==(const WindowSize&) const = default;
};

// 480 × 148, or 620 × 440 with release notes.
WindowSize baseUpdateWindowSize(bool notes);
// A size the window's page asked for, clamped: the width between the base
// width and 1000, the height between 80 and 600, or 440 with notes.
WindowSize requestedUpdateWindowSize(bool notes, int width, int height);

}  // namespace nolu
