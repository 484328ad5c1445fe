/*
 * Turns the arguments after the program name into an Invocation, and an Invocation into the text
 * and exit status to report. parse walks the arguments once: it either gathers files for a run or
 * returns early with a fresh result, so files seen before --help are dropped. reply then maps the
 * chosen action to its output. Neither prints or exits; that is left to the caller.
 */
#include "app/command_line.h"

#include <utility>

#ifndef NOLU_VERSION
#error "NOLU_VERSION is set by the build from the project's version"
#endif

namespace nolu::command_line {

namespace {

// Everything the window system would otherwise read as an option of its own
// is a plain file name by the time it leaves here.
std::string asFileArgument(const std::string& name) {
  if (!name.empty() && name.front() == '-') return "./" + name;
  return name;
}

Invocation decided(Action action, std::string offending = {}) {
  Invocation result;
  result.action = action;
  result.offending = std::move(offending);
  return result;
}

Reply answer(std::string out, std::string err, int status) {
  Reply result;
  result.out = std::move(out);
  result.err = std::move(err);
  result.status = status;
  return result;
}

}  // namespace

Invocation parse(const std::vector<std::string>& args) {
  Invocation result;
  bool onlyFiles = false;
  for (const std::string& arg : args) {
    if (arg.empty()) continue;
    // Once "--" has been seen, the dash test no longer applies: in "-- --help" the second argument
    // becomes the file "./--help".
    if (onlyFiles || arg.front() != '-') {
      result.files.push_back(asFileArgument(arg));
      continue;
    }
    if (arg == "--") {
      onlyFiles = true;
    } else if (arg == "--help") {
      return decided(Action::ShowHelp);
    } else if (arg == "--version") {
      return decided(Action::ShowVersion);
    } else if (arg == "--automation") {
      result.automation = true;
    } else {
      // Options are matched whole, so "--help=x" ends here, and so does a lone "-".
      return decided(Action::Refuse, arg);
    }
  }
  return result;
}

std::string_view version() { return NOLU_VERSION; }

Reply reply(const Invocation& invocation) {
  switch (invocation.action) {
    case Action::ShowHelp:
      return answer(
          "Usage: nolu [FILE…]\n"
          "Opens Markdown files in Nolu (静笺), a quiet reader with a light editor.\n"
          "\n"
          "Options:\n"
          "  --help     show this help and exit\n"
          "  --version  show the version and exit\n"
          "  --         take every later argument as a file, even one starting with '-'\n",
          "", 0);
    case Action::ShowVersion:
      return answer("Nolu " + std::string(version()) + "\n", "", 0);
    case Action::Refuse:
      return answer("",
                    "nolu: unknown option '" + invocation.offending +
                        "'\nTry 'nolu --help' for the options.\n",
                    2);
    case Action::Run:
      break;
  }
  // Run has nothing to print and gives empty texts with status 0. The switch has no default label,
  // so a compiler that checks enum switches can point out an Action without a case.
  return {};
}

}  // namespace nolu::command_line
