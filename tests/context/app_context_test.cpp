/*
 * Pins the values of the built application context and the parsing rules behind them. The first
 * tests build a context and compare its settings, product information and icon with literal
 * values, so a deliberate change to one of these has to be made here too. The later tests feed bad
 * texts to the builder, which must throw, and run the version and URL parsers directly, which
 * report failure in their result instead.
 */
#include "context/app_context.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace ravlo;
using shell::WindowSpec;

TEST(AppContext, HoldsOneMainWindowWithTheApplicationsValues) {
  auto context = context::build_app_context();
  // The test must stop here on a wrong count, because the next line takes a reference to element
  // 0.
  ASSERT_EQ(context.settings.app.windows.size(), 1u);
  const WindowSpec& w = context.settings.app.windows[0];

  // The six values that differ from the shell's defaults...
  EXPECT_EQ(w.title, "Ravlo");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 800);
  EXPECT_FALSE(w.resizable);
  EXPECT_TRUE(w.maximized);
  EXPECT_EQ(w.devtools, std::optional<bool>(true));

  // ...and everything else is exactly the default record.
  WindowSpec expected;
  // Copying the six checked fields into a default record leaves the equality to compare only the
  // others, so any further field that strays from its default fails without being named here.
  expected.title = w.title;
  expected.width = w.width;
  expected.height = w.height;
  expected.resizable = w.resizable;
  expected.maximized = w.maximized;
  expected.devtools = w.devtools;
  EXPECT_EQ(w, expected);
  // The equality above would still pass if a default itself changed, so the defaults the
  // application relies on are also checked by value.
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_TRUE(w.create && w.minimizable && w.maximizable && w.closable && w.decorations && w.visible);
}

TEST(AppContext, SettingsIdentityBuildAndBundle) {
  auto context = context::build_app_context();
  const auto& s = context.settings;
  EXPECT_EQ(s.product_name, std::optional<std::string>("Ravlo"));
  EXPECT_EQ(s.app_version, std::optional<std::string>("1.0.9"));
  EXPECT_EQ(s.app_identifier, "com.brenik.ravlo");
  EXPECT_FALSE(s.schema || s.main_binary_name);
  EXPECT_EQ(s.app.security, shell::SecuritySettings{});
  EXPECT_FALSE(s.app.security.content_security_policy || s.app.security.response_headers);
  EXPECT_FALSE(s.app.security.asset_protocol.enabled);
  EXPECT_FALSE(s.app.tray_icon);

  // Optional values are asserted before they are dereferenced; an EXPECT would go on and read an
  // empty optional.
  ASSERT_TRUE(s.build_settings.dev_address);
  EXPECT_EQ(s.build_settings.dev_address->scheme, "http");
  EXPECT_EQ(s.build_settings.dev_address->host, "localhost");
  EXPECT_EQ(s.build_settings.dev_address->port, std::optional<std::uint16_t>(1420));
  EXPECT_EQ(s.build_settings.dev_address->path, "/");
  ASSERT_TRUE(s.build_settings.frontend_dir);
  // std::get throws if the setting holds another alternative than a plain string, which also fails
  // the test.
  EXPECT_EQ(std::get<std::string>(*s.build_settings.frontend_dir), "../dist");

  EXPECT_EQ(s.bundle_settings.icon_files,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));
  EXPECT_EQ(s.bundle_settings.external_executables, std::optional(std::vector<std::string>{"bin/ffmpeg"}));
  EXPECT_EQ(s.bundle_settings.macos.minimum_system_version, "10.13");
  EXPECT_EQ(s.bundle_settings.ios.minimum_system_version, "14.0");
  EXPECT_TRUE(s.plugin_settings.empty());
}

TEST(AppContext, ProductInfoIconsAndAbsentFields) {
  auto context = context::build_app_context();
  EXPECT_EQ(context.product_info.name, "Ravlo");
  // The two empty strings are the pre-release and build parts, which text() then leaves out along
  // with their "-" and "+".
  EXPECT_EQ(context.product_info.version, (shell::SemVer{1, 0, 9, "", ""}));
  EXPECT_EQ(context.product_info.version.text(), "1.0.9");
  EXPECT_EQ(context.product_info.lib_name, "ravlo");
  EXPECT_FALSE(context.application_icon);
  EXPECT_FALSE(context.extra_scripts);
  ASSERT_TRUE(context.asset_source);
  EXPECT_TRUE(context.permission_authority);

  ASSERT_TRUE(context.window_icon);
  const shell::Icon& icon = *context.window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 rows of 32 pixels at 4 bytes each make 4096 bytes.
  EXPECT_EQ(context::window_icon_rgba.size(), 4096u);
  EXPECT_EQ(icon.rgba, context::window_icon_rgba.data()) << "referenced in place, not copied";
  int opaque = 0;
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 0; x < 32; ++x) {
      // Pixels lie row by row as R, G, B, A, so alpha is the fourth byte: for x=5, y=2 the index
      // is (2 * 32 + 5) * 4 + 3 = 279.
      std::uint8_t alpha = icon.rgba[(y * 32 + x) * 4 + 3];
      if (x == 0 || y == 0 || x == 31 || y == 31) {
        EXPECT_EQ(alpha, 0) << x << "," << y;
      }
      opaque += alpha == 255;
    }
  // The transparent border leaves 30 * 30 = 900 pixels that may be opaque, so the picture must
  // fill well over a third of them.
  EXPECT_GT(opaque, 400) << "the icon shows a picture";
}

