/*
 * Answers a content URL from the asset table. The URL is first reduced to a path, then several
 * asset keys are tried in turn, and the key that matched decides the content type. Without a table
 * the built-in page is returned for every URL.
 */
#include "shell/window/content.hpp"

#include <fmt/format.h>

#include <array>

#include "shell/window/backend.hpp"

namespace ravlo::shell::window {

namespace {

// Shown when the build carries no asset table, so the window still has a page with the bridge.
constexpr std::string_view fallback_page =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Ravlo</title></head>"
    "<body><div id=\"root\">Loading Ravlo...</div></body></html>";

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
  }};
  for (const auto& [extension, type] : types) {
    // The comparison is case-sensitive, so a key ending in ".PNG" gets the generic type below.
    if (key.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

// Drops the origin, query and fragment, and makes the path start with a slash. After the origin,
// "/docs/?a=1" becomes "/docs/index.html", and an empty rest becomes "/index.html".
std::string path_of(std::string_view url) {
  if (url.starts_with(content_origin)) url.remove_prefix(content_origin.size());
  auto end = url.find_first_of("?#");
  if (end != std::string_view::npos) url = url.substr(0, end);
  std::string path(url);
  if (path.empty() || path.back() == '/') path += "index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

}  // namespace

ContentResponse answer_content_request(const AssetSource* assets, std::string_view url) {
  auto path = path_of(url);
  if (assets != nullptr) {
    // The exact path wins. An unknown path ends at the main page with status 200, so the error
    // below needs a table without "/index.html".
    for (const auto& key : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
      if (auto data = assets->read_asset(key)) {
        return ContentResponse{200, std::string(content_type_for(key)), {}, std::move(*data)};
      }
    }
    auto message = fmt::format("asset not found: {}", path);
    return ContentResponse{500, "text/plain", {}, Bytes(message.begin(), message.end())};
  }
  return ContentResponse{200, "text/html", {}, Bytes(fallback_page.begin(), fallback_page.end())};
}

}  // namespace ravlo::shell::window
