// Concurrent tasks: bound calls, asset requests, watch and open tasks each run
// on a thread of their own so that the UI thread stays free for dialogs.
#pragma once

#include <functional>

namespace nolu::tasks {

// Starts fn on a new thread.
void spawn(std::function<void()> fn);

// Waits until every spawned task has returned (tests and shutdown).
void waitIdle();

}  // namespace nolu::tasks
