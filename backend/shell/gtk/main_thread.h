// The GTK main thread: every GTK, WebKit and JavaScriptCore call happens there.
// Work from other threads is queued onto the default main context; work that
// needs an answer waits for it.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>

namespace nolu::shell::gtk {

// Records the calling thread as the main thread; called once, first thing.
void adoptMainThread();
bool onMainThread();

// Queues fn on the main loop, even when called on the main thread, so that a
// caller holding a lock never runs into its own work. Returns false once the
// loop has ended; fn is then dropped.
bool postToMainThread(std::function<void()> fn);

// Runs fn on the main thread and returns its value: directly when already
// there, else queued while the caller waits. Empty once the loop has ended,
// also when the job was queued but dropped unrun at the end.
template <class T>
std::optional<T> callOnMainThread(std::function<T()> fn) {
  if (onMainThread()) return fn();
  // The job owns the answer: when it is dropped unrun, the answer is empty.
  struct Answer {
    std::promise<std::optional<T>> promise;
    bool given = false;
    ~Answer() {
      if (!given) promise.set_value(std::nullopt);
    }
  };
  auto answer = std::make_shared<Answer>();
  auto future = answer->promise.get_future();
  if (!postToMainThread([fn = std::move(fn), answer] {
        answer->promise.set_value(fn());
        answer->given = true;
      })) {
    return std::nullopt;
  }
  answer.reset();
  return future.get();
}

// Called when the application's loop has returned: runs what is still queued
// for a bounded time, drops the rest, then refuses new work.
void endMainLoop();

}  // namespace nolu::shell::gtk
