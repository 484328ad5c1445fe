// A window for tests that holds its open and save dialogs open until the
// test lets them answer, so the test can change the Reader meanwhile. The
// answers themselves come from the testing window's queues.
#pragma once

#include <condition_variable>
#include <mutex>

#include "shell/testing/test_shell.h"

namespace nolu::testing {

// The dialog call must run on another thread than the test, since it blocks in gate() until
// release() is called. The usual order is to start the dialog, call waitUntilOpen(), change the
// Reader, then call release(). Only the open and save dialogs are held; the other calls, message
// boxes included, go straight to the inner window.
class GatedWindow : public shell::Window {
 public:
  explicit GatedWindow(shell::testing::TestWindow& inner) : inner_(inner) {}

  // Waits until a dialog is open and waiting.
  void waitUntilOpen() {
    // Returns at once if a dialog has already arrived, so it does not matter which thread gets
    // here first.
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }
  // Lets the waiting dialog answer.
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

  Result<std::vector<std::string>> openDialog(const shell::OpenDialogOptions& options) override {
    // gate() has given up the mutex by the time it returns, so the inner window is called without
    // it held.
    gate();
    return inner_.openDialog(options);
  }
  Result<std::string> saveDialog(const shell::SaveDialogOptions& options) override {
    gate();
    return inner_.saveDialog(options);
  }

  void minimise() override { inner_.minimise(); }
  void maximise() override { inner_.maximise(); }
  void unmaximise() override { inner_.unmaximise(); }
  void toggleMaximised() override { inner_.toggleMaximised(); }
  bool isMaximised() override { return inner_.isMaximised(); }
  void toggleFullScreen() override { inner_.toggleFullScreen(); }
  void requestClose() override { inner_.requestClose(); }
  void setColorScheme(shell::ColorScheme scheme) override { inner_.setColorScheme(scheme); }
  void setTitle(std::string title) override { inner_.setTitle(std::move(title)); }
  void setEdited(bool edited) override { inner_.setEdited(edited); }
  Status emit(std::string_view event, std::string payload) override {
    return inner_.emit(event, std::move(payload));
  }
  void show() override { inner_.show(); }
  void hide() override { inner_.hide(); }
  bool isVisible() override { return inner_.isVisible(); }
  void focus() override { inner_.focus(); }
  bool isMinimised() override { return inner_.isMinimised(); }
  void restore() override { inner_.restore(); }
  void print() override { inner_.print(); }
  Result<std::string> renderPdf(const shell::PdfOptions& options) override {
    return inner_.renderPdf(options);
  }
  Result<int> messageBox(const shell::MessageOptions& options) override {
    return inner_.messageBox(options);
  }
  void onClose(std::function<void(shell::PreventableEvent&)> l) override {
    inner_.onClose(std::move(l));
  }
  void onClosed(std::function<void()> l) override { inner_.onClosed(std::move(l)); }
  void onFileDrop(std::function<void(const std::vector<std::string>&)> l) override {
    inner_.onFileDrop(std::move(l));
  }
  void onTitleChange(std::function<void(shell::PreventableEvent&)> l) override {
    inner_.onTitleChange(std::move(l));
  }
  void onPageDialog(std::function<shell::MessageOptions(const shell::PageDialog&)> l) override {
    inner_.onPageDialog(std::move(l));
  }
  void onNavigate(std::function<void(shell::NavigationEvent&)> l) override {
    inner_.onNavigate(std::move(l));
  }

 private:
  // Announces the dialog, then sleeps until released. Waiting gives up the mutex, which lets
  // waitUntilOpen() see open_ and release() set released_.
  void gate() {
    std::unique_lock lock(mu_);
    open_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return released_; });
  }

  // Held by reference, so the inner window must outlive this one.
  shell::testing::TestWindow& inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Neither flag is ever set back, so the gate works once: after release(), later dialogs pass
  // without stopping, and so does a first dialog that opens after it.
  bool open_ = false;
  bool released_ = false;
};

}  // namespace nolu::testing
