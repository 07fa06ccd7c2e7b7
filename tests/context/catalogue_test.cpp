// The published permission catalogue, and how it relates to the compiled grant table.
#include "context/catalogue.hpp"

#include <gtest/gtest.h>

#include <set>

#include "context/grants.hpp"

namespace ravlo::shell {
namespace {

// Built on the first call and kept until the program ends, so references and pointers into it,
// such as those expand hands out, stay valid across tests.
const PermissionCatalogue& catalogue() {
  static const auto built = context::permission_catalogue();
  return built;
}

TEST(Catalogue, KeysInOrderAndCounts) {
  struct Expected {
    std::string key;
    std::size_t permissions, groups, default_members;
  };
  // The rows stand in the order the catalogue iterates, because the loop below pairs them by
  // position. The nine members of "core" match the nine "core:" rows.
  const std::vector<Expected> expected = {
      {"core", 0, 0, 9},           {"core:app", 28, 0, 7},   {"core:event", 8, 0, 4},
      {"core:image", 10, 0, 5},    {"core:menu", 44, 0, 22}, {"core:path", 16, 0, 8},
      {"core:resources", 2, 0, 1}, {"core:tray", 22, 0, 11}, {"core:webview", 36, 0, 4},
      {"core:window", 152, 0, 26}, {"dialog", 10, 0, 5},     {"fs", 136, 151, 3},
      {"http", 10, 0, 5},          {"os", 16, 0, 7},         {"shell", 10, 0, 1}};
  // Must stop the test on a mismatch: the loop advances `it` once per row and would run past the
  // end of a shorter catalogue.
  ASSERT_EQ(catalogue().size(), expected.size());
  std::size_t permissions = 0, groups = 0, defaults = 0, rules = 0;
  auto it = catalogue().begin();
  for (const auto& e : expected) {
    const auto& [key, manifest] = *it++;
    EXPECT_EQ(key, e.key);
    EXPECT_EQ(manifest.permissions.size(), e.permissions) << key;
    EXPECT_EQ(manifest.groups.size(), e.groups) << key;
    // Fatal because the next check dereferences it.
    ASSERT_TRUE(manifest.default_group) << key;
    EXPECT_EQ(manifest.default_group->members.size(), e.default_members) << key;
    EXPECT_FALSE(manifest.scope_schema);
    permissions += manifest.permissions.size();
    groups += manifest.groups.size();
    ++defaults;
    // Map key and identifier have to agree: expand finds a permission by its key, while the scope
    // lookup further down uses def->identifier.
    for (const auto& [id, def] : manifest.permissions) {
      EXPECT_EQ(id, def.identifier);
      EXPECT_FALSE(def.scope_deny || def.description || def.platforms || def.version) << id;
      if (def.scope_allow) rules += def.scope_allow->size();
    }
    for (const auto& [id, group] : manifest.groups) {
      EXPECT_EQ(id, group.identifier);
      EXPECT_TRUE(group.description.empty());
    }
  }
  // Permissions, groups and defaults restate the sums of the rows (28 + 8 + 10 + ... + 10 = 500);
  // only the rule total checks something the rows do not.
  EXPECT_EQ(permissions, 500u);
  EXPECT_EQ(groups, 151u);
  EXPECT_EQ(defaults, 15u);
  EXPECT_EQ(rules, 145u);
}

TEST(Catalogue, FileSystemSpecials) {
  const auto& fs = catalogue().at("fs");
  auto allowed = [&](const char* id) { return fs.permissions.at(id).allowed_commands; };
  using V = std::vector<std::string>;
  // One permission can allow several commands, so command names cannot be had by cutting "allow-"
  // off an identifier.
  EXPECT_EQ(allowed("allow-read-text-file-lines"), (V{"read_text_file_lines", "read_text_file_lines_next"}));
  EXPECT_EQ(allowed("allow-write-file"), (V{"write_file", "open", "write"}));
  EXPECT_EQ(fs.permissions.at("deny-size").denied_commands, V{"size"});
  EXPECT_EQ(allowed("read-meta"), (V{"read_dir", "stat", "lstat", "fstat", "exists", "size"}));
  EXPECT_EQ(fs.groups.at("deny-default").members, (V{"deny-webview-data-linux", "deny-webview-data-windows"}));
  EXPECT_EQ(fs.groups.at("allow-video-meta-recursive").members, (V{"read-meta", "scope-video-recursive"}));
  // Dereferences scope_allow unchecked, so it may only be asked about permissions that carry
  // rules; "scope", which has none, is checked directly below.
  auto rules = [&](const char* id) {
    V texts;
    for (const auto& rule : *fs.permissions.at(id).scope_allow) texts.push_back(rule.at("path"));
    return texts;
  };
  EXPECT_EQ(rules("scope-home"), (V{"$HOME", "$HOME/*"}));
  EXPECT_EQ(rules("scope-temp-index"), (V{"$TEMP"}));
  EXPECT_EQ(rules("scope-download-recursive"), (V{"$DOWNLOAD", "$DOWNLOAD/**"}));
  EXPECT_EQ(rules("scope-app-index"), (V{"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}));
  EXPECT_FALSE(fs.permissions.at("scope").scope_allow);
  EXPECT_TRUE(allowed("scope").empty());
  // A published permission is no grant: "os" offers allow-hostname, the table does not grant it.
  EXPECT_TRUE(catalogue().at("os").permissions.contains("allow-hostname"));
}

// Expands an identifier of `manifest_key` to (manifest key, permission) pairs, groups recursively.
void expand(const std::string& manifest_key, const std::string& id,
            std::vector<std::pair<std::string, const PermissionDef*>>& out) {
  // Follows groups down to single permissions, appending in member order. A permission reached by
  // two routes is appended twice, which the comparison with the grant table notices. The recursion
  // relies on groups not containing themselves.
  const auto& manifest = catalogue().at(manifest_key);
  // The default group is held apart from `groups`, so it needs its own branch before the lookup
  // there.
  if (id == "default") {
    for (const auto& member : manifest.default_group->members) {
      // Only "core" names other manifests, by qualified "<key>:default".
      if (auto colon = member.rfind(':'); colon != std::string::npos) {
        // Splitting at the last colon matters because manifest keys contain one too:
        // "core:app:default" becomes "core:app" and "default".
        expand(member.substr(0, colon), member.substr(colon + 1), out);
      } else {
        expand(manifest_key, member, out);
      }
    }
    return;
  }
  if (auto group = manifest.groups.find(id); group != manifest.groups.end()) {
    for (const auto& member : group->second.members) expand(manifest_key, member, out);
    return;
  }
  // An identifier that is neither a group nor a permission makes at() throw, which fails the test
  // instead of being skipped.
  out.emplace_back(manifest_key, &manifest.permissions.at(id));
}

TEST(Catalogue, ListedIdentifiersExpandToTheGrantTable) {
  const std::vector<std::pair<std::string, std::string>> listed = {
      {"core", "default"},           {"dialog", "default"},      {"os", "default"},       {"http", "default"},
      {"fs", "read-files"},          {"fs", "read-dirs"},        {"fs", "write-files"},   {"fs", "allow-mkdir"},
      {"fs", "allow-remove"},        {"shell", "allow-execute"}, {"shell", "allow-open"}, {"shell", "allow-spawn"},
      {"shell", "allow-stdin-write"}};
  // Which permission carries each scope number.
  const std::map<std::pair<std::string, std::string>, std::uint64_t> scope_of = {
      {{"fs", "allow-mkdir"}, 1},
      {{"fs", "allow-remove"}, 2},
      {{"shell", "allow-execute"}, 3},
      {{"shell", "allow-open"}, 4},
      {{"http", "allow-fetch"}, 5},
      {{"http", "allow-fetch-cancel"}, 6},
      {{"http", "allow-fetch-send"}, 7},
      {{"http", "allow-fetch-read-body"}, 8},
      {{"http", "allow-fetch-cancel-body"}, 9}};

  // Command key to one entry per grant, nullopt standing for a grant without a scope number.
  std::map<std::string, std::vector<std::optional<std::uint64_t>>> derived;
  for (const auto& [key, id] : listed) {
    std::vector<std::pair<std::string, const PermissionDef*>> permissions;
    expand(key, id, permissions);
    for (const auto& [manifest, def] : permissions) {
      // Command keys leave out the "core:" prefix: commands of "core:window" go under
      // "plugin:window|", those of "dialog" under "plugin:dialog|". The scope lookup still needs
      // the full manifest key.
      std::string ns = manifest.starts_with("core:") ? manifest.substr(5) : manifest;
      std::optional<std::uint64_t> scope;
      if (auto s = scope_of.find({manifest, def->identifier}); s != scope_of.end()) scope = s->second;
      for (const auto& command : def->allowed_commands) derived["plugin:" + ns + "|" + command].push_back(scope);
    }
  }

  auto table = context::grant_table();
  ASSERT_TRUE(table);
  // Reduces the table to the shape of `derived`, keeping just the scope numbers. A key with an
  // empty grant list gets no entry here.
  std::map<std::string, std::vector<std::optional<std::uint64_t>>> granted;
  for (const auto& [key, grants] : table->granted_commands) {
    for (const auto& grant : grants) granted[key].push_back(grant.scope_number);
  }
  // Compares the vectors element by element, so repeated grants and their order count too;
  // reordering `listed` can break this for a command granted more than once.
  EXPECT_EQ(derived, granted);
  // Counts distinct commands, not grants.
  EXPECT_EQ(derived.size(), 131u);
}

TEST(Catalogue, DefaultGroupsAllowWhatTheTableGrants) {
  auto table = context::grant_table();
  ASSERT_TRUE(table);
  for (const auto& [key, manifest] : catalogue()) {
    // "core" has only qualified references to other manifests, whose own turns cover them. "fs"
    // and "shell" are granted through individually listed identifiers instead of their defaults,
    // so the two sides need not match.
    if (key == "core" || key == "fs" || key == "shell") continue;
    std::string ns = key.starts_with("core:") ? key.substr(5) : key;
    // Sets, unlike the vectors of the test above, ignore repetition, order and scope numbers.
    std::set<std::string> allowed, granted;
    for (const auto& member : manifest.default_group->members) {
      // Members are looked up directly as permissions, without expanding groups, so anything else
      // must stop the test here.
      ASSERT_TRUE(member.starts_with("allow-")) << member;
      for (const auto& c : manifest.permissions.at(member).allowed_commands) allowed.insert(c);
    }
    // The closing "|" keeps a namespace from also matching a longer one that begins with the same
    // letters.
    std::string prefix = "plugin:" + ns + "|";
    for (const auto& [k, grants] : table->granted_commands) {
      if (k.starts_with(prefix)) granted.insert(k.substr(prefix.size()));
    }
    // Fails both ways: on a default command the table lacks and on a granted command outside the
    // default group.
    EXPECT_EQ(allowed, granted) << key;
  }
}

}  // namespace
}  // namespace ravlo::shell
