/*
 * Carries the command table inside the executable and decodes it on request. The assembler puts
 * the JSON bytes between two labels, embeddedCommands views them, decodeCommands turns them into
 * rows, and commands ends the process if that fails. Nothing is cached, so each call to commands
 * parses the bytes again.
 */
#include "app/shortcuts.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/json.h"

#ifndef NOLU_COMMANDS_JSON
#error "NOLU_COMMANDS_JSON must name frontend/src/commands.json"
#endif

// The table is pulled in by the assembler so that the program and the page are
// built from the very same file.
__asm__(
    ".section .rodata\n"
    ".balign 16\n"
    "nolu_commands_json: .incbin \"" NOLU_COMMANDS_JSON
    "\"\n"
    "nolu_commands_json_end:\n"
    ".previous\n");

extern "C" {
// Declared as arrays so that each name stands for the label's address; a pointer declaration would
// read the JSON bytes as an address.
extern const char nolu_commands_json[], nolu_commands_json_end[];
}

namespace nolu {

std::string_view embeddedCommands() {
  // No terminating zero follows the bytes, so the length has to come from the two labels.
  return {nolu_commands_json,
          static_cast<std::size_t>(nolu_commands_json_end - nolu_commands_json)};
}

Result<std::vector<shortcutCommand>> decodeCommands(std::string_view text) {
  // The false turns off exceptions: malformed text yields a discarded value, tested next.
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return fail("command table: not valid JSON");
  if (!value.is_array()) return fail("command table: not a JSON array");
  std::vector<shortcutCommand> table;
  table.reserve(value.size());
  for (const auto& row : value) {
    // One bad row fails the whole table; no partial table is returned.
    if (!row.is_object()) return fail("command table: a row is not a JSON object");
    shortcutCommand command;
    json::readField(row, "id", command.ID);
    json::readField(row, "label", command.Label);
    json::readField(row, "group", command.Group);
    json::readField(row, "key", command.Key);
    table.push_back(std::move(command));
  }
  return table;
}

std::vector<shortcutCommand> commands() { return decodeCommandsOrStop(embeddedCommands()); }

std::vector<shortcutCommand> decodeCommandsOrStop(std::string_view text) {
  auto table = decodeCommands(text);
  if (!table) {
    std::fprintf(stderr, "%s\n", table.message().c_str());
    std::abort();
  }
  return std::move(table).value();
}

// Compares ids exactly, and the first of several equal ids wins.
std::string acceleratorFor(const std::vector<shortcutCommand>& table, std::string_view id) {
  for (const auto& command : table) {
    if (command.ID == id) return command.Key;
  }
  return "";
}

}  // namespace nolu
