#pragma once
// Inside of CallArgs; only the argument reader looks here.
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/call.hpp"
#include "shell/json_index.hpp"

namespace ravlo::shell {

struct CallArgs::Impl {
  bool is_bytes = false;
  Bytes body;

  /// The parsed view. Members that were scanned as byte lists are absent here until someone asks
  /// for them as JSON (see find).
  mutable nlohmann::json value;

  /// A top-level member read by the byte-list scanner, with its place in the text.
  struct ScannedList {
    json_index::ByteList list;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool taken = false;  // the bytes were moved out
  };
  mutable std::map<std::string, ScannedList, std::less<>> scanned;
  std::shared_ptr<const std::string> text;  // kept while scanned members may still be asked for

  /// The member `key` as JSON (nullptr when missing or when the arguments are not an object).
  /// A scanned list is parsed into the view on first use, so it keeps the reader's exact semantics.
  const nlohmann::json* find(std::string_view key) const;
};

}  // namespace ravlo::shell
