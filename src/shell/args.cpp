/*
 * Turns one named argument of a call into a typed value, or into an error text that names the key
 * and the command. The string, number and boolean readers pair a json_to_* conversion with
 * read_required or read_optional, which fetch the raw JSON through read_arg_json and wrap the
 * conversion's bare cause with arg_error. Byte lists can take another path, which moves an already
 * scanned vector out of the call and so changes it.
 */
#include "shell/args.hpp"

#include <fmt/format.h>

#include <limits>

#include "shell/call_args_impl.hpp"
#include "shell/json_text.hpp"

namespace ravlo::shell {

std::string arg_error(std::string_view command, std::string_view key, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

Result<const nlohmann::json*> read_arg_json(const CommandCall& call, std::string_view command, std::string_view key,
                                            Presence presence) {
  const auto& args = call.args.impl();
  // Checked before the lookup, so with a bytes payload even an optional argument fails instead of
  // counting as absent.
  if (args.is_bytes) {
    return make_error(arg_error(
        command, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key)));
  }
  const nlohmann::json* value = args.find(key);
  if (value == nullptr) {
    if (presence == Presence::Optional) return nullptr;
    return make_error(arg_error(command, key, fmt::format("command {} missing required key {}", command, key)));
  }
  // An explicit null counts as absent only for an optional argument. For a required one it is
  // returned, and the conversion then refuses it as a wrong type.
  if (value->is_null() && presence == Presence::Optional) return nullptr;
  return value;
}

namespace {

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json_text::describe_unexpected(value), expected);
}

std::string invalid_value(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", json_text::describe_unexpected(value), expected);
}

// Failures come in two kinds: a whole number outside T is an invalid value, anything else,
// fractions and 1.0 included, is an invalid type. For u32, 4294967295 passes and 4294967296 is an
// invalid value.
template <class T>
Result<T> json_to_unsigned(const nlohmann::json& value, std::string_view expected) {
  // Must come before the is_number_integer test, which the JSON library also answers with true for
  // unsigned numbers; those above the int64_t maximum would not survive the signed read there.
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<T>::max()) return make_error(invalid_value(value, expected));
    return static_cast<T>(number);
  }
  if (value.is_number_integer()) {
    // "-0" is a signed zero for the parser, and in range.
    if (value.get<std::int64_t>() == 0) return static_cast<T>(0);
    return make_error(invalid_value(value, expected));
  }
  return make_error(invalid_type(value, expected));
}

template <class T, class Convert>
Result<T> read_required(const CommandCall& call, std::string_view command, std::string_view key, Convert convert) {
  const nlohmann::json* value = TRY(read_arg_json(call, command, key, Presence::Required));
  auto converted = convert(*value);
  // The conversion gives only the bare cause; key and command are added here, once.
  if (!converted) return make_error(arg_error(command, key, converted.error()));
  return std::move(*converted);
}

template <class T, class Convert>
Result<std::optional<T>> read_optional(const CommandCall& call, std::string_view command, std::string_view key,
                                       Convert convert) {
  const nlohmann::json* value = TRY(read_arg_json(call, command, key, Presence::Optional));
  // Covers both a missing key and an explicit null, so the caller cannot tell them apart. A
  // present value of the wrong type still fails.
  if (value == nullptr) return std::optional<T>{};
  auto converted = convert(*value);
  if (!converted) return make_error(arg_error(command, key, converted.error()));
  return std::optional<T>(std::move(*converted));
}

}  // namespace

Result<std::string> json_to_string(const nlohmann::json& value) {
  if (!value.is_string()) return make_error(invalid_type(value, "a string"));
  return value.get<std::string>();
}
Result<std::uint32_t> json_to_u32(const nlohmann::json& value) {
  return json_to_unsigned<std::uint32_t>(value, "u32");
}
Result<std::uint64_t> json_to_u64(const nlohmann::json& value) {
  return json_to_unsigned<std::uint64_t>(value, "u64");
}
Result<bool> json_to_bool(const nlohmann::json& value) {
  if (!value.is_boolean()) return make_error(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::string> read_string_arg(const CommandCall& call, std::string_view command, std::string_view key) {
  return read_required<std::string>(call, command, key, json_to_string);
}
Result<std::uint32_t> read_u32_arg(const CommandCall& call, std::string_view command, std::string_view key) {
  return read_required<std::uint32_t>(call, command, key, json_to_u32);
}
Result<std::uint64_t> read_u64_arg(const CommandCall& call, std::string_view command, std::string_view key) {
  return read_required<std::uint64_t>(call, command, key, json_to_u64);
}
Result<bool> read_bool_arg(const CommandCall& call, std::string_view command, std::string_view key) {
  return read_required<bool>(call, command, key, json_to_bool);
}
Result<std::optional<std::string>> read_optional_string_arg(const CommandCall& call, std::string_view command,
                                                            std::string_view key) {
  return read_optional<std::string>(call, command, key, json_to_string);
}
Result<std::optional<std::uint32_t>> read_optional_u32_arg(const CommandCall& call, std::string_view command,
                                                           std::string_view key) {
  return read_optional<std::uint32_t>(call, command, key, json_to_u32);
}
Result<std::optional<bool>> read_optional_bool_arg(const CommandCall& call, std::string_view command,
                                                   std::string_view key) {
  return read_optional<bool>(call, command, key, json_to_bool);
}

Result<Bytes> read_bytes_arg(CommandCall& call, std::string_view command, std::string_view key) {
  auto& args = call.args.impl();
  if (!args.is_bytes) {
    // A bytes payload skips this branch and gets its error from read_arg_json, by way of
    // read_required.
    if (auto it = args.scanned.find(key); it != args.scanned.end() && !it->second.taken) {
      auto& scanned = it->second;
      if (scanned.list.bad_element) return make_error(arg_error(command, key, *scanned.list.bad_element));
      // Marks the entry as its vector is moved out, so a second read of the key goes to the JSON
      // route below instead of returning the emptied vector.
      scanned.taken = true;
      return std::move(scanned.list.bytes);
    }
  }
  return read_required<Bytes>(call, command, key, [](const nlohmann::json& value) -> Result<Bytes> {
    if (!value.is_array()) return make_error(invalid_type(value, "a sequence"));
    Bytes bytes;
    bytes.reserve(value.size());
    for (const auto& element : value) {
      if (auto cause = json_index::u8_element_cause(element)) return make_error(std::move(*cause));
      // The narrowing relies on u8_element_cause having passed the element; the first one it
      // refuses ends the whole read.
      bytes.push_back(static_cast<std::uint8_t>(element.get<std::int64_t>()));
    }
    return bytes;
  });
}

}  // namespace ravlo::shell
