#pragma once
// The "dialog" plug-in's options and answers, apart from GTK so that they can be checked alone.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/call.hpp"

namespace ravlo::shell {

enum class FileDialogKind { Open, Save };
enum class MessageDialogKind { Message, Ask, Confirm };
enum class MessageLevel { Info, Warning, Error };

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct FileDialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
  bool multiple = false;   // open only
  bool directory = false;  // open only: choose folders
};

/// A button: its label and the GtkResponseType it answers with.
struct DialogButton {
  std::string label;
  int response = 0;
};

struct MessageDialogOptions {
  std::string message;
  std::optional<std::string> title;
  MessageLevel level = MessageLevel::Info;
  std::vector<DialogButton> buttons;  // in the order they are shown, the affirmative one last
};

Result<FileDialogOptions> read_file_dialog_options(const CommandCall& call, std::string_view command,
                                                   FileDialogKind kind);
Result<MessageDialogOptions> read_message_dialog_options(const CommandCall& call, std::string_view command,
                                                         MessageDialogKind kind);

/// The glob GTK matches for one extension, either letter case: "png" -> "*.[pP][nN][gG]".
std::string extension_pattern(std::string_view extension);

/// What an open or save dialog answers: null when it was not accepted, else the one path, or the
/// list of paths for an open dialog that allows several.
nlohmann::json file_dialog_answer(FileDialogKind kind, bool multiple, int response,
                                  const std::vector<std::string>& paths);
/// What a message dialog answers: "Ok" for a message however it closed; for ask and confirm true
/// only when the affirmative button was pressed.
nlohmann::json message_dialog_answer(MessageDialogKind kind, int response);

}  // namespace ravlo::shell
