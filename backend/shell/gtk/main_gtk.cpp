// The desktop program: the GTK shell under the application.
#include <cstring>
#include <string>
#include <vector>

#include "main.h"
#include "page.h"
#include "shell/gtk/app.h"

int main(int argc, char** argv) {
  nolu::shell::gtk::AppOptions options;
  for (int i = 0; i < argc; ++i) {
    // WebKitWebDriver appends --automation; GApplication must not see it.
    if (i > 0 && std::strcmp(argv[i], "--automation") == 0) {
      options.automation = true;
      continue;
    }
    options.arguments.emplace_back(argv[i]);
  }
  nolu::shell::gtk::App app(std::move(options));
  nolu::Application application(app, nolu::page::source());
  application.start();
  return application.run();
}
