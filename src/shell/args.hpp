#pragma once
// Reading a call's arguments by camelCase key, with the JSON reader's error texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/call.hpp"

namespace ravlo::shell {

/// "invalid args `<key>` for command `<command>`: <cause>".
std::string arg_error(std::string_view command, std::string_view key, std::string_view cause);

enum class Presence { Required, Optional };

/// The raw JSON value under `key`: nullptr when absent (or null, for an optional argument).
/// Applies the bytes-payload, missing-key and null rules; the type check is the caller's.
Result<const nlohmann::json*> read_arg_json(const CommandCall& call, std::string_view command,
                                            std::string_view key, Presence presence);

Result<std::string> read_string_arg(const CommandCall& call, std::string_view command, std::string_view key);
Result<std::uint32_t> read_u32_arg(const CommandCall& call, std::string_view command, std::string_view key);
Result<std::uint64_t> read_u64_arg(const CommandCall& call, std::string_view command, std::string_view key);
Result<bool> read_bool_arg(const CommandCall& call, std::string_view command, std::string_view key);
/// Byte list; may move a pre-scanned vector out of the call, so it takes the call mutably.
Result<Bytes> read_bytes_arg(CommandCall& call, std::string_view command, std::string_view key);

Result<std::optional<std::string>> read_optional_string_arg(const CommandCall& call, std::string_view command,
                                                            std::string_view key);
Result<std::optional<std::uint32_t>> read_optional_u32_arg(const CommandCall& call, std::string_view command,
                                                           std::string_view key);
Result<std::optional<bool>> read_optional_bool_arg(const CommandCall& call, std::string_view command,
                                                   std::string_view key);

/// Conversions of one JSON value, giving the bare cause on failure (used for list elements too).
Result<std::string> json_to_string(const nlohmann::json& value);
Result<std::uint32_t> json_to_u32(const nlohmann::json& value);
Result<std::uint64_t> json_to_u64(const nlohmann::json& value);
Result<bool> json_to_bool(const nlohmann::json& value);

}  // namespace ravlo::shell
