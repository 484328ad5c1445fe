/*
 * Finds an operation by name, parses its JSON arguments and runs it; handler does this on a
 * separate task and passes the outcome to reply.
 */
#include "bridge.h"

#include "tasks.h"

namespace nolu::bridge {

Outcome Dispatcher::call(const std::string& name, const std::string& argumentsJson,
                         shell::CallContext context) const {
  const auto it = operations_.find(name);
  if (it == operations_.end()) return {false, "未知的调用：" + name};
  // With false, a parse error yields a discarded value instead of an exception.
  auto arguments = nlohmann::json::parse(argumentsJson, nullptr, false);
  if (arguments.is_discarded()) return {false, "调用参数不是有效的 JSON"};
  return it->second(arguments, context);
}

shell::CallHandler Dispatcher::handler() const {
  return [this](std::string name, std::string argumentsJson, shell::CallContext context,
                shell::Reply reply) {
    // The task keeps this, so the Dispatcher must outlive every running call.
    tasks::spawn([this, name = std::move(name), argumentsJson = std::move(argumentsJson), context,
                  reply = std::move(reply)] {
      Outcome outcome = call(name, argumentsJson, context);
      reply(outcome.ok, std::move(outcome.payload));
    });
  };
}

}  // namespace nolu::bridge
