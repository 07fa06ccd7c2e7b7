#pragma once
// The window's side of the road for large bodies: names the page-process extension's folder to the
// web context and answers the extension's request for its end of a fresh socket. Main thread only.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/result.hpp"
#include "shell/window/frame_channel.hpp"

namespace ravlo::shell::window {

class FrameRoad {
 public:
  explicit FrameRoad(std::shared_ptr<UploadBudget> budget);

  /// Before any page process starts: loads the extension from the folder beside the executable,
  /// when there is one (without it, the bridge sends every body through fetch).
  [[nodiscard]] Result<void> attach(WebKitWebContext* context);

  /// The global under which the extension leaves its function for the bridge (random per run).
  const std::string& function_name() const { return m_function_name; }

  /// The channel of the current page process, or null before its extension has asked for one.
  FrameChannel* channel() { return m_channel.get(); }

 private:
  static gboolean on_message(WebKitWebContext* context, WebKitUserMessage* message, gpointer self);

  std::shared_ptr<UploadBudget> m_budget;
  std::string m_function_name;
  std::unique_ptr<FrameChannel> m_channel;
};

}  // namespace ravlo::shell::window
