// The command gate over the compiled permission set: who may call what, from where.
#include <gtest/gtest.h>

#include "context/catalogue.hpp"
#include "context/grants.hpp"
#include "shell/permissions.hpp"
#include "shell/router.hpp"

namespace ravlo::shell {
namespace {

// Built on the first call and shared from then on. The pointer is to const, so no test can change
// the gate that another one sees.
std::shared_ptr<const PermissionAuthority> authority() {
  static const auto built = build_permission_authority(context::permission_catalogue(), *context::grant_table());
  return built;
}

TEST(GrantTable, ShapeOfTheCompiledTable) {
  auto table = context::grant_table();
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->granted_commands.size(), 131u);
  std::size_t grants = 0, pairs = 0;
  // Counts how many grants point at each scope number, to show below that no scope is orphaned or
  // shared.
  std::map<std::uint64_t, int> scope_uses;
  for (const auto& [key, list] : table->granted_commands) {
    grants += list.size();
    if (list.size() == 2) ++pairs;
    for (const auto& grant : list) {
      EXPECT_EQ(grant.content_origin.kind, OriginKind::Local) << key;
      // Has to stop the test on failure, since the next check reads element 0.
      ASSERT_EQ(grant.window_patterns.size(), 1u) << key;
      EXPECT_EQ(grant.window_patterns[0].text(), "main");
      EXPECT_TRUE(grant.webview_patterns.empty());
      if (grant.scope_number) ++scope_uses[*grant.scope_number];
    }
  }
  // The three counts fit together: 131 commands, of which 5 have two grants, leave 126 grants for
  // the other 126 commands. Adding a grant to the table means changing them here together.
  EXPECT_EQ(grants, 136u);
  EXPECT_EQ(pairs, 5u);
  EXPECT_TRUE(table->refused_commands.empty());
  ASSERT_EQ(table->command_scopes.size(), 9u);
  for (std::uint64_t n = 1; n <= 9; ++n) {
    // Reading a missing key from the map creates a 0, so a scope that no grant uses shows up as a
    // mismatch.
    EXPECT_EQ(scope_uses[n], 1) << "scope " << n;
    EXPECT_TRUE(table->command_scopes.at(n).deny.empty());
  }
  ASSERT_EQ(table->global_scopes.size(), 1u);
  const auto& fs = table->global_scopes.at("fs");
  ASSERT_EQ(fs.allow.size(), 4u);
  EXPECT_EQ(fs.allow[2].dump(), R"({"path":"$DESKTOP/**"})");
  // While this is false, the application's own commands need no grant from local content. The
  // hand-built table further down sets it to true and sees an ungranted one refused.
  EXPECT_FALSE(table->own_commands_governed);
  // Program rules keep their keys in byte order.
  EXPECT_EQ(table->command_scopes.at(3).allow[0].dump(), R"({"args":true,"cmd":"/usr/bin/unzip","name":"unzip"})");
  // Hosts come from the build and default to the reserved domain.
  for (const auto& rule : table->command_scopes.at(5).allow) {
    auto url = rule.at("url").get<std::string>();
    EXPECT_TRUE(url.starts_with("https://")) << url;
    EXPECT_TRUE(url.ends_with("/*")) << url;
  }
  EXPECT_EQ(table->command_scopes.at(5).allow, table->command_scopes.at(9).allow);
}

struct GateCase {
  const char* name;
  const char* window;
  std::optional<std::string> page;  // page URL; absent: our own content
  Route route;
  // Compared as a list, so order and number count: {nullopt, 2} means a grant without a scope
  // followed by one with scope 2. An empty list goes with a refusal and with an own command, which
  // passes without any grant.
  std::vector<std::optional<std::uint64_t>> scopes;  // scope numbers of the matched grants
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GateCase. It makes a failing case readable in the test output.
void PrintTo(const GateCase& c, std::ostream* os) {
  *os << c.name << " from " << c.window << " " << c.page.value_or("(own content)");
}

class Gate : public ::testing::TestWithParam<GateCase> {};

// Runs the two steps in the order a call needs them: the source is first classified as local or
// remote, then the gate decides with that origin.
TEST_P(Gate, Decides) {
  const auto& c = GetParam();
  CallSource source{c.window, "main", c.page};
  auto origin = classify_origin(source);
  auto decision = decide_call(*authority(), c.name, source, origin);
  EXPECT_EQ(decision.route, c.route);
  std::vector<std::optional<std::uint64_t>> scopes;
  for (const auto* grant : decision.grants) scopes.push_back(grant->scope_number);
  EXPECT_EQ(scopes, c.scopes);
}

const std::string kRemote = "https://example.com/index.html";

// Names are matched exactly, in case and in length: Platform is not platform, and window mainx is
// not main. A name with the plugin: prefix needs a grant, so an unknown or incomplete one is
// refused. A name without it, even the empty one, goes on to the handler as long as the page is
// local, and the handler has to deal with unknown names.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, Gate,
    ::testing::Values(
        GateCase{"plugin:os|hostname", "main", {}, Route::Refuse, {}},
        GateCase{"plugin:os|platform", "main", {}, Route::Plugin, {std::nullopt}},
        GateCase{"plugin:os|platform", "main", "ravlo://localhost/index.html", Route::Plugin, {std::nullopt}},
        GateCase{"plugin:shell|kill", "main", {}, Route::Refuse, {}},
        GateCase{"plugin:shell|spawn", "main", {}, Route::Plugin, {std::nullopt}},
        GateCase{"plugin:shell|execute", "main", {}, Route::Plugin, {3}},
        GateCase{"plugin:fs|read_file", "other", {}, Route::Refuse, {}},
        GateCase{"plugin:fs|read_file", "mainx", {}, Route::Refuse, {}},
        GateCase{"plugin:fs|read_file", "main", kRemote, Route::Refuse, {}},
        GateCase{"copy_file", "main", {}, Route::Handler, {}}, GateCase{"send_frame", "other", {}, Route::Handler, {}},
        GateCase{"copy_file", "main", kRemote, Route::Refuse, {}},
        // Only our content scheme on localhost counts as local.
        GateCase{"copy_file", "main", "ravlo://evil/index.html", Route::Refuse, {}},
        GateCase{"copy_file", "main", "ravlo://localhost:8080/index.html", Route::Refuse, {}},
        GateCase{"copy_file", "main", "http://localhost/index.html", Route::Refuse, {}},
        GateCase{"plugin:os|Platform", "main", {}, Route::Refuse, {}},
        GateCase{"plugin:OS|platform", "main", {}, Route::Refuse, {}},
        GateCase{"plugin:fs|remove", "main", {}, Route::Plugin, {std::nullopt, 2}},
        GateCase{"plugin:fs|exists", "main", {}, Route::Plugin, {std::nullopt, std::nullopt}},
        GateCase{"plugin:fs|size", "main", {}, Route::Refuse, {}},
        GateCase{"plugin:fs|watch", "main", {}, Route::Refuse, {}},
        GateCase{"plugin:window|set_title", "main", {}, Route::Refuse, {}},
        GateCase{"plugin:menu|new", "main", {}, Route::Plugin, {std::nullopt}},
        GateCase{"plugin:http|fetch", "main", {}, Route::Plugin, {5}},
        GateCase{"plugin:fs", "main", {}, Route::Refuse, {}}, GateCase{"plugin:", "main", {}, Route::Refuse, {}},
        GateCase{"", "main", {}, Route::Handler, {}}));

// The parameterised cases run under the suite name EdgeCases/Gate, so the plain tests named Gate
// form a suite of their own.
TEST(Gate, SplitsThePluginName) {
  CallSource source;
  auto decision = decide_call(*authority(), "plugin:fs|read_file", source, classify_origin(source));
  EXPECT_EQ(decision.plugin_key, "fs");
  EXPECT_EQ(decision.command, "read_file");
}

TEST(Gate, CommandScopeJoinsMatchedGrantsAndGlobalScopeIsPerPlugin) {
  // A default source stands for our own content in the main window: the grants matched below carry
  // the main pattern.
  CallSource source;
  auto origin = classify_origin(source);
  auto remove = decide_call(*authority(), "plugin:fs|remove", source, origin);
  auto scope = authority()->command_scope(remove.grants);
  // The matched grants are one without a scope and one with scope 2, so the joined scope is just
  // what scope 2 allows.
  EXPECT_EQ(scope.allow, authority()->table().command_scopes.at(2).allow);
  EXPECT_TRUE(scope.deny.empty());
  auto exists = decide_call(*authority(), "plugin:fs|exists", source, origin);
  // Both grants for exists lack a scope number. Joining them gives an empty scope, not an error.
  EXPECT_TRUE(authority()->command_scope(exists.grants).allow.empty());
  EXPECT_EQ(authority()->global_scope("fs").allow.size(), 4u);
  // A plug-in without an entry in the global table also gets an empty scope.
  EXPECT_TRUE(authority()->global_scope("http").allow.empty());
}

// A table with a refused entry, remote grants and web-view patterns: the paths the compiled
// table does not exercise.
TEST(Gate, RefusedMapRemoteGrantsAndWebviewPatterns) {
  GrantTable table;
  CommandGrant remote;
  remote.content_origin = {OriginKind::Remote, *parse_glob("https://ok.example/*")};
  remote.window_patterns.push_back(*parse_glob("main"));
  // Has no window pattern and keeps the default origin, so it can match through the web view name
  // alone, and only for local content.
  CommandGrant by_webview;
  by_webview.webview_patterns.push_back(*parse_glob("preview-[0-9]"));
  table.granted_commands["plugin:x|a"] = {remote, by_webview};
  table.granted_commands["plugin:x|b"] = {by_webview};
  // The same grant appears in both maps for this command, which shows that a refusal wins over a
  // permission.
  table.refused_commands["plugin:x|b"] = {by_webview};
  table.granted_commands["own"] = {by_webview};
  table.own_commands_governed = true;
  auto gate = build_permission_authority({}, std::move(table));

  CallOrigin local;
  CallOrigin ok{OriginKind::Remote, "https://ok.example/page"};
  CallOrigin bad{OriginKind::Remote, "https://bad.example/page"};
  // The remote grant matches by origin and window. The other one fails twice, on the remote origin
  // and on the web view name w.
  EXPECT_EQ(gate->match_grants("plugin:x|a", "main", "w", ok).size(), 1u);
  EXPECT_TRUE(gate->match_grants("plugin:x|a", "main", "w", bad).empty());
  EXPECT_EQ(gate->match_grants("plugin:x|a", "any", "preview-3", local).size(), 1u);
  // The window main does not help here: the grant that names it is for remote pages, and x is not
  // a digit for the other grant.
  EXPECT_TRUE(gate->match_grants("plugin:x|a", "main", "preview-x", local).empty());
  EXPECT_TRUE(gate->match_grants("plugin:x|b", "any", "preview-3", local).empty());

  CallSource preview{"any", "preview-1", std::nullopt};
  CallSource plain{"main", "main", std::nullopt};
  EXPECT_EQ(decide_call(*gate, "own", preview, local).route, Route::Handler);
  // Once own commands are governed, a name missing from the table is refused even from the main
  // window.
  EXPECT_EQ(decide_call(*gate, "other_own", plain, local).route, Route::Refuse);
}

TEST(Gate, RefusalNamesTheWholeCommand) {
  std::vector<std::string> answers;
  Router router(authority(), {}, nullptr);
  CommandCall call;
  call.name = "plugin:os|hostname";
  // Captures the local list by reference, which holds because the router answers a refusal before
  // deliver() returns. The size check below relies on that too.
  call.answer = AnswerChannel([&](Answer a) { answers.push_back(a.body); });
  router.deliver(std::move(call));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answers[0].find("plugin:os|hostname"), std::string::npos) << answers[0];
  EXPECT_NE(answers[0].find("not allowed"), std::string::npos) << answers[0];
}

struct GlobCase {
  const char* pattern;
  const char* text;
  bool matches;
};

void PrintTo(const GlobCase& c, std::ostream* os) {
  *os << c.pattern << " ~ " << c.text;
}

class GlobMatch : public ::testing::TestWithParam<GlobCase> {};

// A pattern has to cover the whole text. For m*n against mains, the n is found but the s is left
// over, so there is no match.
TEST_P(GlobMatch, WholeText) {
  auto glob = parse_glob(GetParam().pattern);
  ASSERT_TRUE(glob) << glob.error();
  EXPECT_EQ(glob->matches(GetParam().text), GetParam().matches) << GetParam().pattern << " ~ " << GetParam().text;
}

// The star also runs across slashes, which the URL patterns need, and it may stand for nothing. A
// closing bracket placed first in a set is an ordinary member, so []x] matches a single bracket.
INSTANTIATE_TEST_SUITE_P(
    Patterns, GlobMatch,
    ::testing::Values(GlobCase{"main", "main", true}, GlobCase{"main", "main2", false}, GlobCase{"main", "Main", false},
                      GlobCase{"main", "", false}, GlobCase{"*", "", true}, GlobCase{"*", "any/thing", true},
                      GlobCase{"m*n", "main", true}, GlobCase{"m*n", "mains", false},
                      GlobCase{"*a*b*", "xxaybzz", true}, GlobCase{"*a*b", "ab_ba", false},
                      GlobCase{"a*a*a", "aaaa", true}, GlobCase{"?", "x", true}, GlobCase{"?", "", false},
                      GlobCase{"w-?", "w-12", false}, GlobCase{"w[0-9]", "w7", true}, GlobCase{"w[0-9]", "wx", false},
                      GlobCase{"w[!0-9]", "wx", true}, GlobCase{"w[!0-9]", "w1", false}, GlobCase{"[]x]", "]", true},
                      GlobCase{"[ab]*", "b-side", true}, GlobCase{"https://h/*", "https://h/a/b?c", true},
                      GlobCase{"https://h/*", "https://h", false}));

// An open set and a reversed range are refused when parsed, not treated as literal text. The
// message has to quote the pattern so that a bad table entry can be found.
TEST(GlobParse, BadPatternsAreErrors) {
  for (const char* bad : {"[abc", "w[", "[z-a]", "[!"}) {
    auto glob = parse_glob(bad);
    ASSERT_FALSE(glob) << bad;
    EXPECT_NE(glob.error().find(bad), std::string::npos) << glob.error();
  }
}

}  // namespace
}  // namespace ravlo::shell
