// How the file-system and HTTP plug-ins read scope rules: deny before allow, unreadable deny
// rules refuse everything, patterns resolve their base-directory variables.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "shell/paths.hpp"
#include "shell/plugins/fs_scope.hpp"
#include "shell/plugins/resources.hpp"
#include "shell/plugins/url_scope.hpp"
#include "support/files.hpp"

namespace ravlo::shell {
namespace {

nlohmann::json path_rule(const std::string& text) {
  return {{"path", text}};
}
nlohmann::json url_rule(const std::string& text) {
  return {{"url", text}};
}

TEST(FileScope, PatternsResolveAndReach) {
  auto home = paths::home_dir();
  ASSERT_TRUE(home);
  struct Case {
    std::string pattern;
    std::string path;
    bool matches;
  } cases[] = {
      {"$HOME/**", home->string(), false},      {"$HOME/**", home->string() + "/a/b", true},
      {"$HOME/*", home->string() + "/a", true}, {"$HOME/*", home->string() + "/a/b", false},
      {"$HOME/*", home->string(), false},       {"$HOME", home->string(), true},
      {"$HOME", home->string() + "/a", false},  {"/srv/data/**", "/srv/data/x", true},
      {"/srv/data/**", "/srv/database", false}, {"$HOME/Music/**", home->string() + "/Music/x", true},
  };
  for (const auto& c : cases) {
    auto pattern = resolve_path_pattern(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error();
    EXPECT_EQ(pattern->matches(c.path), c.matches) << c.pattern << " ~ " << c.path;
  }
  // Resolving has to fail for an unknown variable, a relative base, a wildcard inside a component
  // and a bracket set.
  for (const char* bad : {"$NOWHERE/**", "relative/**", "$HOME/a*b/**", "$HOME/[x]"}) {
    EXPECT_FALSE(resolve_path_pattern(bad)) << bad;
  }
}

TEST(FileScope, DenyWinsAndUnreadableDenyRefusesAll) {
  ScopeLists global{{path_rule("/srv/**")}, {}};
  ScopeLists command{{path_rule("/opt/x/**")}, {path_rule("/srv/private/**")}};
  auto scope = file_scope(global, command);
  EXPECT_TRUE(admit_path(scope, "/srv/a"));
  EXPECT_TRUE(admit_path(scope, "/opt/x/y"));
  EXPECT_FALSE(admit_path(scope, "/srv/private/key"));
  EXPECT_FALSE(admit_path(scope, "/srv/a/../private/key"));
  EXPECT_EQ(admit_path(scope, "/srv/./a//b/..").value(), "/srv/a");
  // An allow rule that cannot be read admits nothing; a deny rule that cannot be read refuses all.
  EXPECT_FALSE(admit_path(file_scope({{path_rule("$NOWHERE/**")}, {}}, {}), "/srv/a"));
  // The global rule alone admits /srv/a, so these two refusals can only come from the unreadable
  // deny rule.
  EXPECT_FALSE(admit_path(file_scope(global, {{}, {nlohmann::json{{"url", "x"}}}}), "/srv/a"));
  EXPECT_FALSE(admit_path(file_scope(global, {{}, {path_rule("$NOWHERE")}}), "/srv/a"));
  // The explicit length keeps the NUL and the b after it. Built from the bare literal, the string
  // would end at /srv/a, which is admitted.
  EXPECT_FALSE(admit_path(scope, std::string("/srv/a\0b", 8)));
}

TEST(FileScope, BaseDirectoriesAreOpenOnlyToARuleThatNamesThem) {
  // /srv/dl lies inside /srv's area, yet as the base of its own pattern it is out of reach itself.
  auto wildcards = file_scope({{path_rule("/srv/**"), path_rule("/srv/dl/**"), path_rule("/opt/x/*")}, {}}, {});
  // The exact rule comes from the command's list while the wildcards are global, so either scope
  // can open a base for the other.
  auto named = file_scope({{path_rule("/srv/**"), path_rule("/srv/dl/**")}, {}}, {{path_rule("/srv/dl")}, {}});
  struct Case {
    const FileScope* scope;
    const char* path;
    bool admitted;
  } cases[] = {
      {&wildcards, "/srv", false},     {&wildcards, "/srv/", false},   {&wildcards, "/srv/./dl//", false},
      {&wildcards, "/srv/dl", false},  {&wildcards, "/opt/x", false},  {&wildcards, "/srv/a", true},
      {&wildcards, "/srv/dl/a", true}, {&wildcards, "/srv/dlx", true}, {&wildcards, "/opt/x/y", true},
      {&named, "/srv/dl", true},       {&named, "/srv", false},        {&named, "/srv/dl/a", true},
  };
  for (const auto& c : cases) EXPECT_EQ(admit_path(*c.scope, c.path).has_value(), c.admitted) << c.path;
  EXPECT_NE(admit_path(wildcards, "/srv/dl").error().find("only what is inside this directory is in scope"),
            std::string::npos);
}

// Here ".." is refused instead of folded. Folding link/.. as text drops the link, but the kernel
// follows it and steps up from its target, so the path checked and the path opened could differ. A
// slash or dot after a link likewise makes the kernel follow it.
TEST(FileScope, CommandPathsRefuseWhatTheKernelReadsOtherwise) {
  ravlo::testing::TempDir dir;
  const std::filesystem::path root = dir.path();
  std::filesystem::create_directories(root / "dir");
  std::filesystem::create_symlink(root / "dir", root / "link");
  auto scope = file_scope({{path_rule(root.string() + "/**")}, {}}, {});
  struct Case {
    std::string path;
    std::string error;  // empty: admitted
  } cases[] = {
      {root.string() + "/dir/", ""},
      {root.string() + "/dir/.", ""},
      {root.string() + "/link", ""},
      {root.string() + "/link/x", ""},
      {root.string() + "/link/../x", "(a \"..\" component is not allowed"},
      {root.string() + "/dir/../x", "(a \"..\" component is not allowed"},
      {root.string() + "/..", "(a \"..\" component is not allowed"},
      {root.string() + "/link/", "after a symbolic link is not allowed"},
      {root.string() + "/link/.", "after a symbolic link is not allowed"},
      {root.string() + "/", "only what is inside this directory is in scope"},
      {"relative/x", "a relative path is not allowed"},
  };
  for (const auto& c : cases) {
    auto admitted = admit_command_path(scope, c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(admitted) << c.path << ": " << admitted.error();
    } else {
      ASSERT_FALSE(admitted) << c.path;
      EXPECT_NE(admitted.error().find(c.error), std::string::npos) << c.path << ": " << admitted.error();
    }
  }
  std::filesystem::remove_all(root);
}

TEST(UrlScope, DenyAllowAndParsing) {
  ScopeLists scope{{url_rule("https://api.example.org/*"), url_rule("https://cdn.example.org/fonts/*")},
                   {url_rule("https://api.example.org/admin/*")}};
  struct Case {
    const char* url;
    bool admitted;
  } cases[] = {
      {"https://api.example.org/", true},
      {"https://api.example.org/v1/x?y=1#z", true},
      {"https://API.Example.org/v1", true},
      {"https://api.example.org:443/v1", true},
      {"https://api.example.org/admin/users", false},
      {"https://api.example.org/v1/../admin/users", false},
      {"https://cdn.example.org/fonts/a.woff2", true},
      {"https://cdn.example.org/other/a.woff2", false},
      {"https://api.example.org:444/", false},
      {"http://api.example.org/", false},
      {"https://api.example.org.evil.net/", false},
      {"https://api.example.org@evil.net/", false},
      {"https://u@api.example.org/", false},
      {"https://evil.net/api.example.org/", false},
      {"//api.example.org/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(admit_url(scope, c.url).has_value(), c.admitted) << c.url;
  // The url of this deny rule is a number, so it cannot be read and even the allowed address is
  // refused.
  EXPECT_FALSE(admit_url({{url_rule("https://a.example/*")}, {nlohmann::json{{"url", 5}}}}, "https://a.example/"));
  EXPECT_FALSE(admit_url({}, "https://api.example.org/"));
}

TEST(ResourceTable, ConcurrentUseKeepsIdsUniqueAndClosesOnce) {
  ResourceTable table;
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::thread> threads;
  std::atomic<int> closed{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        auto rid = table.add(std::make_shared<Resource>());
        EXPECT_TRUE(table.get<Resource>(rid));
        // close() tells whether it removed the resource, so the sum counts first closes. The
        // second close fails only while ids are not reused; otherwise it could close another
        // thread's new resource.
        closed += table.close(rid);
        EXPECT_FALSE(table.close(rid));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(closed.load(), kThreads * kEach);
  // 8 * 500 = 4000 resources took ids 1 to 4000. All are closed by now, yet the next id is 4001.
  EXPECT_EQ(table.add(std::make_shared<Resource>()), static_cast<std::uint32_t>(kThreads * kEach + 1));
}

}  // namespace
}  // namespace ravlo::shell
