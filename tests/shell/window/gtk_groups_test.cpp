// The dialog plug-in's options and answers, and the "image" group, without a window; the window
// and web-view groups answer clearly when no window is open.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "context/catalogue.hpp"
#include "context/grants.hpp"
#include "shell/permissions.hpp"
#include "shell/plugins/dialog.hpp"
#include "shell/plugins/registry.hpp"
#include "shell/plugins/resources.hpp"
#include "shell/plugins/window_groups.hpp"
#include "shell/router.hpp"

namespace {

using namespace ravlo::shell;
using nlohmann::json;

// Checks the dialog code's pure steps and then whole groups behind the router, with no window
// open. The option tests build a bare call with call_with, which has no run time and an empty
// answer channel, and pass it straight to the readers; the answer and filter tests call plain
// functions. The Groups fixture instead sends named commands through the permission gate, and its
// images live as numbered resources: creating one answers an id, later commands pass that id back,
// and closing it makes the id unknown.
CommandCall call_with(const std::string& args) {
  auto parsed = CallArgs::parse(args);
  EXPECT_TRUE(parsed) << args;
  return CommandCall{"test", std::move(*parsed), nullptr, {}, {}, nullptr};
}

TEST(DialogOptions, FileDialogs) {
  struct Case {
    FileDialogKind kind;
    const char* args;
    // A fragment the error must contain, so the wording around it may change.
    const char* error;  // nullptr: accepted
    // The defaults are what an accepted call without these keys must give, so a case lists just
    // what differs.
    bool multiple = false, directory = false;
    std::size_t filters = 0;
  } cases[] = {
      {FileDialogKind::Open, R"({})", nullptr},
      {FileDialogKind::Open, R"({"multiple":true,"directory":true,"title":"T","defaultPath":"/tmp"})", nullptr, true,
       true},
      // Only an open dialog chooses several files or folders.
      {FileDialogKind::Save, R"({"multiple":true,"directory":true})", nullptr, false, false},
      {FileDialogKind::Open,
       R"({"filters":[{"name":"Video","extensions":["mp4",".webm"]},{"name":"All","extensions":["*"]}]})", nullptr,
       false, false, 2},
      {FileDialogKind::Open, R"({"filters":null})", nullptr},
      {FileDialogKind::Open, R"({"filters":{"name":"x"}})", "expected a list of filters"},
      {FileDialogKind::Open, R"({"filters":[{"name":"x"}]})", "each filter is"},
      {FileDialogKind::Save, R"({"filters":[{"name":"x","extensions":[7]}]})", "non-empty string"},
      {FileDialogKind::Save, R"({"filters":[{"name":"x","extensions":[""]}]})", "non-empty string"},
      {FileDialogKind::Save, R"({"filters":[{"name":"x","extensions":["a/b"]}]})", "not an extension: a/b"},
      {FileDialogKind::Save, R"({"filters":[{"name":"x","extensions":["p*g"]}]})", "not an extension: p*g"},
      {FileDialogKind::Open, R"({"multiple":"yes"})", "multiple"},
      {FileDialogKind::Save, R"({"title":5})", "title"},
  };
  for (const auto& c : cases) {
    auto call = call_with(c.args);
    auto options = read_file_dialog_options(call, "open", c.kind);
    if (c.error != nullptr) {
      ASSERT_FALSE(options) << c.args;
      EXPECT_NE(options.error().find(c.error), std::string::npos) << c.args << " -> " << options.error();
      // A refused call has no options to look at, so the checks below are for accepted cases.
      continue;
    }
    ASSERT_TRUE(options) << c.args << " -> " << options.error();
    EXPECT_EQ(options->multiple, c.multiple) << c.args;
    EXPECT_EQ(options->directory, c.directory) << c.args;
    EXPECT_EQ(options->filters.size(), c.filters) << c.args;
  }
  auto call = call_with(R"({"filters":[{"name":"Video","extensions":["mp4",".webm"]}]})");
  auto options = read_file_dialog_options(call, "open", FileDialogKind::Open);
  ASSERT_TRUE(options);
  // The leading dot of ".webm" is dropped, so both spellings give the same filter.
  EXPECT_EQ(options->filters[0].extensions, (std::vector<std::string>{"mp4", "webm"}));
}

TEST(DialogOptions, MessageDialogButtonsAndLevels) {
  struct Case {
    MessageDialogKind kind;
    const char* args;
    const char* error;
    // Compared in order as well as content: where there are two buttons, the declining one comes
    // first and the agreeing one last.
    std::vector<std::pair<std::string, int>> buttons;
    // The level expected when the call names no kind.
    MessageLevel level = MessageLevel::Info;
  } cases[] = {
      {MessageDialogKind::Message, R"({"message":"m"})", nullptr, {{"Ok", GTK_RESPONSE_OK}}},
      {MessageDialogKind::Message,
       R"({"message":"m","okLabel":"Fine","kind":"error"})",
       nullptr,
       {{"Fine", GTK_RESPONSE_OK}},
       MessageLevel::Error},
      {MessageDialogKind::Ask,
       R"({"message":"m","kind":"warning"})",
       nullptr,
       {{"No", GTK_RESPONSE_NO}, {"Yes", GTK_RESPONSE_YES}},
       MessageLevel::Warning},
      {MessageDialogKind::Ask,
       R"({"message":"m","yesLabel":"Keep","noLabel":"Drop"})",
       nullptr,
       {{"Drop", GTK_RESPONSE_NO}, {"Keep", GTK_RESPONSE_YES}}},
      {MessageDialogKind::Confirm,
       R"({"message":"m","okLabel":"Go","kind":"info"})",
       nullptr,
       {{"Cancel", GTK_RESPONSE_CANCEL}, {"Go", GTK_RESPONSE_OK}}},
      {MessageDialogKind::Message, R"({})", "missing required key message", {}},
      {MessageDialogKind::Confirm, R"({"message":"m","kind":"question"})", "expected info, warning or error", {}},
      {MessageDialogKind::Ask, R"({"message":"m","yesLabel":1})", "yesLabel", {}},
  };
  for (const auto& c : cases) {
    auto call = call_with(c.args);
    auto options = read_message_dialog_options(call, "ask", c.kind);
    if (c.error != nullptr) {
      ASSERT_FALSE(options) << c.args;
      EXPECT_NE(options.error().find(c.error), std::string::npos) << c.args << " -> " << options.error();
      continue;
    }
    ASSERT_TRUE(options) << c.args << " -> " << options.error();
    std::vector<std::pair<std::string, int>> buttons;
    // Flattened to pairs, which compare with the table directly and print readably on failure.
    for (const auto& button : options->buttons) buttons.emplace_back(button.label, button.response);
    EXPECT_EQ(buttons, c.buttons) << c.args;
    EXPECT_EQ(options->level, c.level) << c.args;
    EXPECT_EQ(options->message, "m");
  }
}

TEST(DialogAnswers, FromTheResponse) {
  // The cases point at these lists, so they must outlive the table.
  std::vector<std::string> one{"/a"}, two{"/a", "/b"}, none;
  struct Case {
    FileDialogKind kind;
    bool multiple;
    int response;
    const std::vector<std::string>* paths;
    // The shape follows the kind and the multiple flag, not the number of paths: an open dialog
    // for several files answers a list even for one path, while a save dialog answers a plain
    // string even with the flag set. Null stands for no choice, which covers any response in the
    // table other than accept, even with a path present, and an accept without paths.
    json answer;
  } cases[] = {
      {FileDialogKind::Open, false, GTK_RESPONSE_ACCEPT, &one, "/a"},
      {FileDialogKind::Open, true, GTK_RESPONSE_ACCEPT, &two, json{"/a", "/b"}},
      {FileDialogKind::Open, true, GTK_RESPONSE_ACCEPT, &one, json{"/a"}},
      {FileDialogKind::Save, false, GTK_RESPONSE_ACCEPT, &one, "/a"},
      {FileDialogKind::Save, true, GTK_RESPONSE_ACCEPT, &one, "/a"},
      {FileDialogKind::Open, false, GTK_RESPONSE_CANCEL, &one, nullptr},
      {FileDialogKind::Open, true, GTK_RESPONSE_DELETE_EVENT, &none, nullptr},
      {FileDialogKind::Save, false, GTK_RESPONSE_ACCEPT, &none, nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(file_dialog_answer(c.kind, c.multiple, c.response, *c.paths), c.answer) << c.response;

  // A message answers "Ok" even when it is closed. A question is true for its own agreeing
  // response alone: YES does for Ask but not for Confirm, and OK the other way round. The function
  // takes no labels, so a renamed button cannot change the answer.
  struct MessageCase {
    MessageDialogKind kind;
    int response;
    json answer;
  } messages[] = {
      {MessageDialogKind::Message, GTK_RESPONSE_OK, "Ok"},
      {MessageDialogKind::Message, GTK_RESPONSE_DELETE_EVENT, "Ok"},
      {MessageDialogKind::Ask, GTK_RESPONSE_YES, true},
      {MessageDialogKind::Ask, GTK_RESPONSE_NO, false},
      {MessageDialogKind::Ask, GTK_RESPONSE_DELETE_EVENT, false},
      {MessageDialogKind::Ask, GTK_RESPONSE_OK, false},
      {MessageDialogKind::Confirm, GTK_RESPONSE_OK, true},
      {MessageDialogKind::Confirm, GTK_RESPONSE_CANCEL, false},
      {MessageDialogKind::Confirm, GTK_RESPONSE_YES, false},
  };
  for (const auto& c : messages) EXPECT_EQ(message_dialog_answer(c.kind, c.response), c.answer) << c.response;
}

TEST(DialogFilters, ExtensionPatternsMatchEitherCase) {
  // Each letter becomes a class of its two cases, while digits and inner dots stay as they are. A
  // lone "*" is passed through without the "*." prefix, so it also matches names that have no
  // extension.
  EXPECT_EQ(extension_pattern("png"), "*.[pP][nN][gG]");
  EXPECT_EQ(extension_pattern("mp4"), "*.[mM][pP]4");
  EXPECT_EQ(extension_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  EXPECT_EQ(extension_pattern("*"), "*");
}

// The groups as the gate hands them calls from window "main".
class Groups : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(image_group());
    plugins.push_back(window_group());
    plugins.push_back(webview_group());
    plugins.push_back(dialog_plugin());
    // Needed beside the image group, since images are released through this plug-in's close
    // command.
    plugins.push_back(resources_plugin());
    auto grants = ravlo::context::grant_table();
    ASSERT_TRUE(grants) << grants.error();
    m_router =
        std::make_unique<Router>(build_permission_authority(ravlo::context::permission_catalogue(), std::move(*grants)),
                                 std::move(plugins), CommandHandler{});
  }

  Answer call(const std::string& name, const json& args) {
    Answer answer{false, "\"no answer\""};
    // No run time: the image group then answers on the calling thread.
    // Through the text parser, as the page's calls come.
    auto parsed = CallArgs::parse(args.dump());
    EXPECT_TRUE(parsed) << args;
    // The channel writes to a local by reference, so the answer has to come before deliver
    // returns; otherwise the "no answer" text is what the test sees.
    m_router->deliver(CommandCall{
        name, std::move(*parsed), nullptr, {}, AnswerChannel([&answer](Answer a) { answer = std::move(a); }), nullptr});
    return answer;
  }

  std::uint32_t new_image(const json& args) {
    auto answer = call("plugin:image|new", args);
    EXPECT_TRUE(answer.ok) << answer.body;
    // After a refusal the failure is already recorded, and 0 is returned rather than parsing an
    // error text as an id.
    return answer.ok ? json::parse(answer.body).get<std::uint32_t>() : 0;
  }

  std::unique_ptr<Router> m_router;
};

// A 2x1 PNG with an alpha channel, encoded by gdk-pixbuf itself.
std::vector<std::uint8_t> png_2x1() {
  // One opaque red pixel and one blue pixel with alpha 128. The pixbuf uses this memory without
  // copying it, so it must stay valid until the unref; being static, it needs no release function.
  static const guint8 pixels[] = {255, 0, 0, 255, 0, 0, 255, 128};
  // The last 8 is the row length in bytes: 2 pixels of 4 bytes.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, 2, 1, 8, nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
  // Copied out before the buffer, which gdk-pixbuf allocated, is given back with g_free.
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

TEST_F(Groups, ImagesAreResourcesReadBackAsRgbaAndReleasedByClose) {
  // 2 x 1 pixels at 4 bytes each take exactly these 8 bytes.
  auto rid = new_image({{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}});
  auto size = call("plugin:image|size", {{"rid", rid}});
  // Keys are written in sorted order, so height comes before width.
  EXPECT_EQ(size.body, R"({"height":1,"width":2})");
  auto rgba = call("plugin:image|rgba", {{"rid", rid}});
  ASSERT_TRUE(rgba.ok);
  EXPECT_TRUE(rgba.binary);
  EXPECT_EQ(rgba.body, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));

  auto png = png_2x1();
  auto decoded = call("plugin:image|from_bytes", {{"bytes", png}});
  ASSERT_TRUE(decoded.ok) << decoded.body;
  auto from_bytes = json::parse(decoded.body).get<std::uint32_t>();
  // PNG is lossless, so the pixels come back unchanged, 128 as \x80. The explicit length matters
  // because the text contains zero bytes, at which a plain literal would end.
  EXPECT_EQ(call("plugin:image|rgba", {{"rid", from_bytes}}).body, std::string("\xff\0\0\xff\0\0\xff\x80", 8));

  auto path = std::filesystem::temp_directory_path() / ("ravlo-image-" + std::to_string(getpid()) + ".png");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the command reads the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  auto from_path = call("plugin:image|from_path", {{"path", path.string()}});
  // Removed before the assertion, so a failed load leaves no file behind; the size is then read
  // with the file already gone.
  std::filesystem::remove(path);
  ASSERT_TRUE(from_path.ok) << from_path.body;
  EXPECT_EQ(call("plugin:image|size", {{"rid", json::parse(from_path.body)}}).body, R"({"height":1,"width":2})");

  ASSERT_TRUE(call("plugin:resources|close", {{"rid", rid}}).ok);
  auto gone = call("plugin:image|size", {{"rid", rid}});
  EXPECT_FALSE(gone.ok);
  // The error body is a JSON string, so the expected text is quoted the same way before comparing.
  EXPECT_EQ(gone.body, json(ravlo::shell::ResourceTable::unknown_resource(rid)).dump());
}

TEST_F(Groups, BadImagesAreRefusedWithTheirReason) {
  // Some cases sit on a boundary. A 0x5 image needs 0 bytes and gets 0, so the length check alone
  // would accept it and the size itself has to be refused. 256 is one more than a byte holds.
  // 4000000000 still fits an unsigned 32-bit id, so it is refused as unknown rather than as
  // malformed.
  struct Case {
    const char* command;
    json args;
    const char* error;
  } cases[] = {
      {"new", {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}}, "3 bytes of RGBA data do not make a 1x1 image"},
      {"new", {{"rgba", json::array()}, {"width", 0}, {"height", 5}}, "at least 1"},
      {"new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}}, "missing required key height"},
      {"new", {{"rgba", {1, 2, 3, 256}}, {"width", 1}, {"height", 1}}, "rgba"},
      {"from_bytes", {{"bytes", {1, 2, 3, 4, 5}}}, "unable to decode the image"},
      {"from_bytes", {{"bytes", json::array()}}, "unable to decode the image: no bytes"},
      {"from_path", {{"path", "relative.png"}}, "not an absolute path: relative.png"},
      {"from_path", {{"path", "/nonexistent/ravlo.png"}}, "unable to read the image /nonexistent/ravlo.png"},
      {"rgba", {{"rid", 4000000000u}}, "no open resource with id 4000000000"},
      {"size", json::object(), "missing required key rid"},
  };
  for (const auto& c : cases) {
    auto answer = call(std::string("plugin:image|") + c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args;
    EXPECT_NE(answer.body.find(c.error), std::string::npos) << c.command << " " << c.args << " -> " << answer.body;
  }
}

TEST_F(Groups, WindowGroupsAnswerAtOnceWhenNoWindowIsOpen) {
  const char* names[] = {"plugin:window|title", "plugin:window|available_monitors", "plugin:webview|webview_size",
                         "plugin:dialog|message"};
  for (const char* name : names) {
    // The dialog command requires a message, so one is passed to keep a missing key from being the
    // reason for the refusal.
    auto answer = call(name, {{"message", "m"}});
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.body, R"("the window is not open")") << name;
  }
  // Refused by the gate before any group sees it.
  auto refused = call("plugin:window|set_title", {{"title", "x"}});
  // The text differs from the one about the closed window, which shows that the call was stopped
  // earlier.
  EXPECT_EQ(refused.body, json(command_not_allowed("plugin:window|set_title")).dump());
}

}  // namespace
