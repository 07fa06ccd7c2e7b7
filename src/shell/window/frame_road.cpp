/*
 * Offers the page's process a private socket for large call bodies. Attaching points the web
 * context at the extensions folder and listens for messages; when an extension asks for a channel,
 * the handler opens one and replies with the peer descriptor. One channel lives at a time, and all
 * draw on the same upload budget.
 */
#include "shell/window/frame_road.hpp"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "shell/window/backend.hpp"

namespace ravlo::shell::window {

FrameRoad::FrameRoad(std::shared_ptr<UploadBudget> budget) : m_budget(std::move(budget)) {}

Result<void> FrameRoad::attach(WebKitWebContext* context) {
  std::error_code error;
  // Beside the executable, where only the program's installation writes.
  auto folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "web-extensions";
  // A missing folder still counts as success: no handler is connected, so no channel is opened.
  // Testing the error first matters, since a failed link read would leave the relative path
  // "web-extensions".
  if (error || !std::filesystem::is_directory(folder, error)) return {};
  auto random = TRY(new_invoke_key());
  m_function_name = "__ravloFrameRoad_" + random.substr(0, 16);
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new("(ss)", m_function_name.c_str(), std::string(content_origin).c_str()));
  g_signal_connect(context, "user-message-received", G_CALLBACK(&FrameRoad::on_message), this);
  return {};
}

gboolean FrameRoad::on_message(WebKitWebContext*, WebKitUserMessage* message, gpointer self) {
  if (std::string_view(webkit_user_message_get_name(message)) != wire::channel_message) return FALSE;
  auto* road = static_cast<FrameRoad*>(self);
  // A new page process: the one before it is gone, and its channel with it.
  road->m_channel.reset();
  // The reset above joined the old channel's threads and failed its waiting takes, so a failed
  // open leaves no channel.
  int peer = -1;
  auto channel = FrameChannel::open(road->m_budget, peer);
  if (!channel) {
    std::fprintf(stderr, "ravlo: %s; large bodies take the slower road\n", channel.error().c_str());
    // A reply without descriptors still answers the waiting sender.
    webkit_user_message_send_reply(message, webkit_user_message_new(wire::channel_message, nullptr));
    return TRUE;
  }
  road->m_channel = std::move(*channel);
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&peer, 1);  // takes the descriptor
  webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list(wire::channel_message, nullptr, fds));
  // The reply keeps its own reference to the list, which closes the descriptor when freed.
  g_object_unref(fds);
  return TRUE;
}

}  // namespace ravlo::shell::window
