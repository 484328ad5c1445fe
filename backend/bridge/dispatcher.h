// The script bridge's dispatch: page calls arrive by name with a JSON array of
// arguments, run on a task of their own, and answer with a JSON value or the
// error's text. Which operations exist, and their parameters, is said once,
// in table.h.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/json.h"
#include "base/result.h"
#include "shell/shell.h"

namespace nolu::bridge {

struct Outcome {
  bool ok = true;
  std::string payload;  // a JSON value when ok, else the error text
};

// What a call whose arguments are not of the operation's types answers.
inline constexpr char kWrongArgumentType[] = "调用参数类型不正确";

namespace detail {

template <class T>
struct Decode;

template <>
struct Decode<std::string> {
  static std::optional<std::string> from(const nlohmann::json& v) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
  }
};

template <>
struct Decode<bool> {
  static std::optional<bool> from(const nlohmann::json& v) {
    if (!v.is_boolean()) return std::nullopt;
    return v.get<bool>();
  }
};

// Integers the page sends may arrive as JSON numbers of any size: only those
// a signed 64-bit integer holds exactly are accepted.
template <>
struct Decode<std::int64_t> {
  static std::optional<std::int64_t> from(const nlohmann::json& v) {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
      // 2^63 is exact as a double; every double in [-2^63, 2^63) converts.
      constexpr double kLimit = 9223372036854775808.0;
      const double d = v.get<double>();
      if (!(d >= -kLimit && d < kLimit) || std::trunc(d) != d) return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
  }
};

template <class T>
Outcome encodeResult(T&& value) {
  return {true, json::encode(value)};
}

template <class T>
Outcome encodeResult(Result<T>&& result) {
  if (!result) return {false, result.message()};
  return {true, json::encode(result.value())};
}

inline Outcome encodeResult(Status&& status) {
  if (!status) return {false, status.message()};
  return {true, "null"};
}

template <class T>
using Plain = std::remove_cvref_t<T>;

template <class... Args>
struct TakesContext : std::false_type {};
template <class... Rest>
struct TakesContext<shell::CallContext, Rest...> : std::true_type {};

// How many arguments the page sends: a leading call context is the shell's.
template <class... Args>
constexpr std::size_t pageArity() {
  return sizeof...(Args) - (TakesContext<Plain<Args>...>::value ? 1 : 0);
}

}  // namespace detail

// The parameter names of one table entry, as an array whose size is known
// at compile time.
template <class... Names>
constexpr std::array<std::string_view, sizeof...(Names)> parameters(Names... names) {
  return {std::string_view(names)...};
}

class Dispatcher {
 public:
  using Operation = std::function<Outcome(const nlohmann::json& arguments, shell::CallContext)>;

  // Binds a member function under the names the table gives its parameters.
  // A first parameter of type CallContext is filled by the shell; the others
  // are decoded from the page's arguments in order.
  template <class Object, class R, class... Args, std::size_t N>
  void bind(std::string name, Object* object, R (Object::*method)(Args...),
            const std::array<std::string_view, N>& /*parameters*/) {
    static_assert(N == detail::pageArity<Args...>(),
                  "the table names as many parameters as the page sends");
    operations_[std::move(name)] = [object, method](const nlohmann::json& arguments,
                                                    shell::CallContext context) -> Outcome {
      return invoke<R, detail::Plain<Args>...>(arguments, context, [&](auto&&... decoded) -> R {
        return (object->*method)(std::forward<decltype(decoded)>(decoded)...);
      });
    };
  }

  // Runs one call on the calling thread.
  Outcome call(const std::string& name, const std::string& argumentsJson,
               shell::CallContext context) const;

  // The shell's CallHandler: runs each call on a task of its own.
  shell::CallHandler handler() const;

  bool has(const std::string& name) const { return operations_.count(name) != 0; }

 private:
  template <class R, class... Args, class Fn>
  static Outcome invoke(const nlohmann::json& arguments, shell::CallContext context, Fn&& fn) {
    if constexpr (detail::TakesContext<Args...>::value) {
      return invokeWithContext<R>(arguments, context, std::forward<Fn>(fn),
                                  std::type_identity<std::tuple<Args...>>{});
    } else {
      return invokeDecoded<R, Args...>(arguments, std::forward<Fn>(fn));
    }
  }

  template <class R, class First, class... Rest, class Fn>
  static Outcome invokeWithContext(const nlohmann::json& arguments, shell::CallContext context,
                                   Fn&& fn, std::type_identity<std::tuple<First, Rest...>>) {
    return invokeDecoded<R, Rest...>(arguments, [&](auto&&... decoded) -> R {
      return fn(context, std::forward<decltype(decoded)>(decoded)...);
    });
  }

  template <class R, class... Args, class Fn>
  static Outcome invokeDecoded(const nlohmann::json& arguments, Fn&& fn) {
    if (!arguments.is_array() || arguments.size() != sizeof...(Args)) {
      return {false, "调用参数数量不正确"};
    }
    return decodeAt<R, 0, Args...>(arguments, std::forward<Fn>(fn));
  }

  template <class R, std::size_t I, class... Args, class Fn, class... Done>
  static Outcome decodeAt(const nlohmann::json& arguments, Fn&& fn, Done&&... done) {
    if constexpr (I == sizeof...(Args)) {
      if constexpr (std::is_void_v<R>) {
        fn(std::forward<Done>(done)...);
        return {true, "null"};
      } else {
        return detail::encodeResult(fn(std::forward<Done>(done)...));
      }
    } else {
      using Arg = std::tuple_element_t<I, std::tuple<Args...>>;
      auto value = detail::Decode<Arg>::from(arguments[I]);
      if (!value) return {false, kWrongArgumentType};
      return decodeAt<R, I + 1, Args...>(arguments, std::forward<Fn>(fn),
                                         std::forward<Done>(done)..., std::move(*value));
    }
  }

  std::map<std::string, Operation, std::less<>> operations_;
};

}  // namespace nolu::bridge
