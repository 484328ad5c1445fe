// The program's command line: what `nolu --help`, `nolu --version` and
// `nolu FILE…` ask for, decided before any window system is touched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nolu::command_line {

enum class Action {
  Run,          // start (or hand the files to the running instance)
  ShowHelp,     // print the usage and exit 0
  ShowVersion,  // print the version and exit 0
  Refuse,       // an option the program does not know: complain and exit 2
};

struct Invocation {
  Action action = Action::Run;
  // WebKitWebDriver starts the program with --automation.
  bool automation = false;
  // The files to open, in order. A name that begins with '-' (given after
  // "--") comes back as "./-name", so that no later option parser takes it
  // for an option.
  std::vector<std::string> files;
  // For Refuse: the argument that was not understood.
  std::string offending;
};

// Reads the arguments after the program name. The first --help or --version
// decides; an unknown option before it is refused. After "--" every argument
// is a file. Empty arguments name nothing and are skipped.
Invocation parse(const std::vector<std::string>& args);

// The program's version, e.g. "1.0.0", set once by the build.
std::string_view version();

// What a non-Run invocation prints on standard output and standard error,
// and the status the process exits with.
struct Reply {
  std::string out;
  std::string err;
  int status = 0;
};
Reply reply(const Invocation& invocation);

}  // namespace nolu::command_line
