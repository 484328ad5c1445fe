// Start-up and wiring: creates the Reader, binds it to the script bridge,
// registers the asset scheme, creates the window and installs the menu bar
// when the shell is ready, and connects the window's and the application's
// events to Reader operations.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/bindings.h"
#include "bridge/dispatcher.h"
#include "reader/reader.h"
#include "shell/shell.h"

namespace nolu {

// A one-shot latch, released once; waiting after that returns at once.
class ReadySignal {
 public:
  void release();
  void wait();
  bool released();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

shell::WindowOptions mainWindowOptions();

class Application {
 public:
  // Package initialisation: hands the page to the shell.
  Application(shell::App& app, shell::PageSource page);

  // Start-up steps before the run: name, Reader, bridge, scheme, when-ready,
  // open-file and quit listeners.
  void start();
  // Runs the shell until it quits, then lets the tasks still running finish;
  // returns the process exit status.
  int run();
  // Where updates come from, the clock and the state file; before start().
  void setUpdaterOptions(UpdaterOptions options) { updaterOptions_ = std::move(options); }
  // How long the tasks still running at the end may take.
  void setSettleBound(std::chrono::milliseconds bound) { settleBound_ = bound; }

  Reader& reader() { return *reader_; }
  ReadySignal& windowReady() { return windowReady_; }
  // Released once the stored background mode has been restored (or failed to).
  ReadySignal& modeRestored() { return modeRestored_; }

 private:
  void whenReady();
  void settle(int status);

  shell::App& app_;
  std::unique_ptr<Reader> reader_;
  bridge::Dispatcher dispatcher_;
  WindowOperations windowOperations_;
  UpdaterOptions updaterOptions_;
  std::chrono::milliseconds settleBound_{10000};
  ReadySignal windowReady_;
  ReadySignal modeRestored_;
};

}  // namespace nolu
