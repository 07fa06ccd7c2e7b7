/*
 * Answers a page's URL with a file from an AssetSource, as status, headers and body. serve_asset
 * cuts the URL down to a decoded path, tries up to four keys in order and labels the first hit by
 * its leading bytes or else by the requested extension. The last key is index.html, so an unknown
 * path yields that page, and status 500 appears only when it is missing too.
 */
#include "shell/assets.hpp"

#include <fmt/format.h>

#include <array>

#include "shell/log.hpp"
#include "shell/utf8.hpp"

namespace ravlo::shell {

// Names are compared exactly, case included, and the first match wins, so a configured header that
// repeats a built-in name is not the one returned.
std::string_view AssetResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return {};
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.ends_with(tail);
}

// The tag match ignores ASCII case but needs a space or `>` right after the tag: `<!doctype html>`
// counts, `<br/>` does not.
bool is_html_start(std::string_view text) {
  std::size_t i = text.find_first_not_of(" \t\n\f\r");
  if (i == std::string_view::npos) return false;
  text.remove_prefix(i);
  static constexpr std::array<std::string_view, 17> tags = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (std::string_view tag : tags) {
    // Text no longer than the tag has no character after it to test; skipping it also keeps the
    // reads below in range.
    if (text.size() <= tag.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < tag.size() && same; ++k) {
      char c = text[k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == tag[k];
    }
    char next = text[tag.size()];
    if (same && (next == ' ' || next == '>')) return true;
  }
  return false;
}

std::string_view sniffed_type(const Bytes& body) {
  std::string_view bytes(reinterpret_cast<const char*>(body.data()), body.size());
  if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "image/webp";
  if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
  if (bytes.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
  if (is_html_start(bytes)) return "text/html";
  return {};
}

// Without a dot the whole path is looked up, so `js` gives text/javascript. The match is
// case-sensitive, and an unknown extension gives text/html.
std::string_view type_by_extension(std::string_view path) {
  auto dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Row {
    std::string_view ext, type;
  };
  static constexpr std::array<Row, 17> table = {{
      {"bin", "application/octet-stream"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
      {"", ""},
  }};
  for (const Row& row : table)
    if (!row.ext.empty() && row.ext == ext) return row.type;
  return "text/html";
}

std::string as_key(std::string_view candidate) {
  if (candidate.starts_with('/')) return std::string(candidate);
  return "/" + std::string(candidate);
}

}  // namespace

// Escapes are decoded once, so `%2541` gives `%41`, and a `%` without two hex digits stays as it
// is. Raw bytes are collected first because one character may span several escapes, as in
// `%C3%A9`.
std::string percent_decode_lossy(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      raw += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
      continue;
    }
    raw += text[i];
  }
  return utf8::lossy(raw);
}

std::string_view asset_content_type(std::string_view path, const Bytes& body) {
  // SVG is typed by its extension alone, since a file that opens with a comment could be sniffed
  // as HTML.
  if (!ends_with(path, ".svg")) {
    std::string_view sniffed = sniffed_type(body);
    if (!sniffed.empty() && sniffed != "text/plain") return sniffed;
  }
  return type_by_extension(path);
}

AssetResponse serve_asset(const AssetSource& assets, const SecuritySettings& security, std::string_view url) {
  // Query and fragment go before decoding, so an escaped `%3F` stays part of the path. After the
  // origin, `/docs/?v=1` becomes `docs`, and the keys are `/docs`, `/docs.html`,
  // `/docs/index.html` and `/index.html`.
  std::string_view text = url.substr(0, url.find_first_of("?#"));
  // A URL that does not start with the origin leaves an empty path and so gets index.html.
  std::string_view rest = text.starts_with(content_origin) ? text.substr(content_origin.size()) : std::string_view{};
  if (rest.ends_with('/')) rest.remove_suffix(1);
  std::string path = percent_decode_lossy(rest);
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);

  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  std::optional<Bytes> body;
  std::string winner;
  for (const std::string& candidate : candidates) {
    winner = as_key(candidate);
    body = assets.read_asset(winner);
    if (body) break;
    log::lib().debug("asset {} not found, trying the next candidate", winner);
  }

  AssetResponse response;
  if (!body) {
    std::string message = "asset not found: " + path;
    log::lib().error("{}", message);
    response.status = 500;
    response.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", std::string(content_origin)}};
    response.body.assign(message.begin(), message.end());
    return response;
  }
  // Tests the winning key, not the path, because `docs` may have been answered by `docs.html`.
  if (winner.ends_with(".html")) {
    std::string page = utf8::lossy(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
    body->assign(page.begin(), page.end());
  }
  // The extension comes from the requested path, not the winner: index.html served for a missing
  // `app.js` is text/html only if its start is recognised. This reads the body, so the move into
  // the response must come later.
  response.headers = {{"Content-Type", std::string(asset_content_type(path, *body))},
                      {"Access-Control-Allow-Origin", std::string(content_origin)}};
  if (security.response_headers)
    for (const auto& [name, value] : *security.response_headers) response.headers.emplace_back(name, value);
  response.body = std::move(*body);
  return response;
}

namespace {

// A context without assets answers every request as a missing file.
class NoAssets final : public AssetSource {
 public:
  void setup_assets(const AppHandle&) const override {}
  std::optional<Bytes> read_asset(std::string_view) const override { return std::nullopt; }
  std::vector<std::pair<std::string_view, std::string_view>> list_assets() const override { return {}; }
  std::vector<ContentHash> page_csp_hashes(std::string_view) const override { return {}; }
};

}  // namespace

AssetResponse serve_asset(const ApplicationContext& context, std::string_view url) {
  static const NoAssets no_assets;
  const AssetSource& assets = context.asset_source ? *context.asset_source : no_assets;
  return serve_asset(assets, context.settings.app.security, url);
}

}  // namespace ravlo::shell
