// One update job: a check and what follows it, run on a task of the
// updater's, with the window that shows it. The job's task sets views and
// waits for answers; the window follows on the UI thread.
//
// Locks: each job's mu guards its view, its kind and its answers; the
// updater's mu, when both are held, comes first. No window step runs under
// it.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/shell.h"
#include "updates/fetch.h"

namespace nolu {

struct UpdateJob {
  UpdateJob(shell::App& app, bool user) : app(app), user(user) {}

  shell::App& app;
  updates::CancelToken cancel;

  std::mutex mu;
  std::condition_variable changed;
  bool user;
  bool windowOpen = false;  // the window is wanted
  bool ended = false;
  bool cancelled = false;  // closed or "取消"
  std::optional<shell::UpdateView> view;
  int prompts = 0;
  std::optional<shell::UpdateAnswer> answer;

  // The UI thread's alone.
  std::unique_ptr<shell::UpdateWindow> window;
  std::optional<shell::UpdateView> shown;
  std::optional<bool> shownNotes;
};

// Brings the job's window in line with the job, on the UI thread, with the
// job's view as it is by then.
void refresh(const std::shared_ptr<UpdateJob>& job);

enum class OpenWindow { always, ifUser };

// Makes v the job's view; a view of another kind or with other buttons gets
// a new prompt number. OpenWindow::always opens the window; ifUser opens it
// in a user-initiated job, and otherwise only updates a window already open.
// Answers false when nothing is shown (the job runs silently).
bool setView(const std::shared_ptr<UpdateJob>& job, shell::UpdateView v, OpenWindow open);

// Waits for a button of the current prompt; none when the job was cancelled.
std::optional<shell::UpdateAnswer> waitAnswer(const std::shared_ptr<UpdateJob>& job);

bool isUser(const std::shared_ptr<UpdateJob>& job);
bool isCancelled(const std::shared_ptr<UpdateJob>& job);
// The job is user-initiated or its window is open.
bool showing(const std::shared_ptr<UpdateJob>& job);
// Cancels the job: a download stops, a wait for an answer ends, the window
// closes.
void cancelJob(const std::shared_ptr<UpdateJob>& job);

}  // namespace nolu
