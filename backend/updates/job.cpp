#include "updates/job.h"

#include <algorithm>

#include "updates/texts.h"
#include "updates/window_size.h"

namespace nolu {

namespace {

using shell::UpdateButton;
using shell::UpdateView;

// A view as the job set it, and whether its window was wanted then.
struct Snapshot {
  UpdateView view;
  bool open = false;
};

// Brings the window in line with the job: opened, showing the view, sized for
// it; closed once the job ended or was cancelled. Runs on the UI thread. The
// job thread passes each view it sets, in order, so that every step of a
// download is seen and a view set while no window was wanted never shows up
// later; other callers pass none and get the view as it is by then, which is
// never older than one queued before.
void syncWindow(const std::shared_ptr<UpdateJob>& job,
                std::optional<Snapshot> snapshot = std::nullopt) {
  std::optional<UpdateView> current;
  bool open, over;
  {
    std::lock_guard lock(job->mu);
    current = snapshot ? std::optional(snapshot->view) : job->view;
    open = snapshot ? snapshot->open : job->windowOpen;
    over = job->ended || job->cancelled;
  }
  if (over) {
    if (job->window) {
      job->window->close();
      job->window.reset();
    }
    return;
  }
  if (!open || !current) return;
  if (!job->window) {
    job->window = job->app.createUpdateWindow();
    std::weak_ptr<UpdateJob> weak = job;
    job->window->onAnswer([weak](const shell::UpdateAnswer& answer) {
      auto job = weak.lock();
      if (!job) return;
      bool cancelled = false;
      {
        std::lock_guard lock(job->mu);
        if (job->ended || job->cancelled || !job->view || answer.prompt != job->view->prompt) {
          return;
        }
        const auto& buttons = job->view->buttons;
        const auto it = std::find_if(buttons.begin(), buttons.end(),
                                     [&](const UpdateButton& b) { return b.id == answer.button; });
        if (it == buttons.end() || it->disabled) return;
        if (answer.button == update_texts::kCancel) {
          job->cancelled = cancelled = true;
          job->cancel.cancel();
        } else {
          job->answer = answer;
        }
      }
      job->changed.notify_all();
      // "取消" ends the job at once: its window goes now, whatever the
      // source is still doing.
      if (cancelled) job->app.runOnUiThread([job] { syncWindow(job); });
    });
    job->window->onClosed([weak] {
      auto job = weak.lock();
      if (!job) return;
      {
        std::lock_guard lock(job->mu);
        job->cancelled = true;
        job->cancel.cancel();
      }
      job->changed.notify_all();
      job->app.runOnUiThread([job] { syncWindow(job); });
    });
    job->window->onSizeRequest([weak](int width, int height) {
      auto job = weak.lock();
      if (!job || !job->window) return;
      const WindowSize size =
          requestedUpdateWindowSize(job->shownNotes.value_or(false), width, height);
      job->window->resize(size.width, size.height);
    });
  }
  const bool notes = !current->notes.empty();
  if (job->shownNotes != notes) {
    const WindowSize size = baseUpdateWindowSize(notes);
    job->window->resize(size.width, size.height);
    job->shownNotes = notes;
  }
  if (job->shown != current) {
    job->window->show(*current);
    job->shown = current;
  }
}

void refresh(const std::shared_ptr<UpdateJob>& job, std::optional<Snapshot> snapshot) {
  job->app.runOnUiThread([job, snapshot = std::move(snapshot)] { syncWindow(job, snapshot); });
}

}  // namespace

void refresh(const std::shared_ptr<UpdateJob>& job) { refresh(job, std::nullopt); }

bool setView(const std::shared_ptr<UpdateJob>& job, UpdateView v, OpenWindow open) {
  bool shown;
  {
    std::lock_guard lock(job->mu);
    const bool same = job->view && job->view->kind == v.kind && job->view->buttons == v.buttons;
    v.prompt = same ? job->view->prompt : ++job->prompts;
    if (!same) job->answer.reset();
    job->view = v;
    if (open == OpenWindow::always || (open == OpenWindow::ifUser && job->user))
      job->windowOpen = true;
    shown = job->windowOpen;
  }
  refresh(job, Snapshot{std::move(v), shown});
  return shown;
}

std::optional<shell::UpdateAnswer> waitAnswer(const std::shared_ptr<UpdateJob>& job) {
  std::unique_lock lock(job->mu);
  job->changed.wait(lock, [&] { return job->cancelled || job->answer.has_value(); });
  if (job->cancelled) return std::nullopt;
  auto answer = std::move(job->answer);
  job->answer.reset();
  return answer;
}

bool isUser(const std::shared_ptr<UpdateJob>& job) {
  std::lock_guard lock(job->mu);
  return job->user;
}

bool isCancelled(const std::shared_ptr<UpdateJob>& job) {
  std::lock_guard lock(job->mu);
  return job->cancelled;
}

bool showing(const std::shared_ptr<UpdateJob>& job) {
  std::lock_guard lock(job->mu);
  return job->user || job->windowOpen;
}

void cancelJob(const std::shared_ptr<UpdateJob>& job) {
  {
    std::lock_guard lock(job->mu);
    job->cancelled = true;
    job->cancel.cancel();
  }
  job->changed.notify_all();
  refresh(job);
}

}  // namespace nolu
