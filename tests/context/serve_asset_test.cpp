/*
 * Exercises serving an asset for a request URL, from picking the table entry to the status,
 * headers and body of the answer. The first test runs against the application's real table and
 * compares bodies with the files in dist/, so it depends on that directory matching the build. The
 * others build small tables in memory, some with ruined streams, to reach fallbacks and failures
 * that the real table does not offer. The logging test changes the process-wide logger and has to
 * put it back before its local stream dies. The last test skips tables and calls the content type
 * function directly.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "asset_gen.hpp"
#include "context/app_context.hpp"
#include "context/asset_table.hpp"
#include "shell/assets.hpp"
#include "shell/log.hpp"

using namespace ravlo;
namespace fs = std::filesystem;

namespace {

// Keys start with "/", and joining an absolute path would discard everything to its left, so the
// first character is dropped: "/index.html" is read from dist/index.html. A file that cannot be
// opened gives an empty string, which then shows up as a body mismatch. The key must not be empty,
// or substr throws.
std::string dist_file(std::string_view key) {
  std::ifstream in(fs::path(RAVLO_SOURCE_DIR) / "dist" / std::string(key.substr(1)), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

std::string body_text(const shell::AssetResponse& r) {
  return std::string(r.body.begin(), r.body.end());
}

// Built on the first call and kept until the process ends, so the cases share one context instead
// of building it for each URL.
const shell::ApplicationContext& app() {
  static const shell::ApplicationContext context = context::build_app_context();
  return context;
}

}  // namespace

TEST(ServeAsset, ResolvesRequestsAgainstTheEmbeddedTable) {
  // These names must match files in dist/ exactly. When a front-end build renames them, the
  // constants have to follow.
  const std::string page = "/index.html", css = "/assets/index-B5bXkxXP.css", js = "/assets/index-BJ9rP5pM.js",
                    logo = "/assets/logo-DFkLPi7e.png", background = "/assets/4-xhXvUBQ2.webp",
                    frame = "/assets/iphone-16-pro-DIeDrYJJ.webp";
  struct Case {
    std::string url;
    std::string served_key;  // the dist/ file whose bytes come back
    std::string type;
  } cases[] = {
      {"ravlo://localhost/", page, "text/html"},
      {"ravlo://localhost", page, "text/html"},
      {"ravlo://localhost/index.html", page, "text/html"},
      {"ravlo://localhost/index", page, "text/html"},                   // the ".html" candidate
      {"ravlo://localhost/settings", page, "text/html"},                // unknown route: the page
      {"ravlo://localhost/assets/missing.png", page, "text/html"},      // signature beats extension
      {"ravlo://localhost/assets/missing.svg", page, "image/svg+xml"},  // no sniffing for .svg
      {"ravlo://localhost" + css + "?v=2#top", css, "text/css"},
      {"ravlo://localhost" + css + "#top?v=2", css, "text/css"},
      {"ravlo://localhost" + js, js, "text/javascript"},
      {"ravlo://localhost" + logo + "/", logo, "image/png"},  // one trailing "/" removed
      {"ravlo://localhost/assets/logo%2DDFkLPi7e.png", logo, "image/png"},
      {"ravlo://localhost/assets/logo%2dDFkLPi7e.png", logo, "image/png"},
      {"ravlo://localhost//index.html", page, "text/html"},     // only one leading "/" goes
      {"ravlo://localhost/INDEX.HTML", page, "text/html"},      // keys are case-sensitive
      {"ravlo://localhost" + logo + "//", page, "text/html"},   // a second "/" stays: no such key
      {"ravlo://localhost/assets/%zz.png", page, "text/html"},  // a lone "%" stays
      {"ravlo://localhost/%FF", page, "text/html"},             // invalid UTF-8 after decoding
      {"https://evil.example" + logo, page, "text/html"},       // outside the origin: empty path
      {"ravlo://other" + logo, page, "text/html"},
      {"", page, "text/html"},
      {"ravlo://localhost" + background, background, "image/webp"},
      {"ravlo://localhost" + frame, frame, "image/webp"},
  };
  for (const auto& c : cases) {
    shell::AssetResponse r = shell::serve_asset(app(), c.url);
    EXPECT_EQ(r.status, 200) << c.url;
    EXPECT_EQ(r.header("Content-Type"), c.type) << c.url;
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "ravlo://localhost") << c.url;
    // Looking headers up by name would not notice an additional one; the count does.
    EXPECT_EQ(r.headers.size(), 2u) << c.url << ": no policy, no extra headers";
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole files, images included;
    // the message names the URL and key instead.
    EXPECT_TRUE(body_text(r) == dist_file(c.served_key)) << c.url << " should serve " << c.served_key;
  }
}

TEST(ServeAsset, FallbacksFailuresAndPageTextOnAFixtureTable) {
  // Each entry stands for one way of settling the type or body. "/fake.txt" has HTML behind white
  // space and is served as a page despite its extension, while "/picture.svg" holds a PNG
  // signature and still goes out as SVG.
  std::vector<tools::SourceFile> files = {
      {"/index.html", "<p>page \xff</p>"},  // invalid UTF-8 is replaced in pages
      {"/docs/index.html", "<!doctype html><h1>docs</h1>"},
      {"/about.html", "<div>about</div>"},
      {"/broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(9000, 'p')},
      {"/notes.txt", "plain words"},
      {"/fake.txt", "  \n<HTML>hidden page"},
      {"/raw.bin", std::string("\xff\xfe", 2)},
      {"/table.json", "{\"a\":1}"},
      {"/vector.svg", "<svg xmlns='http://www.w3.org/2000/svg'></svg>"},
      {"/picture.svg", std::string("\x89PNG\r\n\x1a\n", 8)},
      {"/noext", "<b>bold</b>"},
  };
  tools::OwnedAssetTable owned(tools::generate_table(files));
  // Only the first 20 bytes of the stored stream remain, so the key is still known but its content
  // cannot be restored. This has to happen before with_index is built from the data.
  owned.replace_stream("/broken.png", owned.stream("/broken.png").substr(0, 20));
  auto with_index = std::make_shared<context::AssetTable>(owned.data());

  // Stays at its defaults until response headers are set near the end, so the status and body
  // cases run without configured headers.
  shell::SecuritySettings security;
  struct Case {
    std::string url;
    int status;
    std::string type;
    std::string body;
  } cases[] = {
      {"ravlo://localhost/", 200, "text/html", "<p>page \xef\xbf\xbd</p>"},
      {"ravlo://localhost/docs", 200, "text/html", "<!doctype html><h1>docs</h1>"},  // "/index.html" candidate
      {"ravlo://localhost/docs/", 200, "text/html", "<!doctype html><h1>docs</h1>"},
      {"ravlo://localhost/about", 200, "text/html", "<div>about</div>"},
      {"ravlo://localhost/broken.png", 200, "text/html", "<p>page \xef\xbf\xbd</p>"},  // damaged: the page
      {"ravlo://localhost/notes.txt", 200, "text/plain", "plain words"},
      {"ravlo://localhost/fake.txt", 200, "text/html", "  \n<HTML>hidden page"},
      {"ravlo://localhost/raw.bin", 200, "application/octet-stream", "\xff\xfe"},  // non-page bytes stay raw
      {"ravlo://localhost/table.json", 200, "application/json", "{\"a\":1}"},
      {"ravlo://localhost/vector.svg", 200, "image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg'></svg>"},
      {"ravlo://localhost/picture.svg", 200, "image/svg+xml", std::string("\x89PNG\r\n\x1a\n", 8)},
      {"ravlo://localhost/noext", 200, "text/html", "<b>bold</b>"},
  };
  for (const auto& c : cases) {
    auto r = shell::serve_asset(*with_index, security, c.url);
    EXPECT_EQ(r.status, c.status) << c.url;
    EXPECT_EQ(r.header("Content-Type"), c.type) << c.url;
    EXPECT_EQ(body_text(r), c.body) << c.url;
  }

  // Without a page, a miss is a 500 naming the path as it stood after decoding.
  owned.replace_stream("/index.html", "damaged");
  // The page is ruined rather than left out, which shows that an unreadable page counts as no
  // page. From here on with_index is asked only for "/about", whose stream is untouched.
  context::AssetTable no_index(owned.data());
  // The message holds the path without its outer slashes. "/a%20b/" becomes "a b", and
  // "%C3%A9t%C3" decodes to the bytes C3 A9 74 C3: an e with acute accent, a "t", and a lead byte
  // with nothing after it, which turns into U+FFFD. An empty path, from the root or a foreign
  // origin, is reported as index.html.
  struct Miss {
    std::string url, message;
  } misses[] = {
      {"ravlo://localhost/", "asset not found: index.html"},
      {"ravlo://localhost/a%20b/", "asset not found: a b"},
      {"ravlo://localhost/%C3%A9t%C3", "asset not found: \xc3\xa9t\xef\xbf\xbd"},
      {"https://elsewhere/x", "asset not found: index.html"},
  };
  for (const auto& m : misses) {
    auto r = shell::serve_asset(no_index, security, m.url);
    EXPECT_EQ(r.status, 500) << m.url;
    EXPECT_EQ(r.header("Content-Type"), "text/plain") << m.url;
    // The failure needs the origin header too, or the page could not read the message across
    // origins.
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "ravlo://localhost") << m.url;
    EXPECT_EQ(body_text(r), m.message) << m.url;
  }

  // Configured response headers follow the two fixed ones on success.
  security.response_headers = std::map<std::string, std::string>{{"X-Frame-Options", "DENY"}};
  auto r = shell::serve_asset(*with_index, security, "ravlo://localhost/about");
  // Stops the test here if the count is wrong, because the next line indexes the third header.
  ASSERT_EQ(r.headers.size(), 3u);
  EXPECT_EQ(r.headers[2], (std::pair<std::string, std::string>{"X-Frame-Options", "DENY"}));

  // A context without any asset source answers a miss instead of crashing.
  shell::ApplicationContext empty;
  EXPECT_EQ(shell::serve_asset(empty, "ravlo://localhost/").status, 500);
}

TEST(ServeAsset, LogsEachFallbackAndTheFailure) {
  // The sink keeps a reference to this stream, so the stream must outlive the sink's time in the
  // logger.
  std::ostringstream records;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(records);
  // A reference to the shared logger, not a copy: the changes below affect all code that logs
  // through it until they are undone.
  auto& logger = log::lib();
  auto old_level = logger.level();
  logger.sinks().push_back(sink);
  // Lets records from debug upward through, whatever level was set before.
  logger.set_level(spdlog::level::debug);

  // With neither a match nor a page in the table, the request tries every candidate in turn and
  // then fails, so one call produces all the records checked below.
  std::vector<tools::SourceFile> files = {{"/a.txt", "a"}};
  tools::OwnedAssetTable owned(tools::generate_table(files));
  context::AssetTable table(owned.data());
  (void)shell::serve_asset(table, {}, "ravlo://localhost/missing");

  // pop_back removes the right sink only while the one added above is still last. Undoing both
  // changes before the checks means a failed check cannot leave the logger writing to a destroyed
  // stream.
  logger.sinks().pop_back();
  logger.set_level(old_level);
  std::string text = records.str();
  for (std::string_view part :
       {"/missing", "/missing.html", "/missing/index.html", "/index.html", "asset not found: missing"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  // A newly made spdlog sink uses the default pattern, which prints the level in square brackets.
  EXPECT_NE(text.find("[error]"), std::string::npos) << text;
}

TEST(ServeAsset, ContentTypeSignatures) {
  using namespace std::literals;
  // Copies by the view's length, so zero bytes inside the content survive.
  auto bytes = [](std::string_view s) { return shell::Bytes(s.begin(), s.end()); };
  // Contents with zero bytes need the sv suffix: without it "RIFF\0\0\0\0WEBPVP8 " would end after
  // "RIFF". The mp4 literal is split because "\x18f" would be read as one longer hex escape. A
  // known signature wins over the extension, so RIFF with WEBP under x.css is image/webp, whereas
  // RIFF with WAVE falls back to text/css. An unknown extension gives text/html.
  struct Case {
    std::string_view path, content, type;
  } cases[] = {
      {"x.css", "RIFF\0\0\0\0WEBPVP8 "sv, "image/webp"},
      {"x.css", "RIFF\0\0\0\0WAVE"sv, "text/css"},
      {"x", "\t\r\f <!doctype html>", "text/html"},
      {"x.js", "<a href=x>", "text/html"},
      {"x.js", "<abbr>", "text/javascript"},  // "<A" must be followed by " " or ">"
      {"x.js", "<!-- c -->", "text/html"},
      {"x.js", "<!---->", "text/javascript"},
      {"x.js", "<br>", "text/html"},
      {"x.js", "<bR ", "text/html"},
      {"x.js", "<H1", "text/javascript"},  // nothing after the tag name
      {"a.b/c", "plain", "text/html"},     // the text after the last "." is "b/c"
      {"x.JS", "plain", "text/html"},      // extensions are case-sensitive
      {"x.mjs", "plain", "text/javascript"},
      {"x.jsonld", "{}", "application/ld+json"},
      {"x.ico", "\0\0\1\0"sv, "image/vnd.microsoft.icon"},
      {"x.mp4",
       "\0\0\0\x18"
       "ftypmp42"sv,
       "video/mp4"},
      {"x.csv", "a,b", "text/csv"},
      {"x.rtf", "{\\rtf1", "application/rtf"},
      {"x.styl", "a", "text/css"},
      {"x.txt", "", "text/plain"},
      {"x.gif", "GIF89a", "image/gif"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::asset_content_type(c.path, bytes(c.content)), c.type) << c.path << " " << c.content;
}
