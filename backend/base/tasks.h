// Concurrent tasks: bound calls, asset requests, watch and open tasks each run
// on a thread of their own so that the UI thread stays free for dialogs.
#pragma once

#include <chrono>
#include <functional>

namespace nolu::tasks {

// Starts fn on a new thread.
void spawn(std::function<void()> fn);

// Waits until every spawned task has returned (tests).
void waitIdle();

// Waits at most bound for every spawned task to return; answers how many
// still run (shutdown).
int drain(std::chrono::milliseconds bound);

}  // namespace nolu::tasks
