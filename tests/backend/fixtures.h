// Shared test fixtures: temporary directories with real files, and a Reader
// running on the testing shell with its window created.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/application.h"
#include "base/tasks.h"
#include "reader/reader.h"
#include "shell/testing/test_shell.h"

namespace nolu::testing {

// A fresh directory under the system's temporary directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nolu-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    // Resolve links in the temporary directory itself, so resolved document
    // paths compare equal to the paths the tests build.
    path_ = std::filesystem::canonical(made).string();
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes bytes to a file (directories created), in place.
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string p = *this / name;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p;
  }

  // Replaces a file the way many editors save: a new file renamed over it.
  std::string replace(const std::string& name, const std::string& bytes) const {
    const std::string p = *this / name;
    const std::string tmp = p + ".tmp-save";
    std::ofstream(tmp, std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::rename(tmp, p);
    return p;
  }

 private:
  std::string path_;
};

// A file's permission bits (0 where it cannot be read).
inline mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A started testing shell, the Application wiring on it, and its window.
class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    shell.setConfigDir(config.path());
    application = std::make_unique<Application>(
        shell, [](std::string_view) -> const shell::PageFile* { return nullptr; });
    application->start();
    shell.start();
    application->windowReady().wait();
    application->modeRestored().wait();
    window = shell.window();
    ASSERT_NE(window, nullptr);
  }

  void TearDown() override {
    reader().close();
    tasks::waitIdle();
    application.reset();
  }

  Reader& reader() { return application->reader(); }

  // The payloads of every document-changed event so far, decoded.
  std::vector<nlohmann::json> documentsPublished() {
    std::vector<nlohmann::json> out;
    for (const auto& e : window->events("document-changed"))
      out.push_back(nlohmann::json::parse(e.payload));
    return out;
  }

  // Waits for the n-th document-changed event (1-based) and returns it.
  nlohmann::json waitForDocument(std::size_t n,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    if (!window->waitForEvents("document-changed", n, timeout)) return nullptr;
    return documentsPublished().at(n - 1);
  }

  // Gives a watch task time to notice a change that should not publish.
  static void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(800)); }

  TempDir config;
  TempDir dir;
  shell::testing::TestApp shell;
  std::unique_ptr<Application> application;
  shell::testing::TestWindow* window = nullptr;
};

}  // namespace nolu::testing
