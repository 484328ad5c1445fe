/*
 * Waits for changes to one file by watching its directory, and merges bursts of events into single
 * batches. watchWithInotify opens an inotify and an eventfd descriptor and hands both to the
 * watcher, which closes them on destruction. Each call to next polls the two, lets drain pick out
 * the events that concern the file, and returns once the debounce window closes. A stop, from
 * another thread or through the token, writes to the eventfd, which wakes the poll.
 */
#include "shell/watch/inotify_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/paths.h"
#include "base/system_error.h"

namespace nolu::shell {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kDirectoryEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM |
                                      IN_CREATE | IN_DELETE | IN_ATTRIB | IN_DELETE_SELF |
                                      IN_MOVE_SELF | IN_ONLYDIR;

// Reads errno, so it has to run before any other call that may change it.
std::string systemError(const char* what) {
  return nolu::systemError(errno, std::string(what) + "：").message;
}

class InotifyWatcher final : public FileWatcher {
 public:
  InotifyWatcher(int inotifyFd, int stopFd, std::string path, WatchOptions options)
      : inotifyFd_(inotifyFd),
        stopFd_(stopFd),
        path_(std::move(path)),
        name_(paths::base(path_)),
        options_(options) {}

  ~InotifyWatcher() override {
    ::close(inotifyFd_);
    ::close(stopFd_);
  }

  Result<ChangeBatch> next(std::stop_token stop) override {
    if (ended_) return fail("文件所在的文件夹已被移除，监听已结束");
    if (stopped_.load()) return fail("监听已停止");
    // Runs at once if the stop was already requested, so the poll below cannot sleep through it.
    std::stop_callback wake(stop, [this] { signalStop(); });

    bool pending = false;
    Clock::time_point first{}, last{};
    for (;;) {
      int timeoutMs = -1;
      if (pending) {
        // Each relevant event pushes the end of the window back, up to a cap counted from the
        // first one. With a debounce of 100 ms and a maxDelay of 1000 ms, events at 0 and 950 give
        // a due time of 1000, not 1050.
        const auto due = std::min(last + options_.debounce, first + options_.maxDelay);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
        timeoutMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
      }
      pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      const int n = ::poll(fds, 2, timeoutMs);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(systemError("文件监听失败"));
      }
      // A stop wins over a pending batch, which is dropped.
      if (stop.stop_requested() || stopped_.load() || (fds[1].revents & POLLIN)) {
        return fail("监听已停止");
      }
      if (n == 0) {
        if (!pending) continue;
        // The window closed: deliver the batch. A removed file is only a
        // change: the folder is still watched for its name, so the file
        // written there again is followed. A folder that went has taken the
        // watch with it: this batch is the last.
        if (folderGone_) ended_ = true;
        return ChangeBatch{{path_}};
      }
      if (fds[0].revents & POLLIN) {
        auto relevant = drain();
        if (!relevant) return relevant.error();
        if (*relevant) {
          const auto now = Clock::now();
          if (!pending) first = now;
          pending = true;
          last = now;
        }
      }
    }
  }

  void stop() override {
    stopped_.store(true);
    signalStop();
  }

 private:
  void signalStop() {
    // The counter is never read back, so the eventfd stays readable and later calls to next fail
    // too, even after a stop that came only through the token.
    const uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
  }

  // Reads the queued events; true when one of them concerns the file.
  Result<bool> drain() {
    alignas(inotify_event) char buffer[16384];
    bool relevant = false;
    for (;;) {
      const ssize_t got = ::read(inotifyFd_, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
        return fail(systemError("文件监听失败"));
      }
      if (got == 0) break;
      for (ssize_t off = 0; off < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + off);
        // The folder went away (removed, moved, unmounted): the watch ends.
        // A lost queue may have held a change of the file.
        if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
          relevant = true;
          folderGone_ = true;
        } else if (e->mask & IN_Q_OVERFLOW) {
          relevant = true;
        } else if (e->len > 0 && name_ == e->name) {
          relevant = true;
        }
        // Records vary in size: len counts the name with its padding, so a 16-byte header with a
        // len of 16 moves off by 32.
        off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return relevant;
  }

  int inotifyFd_;
  int stopFd_;
  std::string path_;
  // Built from path_, so it must stay declared after it.
  std::string name_;
  WatchOptions options_;
  bool folderGone_ = false;
  bool ended_ = false;
  // Atomic because stop may run on another thread while next waits.
  std::atomic<bool> stopped_{false};
};

}  // namespace

Result<std::unique_ptr<FileWatcher>> watchWithInotify(const std::string& path,
                                                      const WatchOptions& options) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return fail(systemError("无法创建文件监听"));
  const int stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stopFd < 0) {
    // The message is built first because close may overwrite errno.
    const auto message = systemError("无法创建文件监听");
    ::close(fd);
    return fail(message);
  }
  if (::inotify_add_watch(fd, paths::dir(path).c_str(), kDirectoryEvents) < 0) {
    const auto message = systemError("无法监听文件所在目录");
    ::close(fd);
    ::close(stopFd);
    return fail(message);
  }
  return std::unique_ptr<FileWatcher>(std::make_unique<InotifyWatcher>(fd, stopFd, path, options));
}

}  // namespace nolu::shell
