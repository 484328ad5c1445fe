// The desktop program: the GTK shell under the application.
#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/command_line.h"
#include "app/page.h"
#include "shell/gtk/app.h"
#include "updates/source.h"

int main(int argc, char** argv) {
  namespace cli = nolu::command_line;
  const cli::Invocation invocation = cli::parse(std::vector<std::string>(argv + 1, argv + argc));
  // --help, --version and mistakes are answered here, before GTK looks for a
  // display.
  if (invocation.action != cli::Action::Run) {
    const cli::Reply reply = cli::reply(invocation);
    std::fputs(reply.out.c_str(), stdout);
    std::fputs(reply.err.c_str(), stderr);
    return reply.status;
  }

  // A document's copies (its file's bytes, the bridge's reply carrying it)
  // are mapped and unmapped on their own, so they go back to the system once
  // the page has the document. Left to itself, the allocator raises this
  // threshold after the first such buffer is freed and keeps later ones in
  // its heap for good.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);

  nolu::shell::gtk::AppOptions options;
  // WebKitWebDriver appends --automation; GApplication sees only the files.
  options.automation = invocation.automation;
  options.arguments.emplace_back(argv[0]);
  options.arguments.insert(options.arguments.end(), invocation.files.begin(),
                           invocation.files.end());
  nolu::shell::gtk::App app(std::move(options));
  // The notices the build laid beside the program name its linked libraries
  // too; the page's own name only its npm packages.
  std::error_code failed;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", failed);
  nolu::Application application(
      app, nolu::page::source(failed ? "" : nolu::page::noticesBeside(executable.string())));
  nolu::UpdaterOptions updates;
  updates.source = nolu::updates::systemUpdateSource();
  application.setUpdaterOptions(std::move(updates));
  application.start();
  return application.run();
}
