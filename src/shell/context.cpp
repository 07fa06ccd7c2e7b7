/*
 * Parses and formats the version and web address values used in the application's settings, and
 * supplies the default packaging record. Version text is taken apart from its end, build metadata
 * first, then pre-release, then the three numbers, and each piece is checked before a SemVer is
 * returned. Addresses are handed to libcurl's URL parser and its parts are copied into a WebUrl.
 * Bad input comes back as an error result whose message usually quotes the text.
 */
#include "shell/context.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <charconv>

namespace ravlo::shell {

std::string SemVer::text() const {
  std::string text = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) text += "-" + pre_release;
  if (!build.empty()) text += "+" + build;
  return text;
}

namespace {

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

Result<std::uint64_t> parse_version_number(std::string_view text, std::string_view what) {
  if (!all_digits(text)) return make_error(fmt::format("invalid {} version number \"{}\"", what, text));
  // A lone "0" is valid, while "01" is not.
  if (text.size() > 1 && text.front() == '0')
    return make_error(fmt::format("{} version number \"{}\" has a leading zero", what, text));
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only digits reach this point, so a failure here means the number exceeds 64 bits.
  if (ec != std::errc() || end != text.data() + text.size())
    return make_error(fmt::format("{} version number \"{}\" is too large", what, text));
  return value;
}

// Dot-separated identifiers; numeric pre-release identifiers may not have leading zeros.
Result<void> check_identifiers(std::string_view text, std::string_view what, bool numeric_rule) {
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // Catches an empty text as well as a leading, doubled or trailing dot: "rc." yields the parts
    // "rc" and "".
    if (part.empty()) return make_error(fmt::format("empty identifier in {} \"{}\"", what, text));
    for (char c : part)
      if (!is_identifier_char(c)) return make_error(fmt::format("invalid character '{}' in {} \"{}\"", c, what, text));
    // Applies only to all-digit parts: "rc.01" fails, while "rc.01a" passes because "01a" is
    // alphanumeric.
    if (numeric_rule && all_digits(part) && part.size() > 1 && part.front() == '0')
      return make_error(fmt::format("numeric identifier \"{}\" in {} has a leading zero", part, what));
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

}  // namespace

Result<SemVer> parse_version_text(std::string_view text) {
  if (text.empty()) return make_error("empty version text");
  SemVer version;
  std::string_view rest = text;
  // Build metadata is cut off before the search for '-', since it may contain hyphens itself.
  // "1.2.3-rc.1+b-7" gives build "b-7", then pre-release "rc.1", then "1.2.3"; in "1.2.3+b-7" the
  // hyphen must not start a pre-release.
  if (auto plus = rest.find('+'); plus != rest.npos) {
    version.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
    TRY_VOID(check_identifiers(version.build, "build metadata", false));
  }
  if (auto dash = rest.find('-'); dash != rest.npos) {
    version.pre_release = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
    TRY_VOID(check_identifiers(version.pre_release, "pre-release", true));
  }
  auto first = rest.find('.');
  auto second = first == rest.npos ? rest.npos : rest.find('.', first + 1);
  // Exactly two dots must remain. With fewer, second is npos, and the substr arithmetic below
  // would be wrong; in "1.20.3" the dots are at 1 and 4, so the minor part has length 4 - 1 - 1 =
  // 2.
  if (second == rest.npos || rest.find('.', second + 1) != rest.npos)
    return make_error(fmt::format("version \"{}\" is not of the form MAJOR.MINOR.PATCH", text));
  version.major = TRY(parse_version_number(rest.substr(0, first), "major"));
  version.minor = TRY(parse_version_number(rest.substr(first + 1, second - first - 1), "minor"));
  version.patch = TRY(parse_version_number(rest.substr(second + 1), "patch"));
  return version;
}

namespace {

// Owns one libcurl URL handle and frees it on every return path. Copying is disabled because two
// owners would free the same handle twice.
struct CurlUrl {
  CURLU* handle = curl_url();
  ~CurlUrl() { curl_url_cleanup(handle); }
  CurlUrl() = default;
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;

  std::optional<std::string> part(CURLUPart which) const {
    char* value = nullptr;
    // libcurl allocates the part it returns, so it is copied and then released with curl_free. A
    // part the URL lacks gives nullopt, leaving the caller to choose a fallback.
    if (curl_url_get(handle, which, &value, 0) != CURLUE_OK) return std::nullopt;
    std::string text = value;
    curl_free(value);
    return text;
  }
};

}  // namespace

Result<WebUrl> parse_web_url(std::string_view text) {
  CurlUrl url;
  if (url.handle == nullptr) return make_error("out of memory while parsing a URL");
  // libcurl expects a null-terminated string, which a string_view does not guarantee.
  std::string owned(text);
  // No guessing of a scheme: a relative text is an error, as for any absolute-URL parser.
  CURLUcode code = curl_url_set(url.handle, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK) return make_error(fmt::format("invalid URL \"{}\": {}", text, curl_url_strerror(code)));
  WebUrl result;
  result.text = url.part(CURLUPART_URL).value_or(owned);
  result.scheme = url.part(CURLUPART_SCHEME).value_or("");
  result.host = url.part(CURLUPART_HOST).value_or("");
  result.path = url.part(CURLUPART_PATH).value_or("/");
  if (auto port = url.part(CURLUPART_PORT)) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
    // The range is checked before narrowing to 16 bits, where 70000 would wrap to 4464.
    if (ec != std::errc() || end != port->data() + port->size() || value > 65535)
      return make_error(fmt::format("invalid port in URL \"{}\"", text));
    result.port = static_cast<std::uint16_t>(value);
  }
  return result;
}

BundleSettings default_bundle_settings() {
  return BundleSettings{};
}

}  // namespace ravlo::shell