// Each thread is joined before the next starts, so the builds never overlap. What is checked is
// that a context outlives the thread that built it and does not depend on which thread that was.
TEST(AppContext, TwoBuildsOnTwoThreadsAreEqual) {
  shell::ApplicationContext a, b;
  std::thread([&] { a = context::context_thread(); }).join();
  std::thread([&] { b = context::context_thread(); }).join();
  EXPECT_EQ(a.settings, b.settings);
  EXPECT_EQ(a.product_info, b.product_info);
  EXPECT_EQ(a.window_icon, b.window_icon);
  // Each context has its own handle to its assets, so the listed contents are compared.
  EXPECT_EQ(a.asset_source->list_assets(), b.asset_source->list_assets());
}

// Each case spoils one text and leaves the other members of ParsedTexts at their defaults, so the
// message can be traced to that text.
TEST(AppContext, AFailedParseIsFatal) {
  struct Case {
    context::detail::ParsedTexts texts;
    std::string message_part;
  } cases[] = {
      {{.dev_address = "localhost:1420/ no scheme"}, "invalid URL"},
      {{.version = "1.0"}, "MAJOR.MINOR.PATCH"},
  };
  for (const auto& c : cases) {
    try {
      (void)context::detail::build_app_context(c.texts);
      // Reached only when the build did not throw. It records the failure without leaving the
      // loop, so the next case still runs.
      ADD_FAILURE() << c.message_part;
    } catch (const context::ContextBuildError& error) {
      std::string what = error.what();
      EXPECT_TRUE(what.starts_with("called `Result::unwrap()` on an `Err` value: ")) << what;
      EXPECT_NE(what.find(c.message_part), std::string::npos) << what;
    }
  }
}

// An empty expectation means the text must be refused. Leading zeros are refused in the three
// numbers and in numeric pre-release parts but kept in build parts, as "build.007" shows. Only the
// first hyphen separates the pre-release, so "alpha-beta" stays whole.
TEST(ParseVersionText, AcceptsSemanticVersionsAndRefusesTheRest) {
  struct Case {
    std::string_view text;
    std::optional<shell::SemVer> expected;
  } cases[] = {
      {"1.0.9", shell::SemVer{1, 0, 9, "", ""}},
      {"0.0.0", shell::SemVer{0, 0, 0, "", ""}},
      {"10.20.30-rc.1+build.007", shell::SemVer{10, 20, 30, "rc.1", "build.007"}},
      {"1.2.3-alpha-beta", shell::SemVer{1, 2, 3, "alpha-beta", ""}},
      {"18446744073709551615.0.0", shell::SemVer{18446744073709551615ull, 0, 0, "", ""}},
      {"18446744073709551616.0.0", std::nullopt},  // overflows u64
      {"", std::nullopt},
      {"1.0", std::nullopt},
      {"1.0.9.1", std::nullopt},
      {"01.0.9", std::nullopt},
      {"1.0.9-01", std::nullopt},  // numeric pre-release with a leading zero
      {"1.0.9-", std::nullopt},
      {"1.0.9+", std::nullopt},
      {"1.0.9-a..b", std::nullopt},
      {"1.0.9-a_b", std::nullopt},
      {"v1.0.9", std::nullopt},
      {"1.-1.9", std::nullopt},
      {" 1.0.9", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = shell::parse_version_text(c.text);
    if (c.expected) {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.expected) << c.text;
      // Writing the parsed version back must give the same text, so no part may be lost or
      // normalised.
      EXPECT_EQ(parsed->text(), c.text);
    } else {
      EXPECT_FALSE(parsed) << c.text;
    }
  }
}

TEST(ParseWebUrl, SplitsAbsoluteAddressesAndRefusesRelativeOnes) {
  auto url = shell::parse_web_url("http://localhost:1420/");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->text, "http://localhost:1420/");
  EXPECT_EQ(url->scheme, "http");
  EXPECT_EQ(url->host, "localhost");
  EXPECT_EQ(url->port, std::optional<std::uint16_t>(1420));

  auto no_port = shell::parse_web_url("https://example.com");
  ASSERT_TRUE(no_port);
  EXPECT_EQ(no_port->path, "/");
  // A missing path becomes "/", but a missing port stays empty and is not filled in from the
  // scheme.
  EXPECT_FALSE(no_port->port);

  // The first three have no scheme, the fourth has no host, and port 99999 does not fit in 16
  // bits.
  for (std::string_view bad : {"", "index.html", "/index.html", "http://", "http://host:99999/"})
    EXPECT_FALSE(shell::parse_web_url(bad)) << bad;
}
