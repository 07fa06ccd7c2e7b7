// The "dialog" plug-in: native file choosers and message boxes. Each dialog is shown without a
// nested main loop; its "response" handler answers the call on the main thread.
#include "shell/plugins/dialog.hpp"

#include <fmt/format.h>

#include <cctype>
#include <filesystem>
#include <memory>

#include "shell/args.hpp"
#include "shell/plugins/registry.hpp"
#include "shell/plugins/window_call.hpp"

namespace ravlo::shell {

namespace {

using nlohmann::json;

// Turns a page's dialog command into a GTK file chooser or message box and its button press into
// the JSON answer. The plug-in checks the command name and the window, then moves to the main
// thread, where the arguments are read before any widget exists. The call travels by move into a
// heap record owned by the signal connection, so the response handler can still answer long after
// the showing function has returned. Until that move the caller keeps the call and answers any
// argument error itself. The option readers and answer builders outside the unnamed namespace
// touch no widgets.
Result<std::optional<std::string>> optional_text(const CommandCall& call, std::string_view command,
                                                 std::string_view key) {
  return read_optional_string_arg(call, command, key);
}

// A missing "filters" gives an empty list, which leaves the chooser unfiltered. The first
// malformed entry fails the whole command, so no dialog appears with some of its filters dropped.
Result<std::vector<FileFilter>> read_filters(const CommandCall& call, std::string_view command) {
  const json* value = TRY(read_arg_json(call, command, "filters", Presence::Optional));
  std::vector<FileFilter> filters;
  if (value == nullptr) return filters;
  if (!value->is_array()) return make_error(arg_error(command, "filters", "expected a list of filters"));
  for (const auto& entry : *value) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() || !entry.contains("extensions") ||
        !entry["extensions"].is_array())
      return make_error(arg_error(command, "filters", "each filter is { name: string, extensions: [string] }"));
    FileFilter filter{entry["name"].get<std::string>(), {}};
    for (const auto& extension : entry["extensions"]) {
      if (!extension.is_string() || extension.get_ref<const std::string&>().empty())
        return make_error(arg_error(command, "filters", "an extension is a non-empty string"));
      std::string text = extension.get<std::string>();
      // The text later becomes part of a glob, so a separator or wildcard inside it would change
      // what the filter matches. A lone "*" is let through as the way to say any file; "p*g" is
      // refused.
      if (text != "*" && text.find_first_of("/\\*?[]") != std::string::npos)
        return make_error(arg_error(command, "filters", fmt::format("not an extension: {}", text)));
      // One leading dot is dropped because extension_pattern adds its own: ".png" and "png" both
      // become "png", while "tar.gz" keeps its inner dot.
      filter.extensions.push_back(text.starts_with('.') ? text.substr(1) : text);
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// No "kind" means Info. Matching is exact, so "Warning" with a capital is an error rather than a
// silent fallback.
Result<MessageLevel> read_level(const CommandCall& call, std::string_view command) {
  auto kind = TRY(optional_text(call, command, "kind"));
  if (!kind || *kind == "info") return MessageLevel::Info;
  if (*kind == "warning") return MessageLevel::Warning;
  if (*kind == "error") return MessageLevel::Error;
  return make_error(arg_error(command, "kind", fmt::format("expected info, warning or error, not {}", *kind)));
}

// The fallback replaces an absent label only; a label of the wrong type is still an error.
Result<std::string> label_or(const CommandCall& call, std::string_view command, std::string_view key,
                             std::string_view fallback) {
  auto label = TRY(optional_text(call, command, key));
  return label.value_or(std::string(fallback));
}

// Keeps the call (and the dialog's reference) until the response handler answers it.
struct PendingDialog {
  // Moved in when the dialog is shown and answered from the response handler, never from the
  // function that showed it.
  CommandCall call;
  // A file dialog reads file_kind and multiple, a message box reads message_kind; the other
  // members hold fillers.
  FileDialogKind file_kind = FileDialogKind::Open;
  MessageDialogKind message_kind = MessageDialogKind::Message;
  bool multiple = false;
};

// Each filter becomes one choice in the chooser, with one pattern per extension; a file passes
// when it matches one of the patterns.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      std::string pattern = extension_pattern(extension);
      gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
}

// Uses as much of the suggested path as exists. A directory is opened itself; otherwise its parent
// is opened if there is one, and the last part becomes the proposed name or the selected file. For
// a save with "/home/u/out.txt", where the file need not exist, the chooser opens in /home/u with
// "out.txt" typed in. The error_code overloads turn a failed lookup into "does not exist" instead
// of an exception.
void apply_default_path(GtkFileChooser* chooser, FileDialogKind kind, const std::string& default_path) {
  std::error_code error;
  std::filesystem::path path(default_path);
  if (std::filesystem::is_directory(path, error)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), error))
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  // A save may name a file that is not there yet, so the name is typed in without a check. An open
  // can select only what exists, hence the test in the other branch.
  if (kind == FileDialogKind::Save && path.has_filename()) {
    gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  } else if (std::filesystem::exists(path, error)) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

// GTK hands over both the list and its strings, so each string is freed once copied and the list
// nodes go afterwards.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = files; item != nullptr; item = item->next) {
    paths.emplace_back(static_cast<char*>(item->data));
    g_free(item->data);
  }
  g_slist_free(files);
  return paths;
}

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  // Cancelling or closing the chooser leaves the list empty, and file_dialog_answer turns that
  // into null.
  auto paths = response == GTK_RESPONSE_ACCEPT ? chosen_paths(GTK_FILE_CHOOSER(dialog)) : std::vector<std::string>{};
  // The answer goes out before the reference is dropped, since dropping it can free the pending
  // record that holds the call.
  respond_to_call(pending->call, json(file_dialog_answer(pending->file_kind, pending->multiple, response, paths)));
  g_object_unref(dialog);  // the reference taken when it was created; the pending call goes with it
}

// Runs for a pressed button and also when the box is closed by other means, which arrives as a
// different response code and so counts as not affirmative. Destroying the widget disconnects the
// handler, which in turn frees the pending record; nothing may use it after that.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  respond_to_call(pending->call, json(message_dialog_answer(pending->message_kind, response)));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// GLib calls this when the signal connection's closure goes away, whether or not a response ever
// came. It is the one place that deletes the record, so the handlers must not.
void free_pending(gpointer data, GClosure*) {
  delete static_cast<PendingDialog*>(data);
}

void show_file_dialog(CommandCall call, FileDialogKind kind, FileDialogOptions options, GtkWindow* parent) {
  // "directory" matters for an open dialog only; a save always gets the save action.
  GtkFileChooserAction action = kind == FileDialogKind::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : options.directory          ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                             : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = options.title.value_or(kind == FileDialogKind::Save ? "Save" : "Open");
  // A native chooser is a plain object rather than a widget owned by the toolkit, so the reference
  // returned here is ours and must last until the response.
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      title.c_str(), parent, action, kind == FileDialogKind::Save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  if (kind == FileDialogKind::Open) gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  if (kind == FileDialogKind::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, options.filters);
  // Given no folder, the chooser opens on GTK's "Recent" view, which passes the Enter that accepts a
  // typed path on to a widget it has already taken down: a Gtk-CRITICAL. A folder avoids that view.
  gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  // Comes after the home folder so that a usable default path overrides it, while an unusable one
  // leaves the home folder in place.
  if (options.default_path) apply_default_path(chooser, kind, *options.default_path);
  // From here the call lives in the record, and the connection made next takes over the record's
  // ownership.
  auto* pending = new PendingDialog{std::move(call), kind, MessageDialogKind::Message, options.multiple};
  g_signal_connect_data(native, "response", G_CALLBACK(on_file_response), pending, free_pending, GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Expects at least one button, with the affirmative one last, as read_message_dialog_options
// builds them.
void show_message_dialog(CommandCall call, MessageDialogKind kind, MessageDialogOptions options, GtkWindow* parent) {
  // An explicit error or warning level decides the icon. At the Info level a plain message shows
  // the information icon, while ask and confirm show the question one.
  GtkMessageType type = options.level == MessageLevel::Error     ? GTK_MESSAGE_ERROR
                        : options.level == MessageLevel::Warning ? GTK_MESSAGE_WARNING
                        : kind == MessageDialogKind::Message     ? GTK_MESSAGE_INFO
                                                                 : GTK_MESSAGE_QUESTION;
  // The text is passed through "%s" because GTK treats this argument as a printf format; a message
  // such as "50% done" would otherwise be misread.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_NONE, "%s", options.message.c_str());
  if (options.title) gtk_window_set_title(GTK_WINDOW(dialog), options.title->c_str());
  for (const auto& button : options.buttons)
    gtk_dialog_add_button(GTK_DIALOG(dialog), button.label.c_str(), button.response);
  // The last button answers the Enter key. Calling back() on an empty list would be undefined,
  // hence the need for at least one button.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), options.buttons.back().response);
  // The dialog may go with its parent before any button is pressed: the call then goes unanswered
  // and the shell reports it dropped.
  auto* pending = new PendingDialog{std::move(call), FileDialogKind::Open, kind, false};
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_message_response), pending, free_pending, GConnectFlags{});
  gtk_widget_show(dialog);
}

// Takes the call by reference and moves from it only once the options have been read. An error
// returned here therefore means the call is still intact and the caller must answer it; success
// means the dialog now owes the answer.
Result<void> show(const std::string& command, CommandCall& call, GtkWindow* parent) {
  if (command == "open" || command == "save") {
    auto kind = command == "open" ? FileDialogKind::Open : FileDialogKind::Save;
    auto options = TRY(read_file_dialog_options(call, command, kind));
    show_file_dialog(std::move(call), kind, std::move(options), parent);
    return {};
  }
  // Anything but "message" and "ask" becomes Confirm, which relies on handle having already turned
  // unknown names away.
  auto kind = command == "message" ? MessageDialogKind::Message
              : command == "ask"   ? MessageDialogKind::Ask
                                   : MessageDialogKind::Confirm;
  auto options = TRY(read_message_dialog_options(call, command, kind));
  show_message_dialog(std::move(call), kind, std::move(options), parent);
  return {};
}

// Holds no state; everything about a dialog in progress sits in its PendingDialog.
class DialogPlugin final : public Plugin {
 public:
  std::string_view key() const override { return "dialog"; }
  void handle(PluginRequest request) override {
    const std::string& command = request.command;
    auto& call = request.call;
    if (command != "open" && command != "save" && command != "message" && command != "ask" && command != "confirm")
      return respond_to_call(call, make_error(command_not_found(call.name)));
    // An early answer that saves the trip to the main thread. It does not replace the check made
    // there.
    if (!window::window_is_open()) return respond_to_call(call, make_error(std::string(window_not_open)));
    // The closure shares one call, so copying the closure never makes a second one. The command
    // name is captured by value because the request ends with this function.
    auto shared = std::make_shared<CommandCall>(std::move(call));
    window::run_on_main([shared, command] {
      // The window can close between queuing and running, so it is looked up again here, and its
      // pointer is used at once on this same thread.
      const window::OpenWindow* open = window::open_window();
      if (open == nullptr) return respond_to_call(*shared, make_error(std::string(window_not_open)));
      auto shown = show(command, *shared, open->window);
      // The call was not moved on failure, so it can be answered here; after success the response
      // handler does it.
      if (!shown) respond_to_call(*shared, make_error(shown.error()));
    });
  }
};

}  // namespace

// For a save, "multiple" and "directory" are not even read: they keep their false defaults, and a
// wrong type there raises no error.
Result<FileDialogOptions> read_file_dialog_options(const CommandCall& call, std::string_view command,
                                                   FileDialogKind kind) {
  FileDialogOptions options;
  options.title = TRY(optional_text(call, command, "title"));
  options.default_path = TRY(optional_text(call, command, "defaultPath"));
  options.filters = TRY(read_filters(call, command));
  if (kind == FileDialogKind::Open) {
    options.multiple = TRY(read_optional_bool_arg(call, command, "multiple")).value_or(false);
    options.directory = TRY(read_optional_bool_arg(call, command, "directory")).value_or(false);
  }
  return options;
}

Result<MessageDialogOptions> read_message_dialog_options(const CommandCall& call, std::string_view command,
                                                         MessageDialogKind kind) {
  MessageDialogOptions options;
  // The only required argument; the others have defaults.
  options.message = TRY(read_string_arg(call, command, "message"));
  options.title = TRY(optional_text(call, command, "title"));
  options.level = TRY(read_level(call, command));
  // Fixes each button's response code, which message_dialog_answer later compares. Changing a code
  // here without changing it there would turn a yes into false.
  switch (kind) {
    case MessageDialogKind::Message:
      options.buttons = {{TRY(label_or(call, command, "okLabel", "Ok")), GTK_RESPONSE_OK}};
      break;
    case MessageDialogKind::Ask:
      options.buttons = {{TRY(label_or(call, command, "noLabel", "No")), GTK_RESPONSE_NO},
                         {TRY(label_or(call, command, "yesLabel", "Yes")), GTK_RESPONSE_YES}};
      break;
    case MessageDialogKind::Confirm:
      options.buttons = {{TRY(label_or(call, command, "cancelLabel", "Cancel")), GTK_RESPONSE_CANCEL},
                         {TRY(label_or(call, command, "okLabel", "Ok")), GTK_RESPONSE_OK}};
      break;
  }
  return options;
}

// For "mp3" the result is "*.[mM][pP]3": letters become a two-case set, while digits and other
// characters are copied as they are.
std::string extension_pattern(std::string_view extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    // The character tests take an int that must be in the unsigned char range, and a plain char
    // may be negative for bytes above 127.
    auto byte = static_cast<unsigned char>(c);
    if (std::isalpha(byte)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(byte));
      pattern += static_cast<char>(std::toupper(byte));
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

json file_dialog_answer(FileDialogKind kind, bool multiple, int response, const std::vector<std::string>& paths) {
  // The empty test also guards front() below, in case the dialog is accepted without a usable
  // path.
  if (response != GTK_RESPONSE_ACCEPT || paths.empty()) return nullptr;
  // With several allowed the answer is a list even for one file, so the page sees one shape:
  // ["/a"] rather than "/a".
  if (kind == FileDialogKind::Open && multiple) return paths;
  return paths.front();
}

// Closing an ask or confirm box without choosing gives neither YES nor OK, so it answers false
// just like the negative button.
json message_dialog_answer(MessageDialogKind kind, int response) {
  switch (kind) {
    case MessageDialogKind::Message:
      return "Ok";
    case MessageDialogKind::Ask:
      return response == GTK_RESPONSE_YES;
    case MessageDialogKind::Confirm:
      return response == GTK_RESPONSE_OK;
  }
  return false;
}

std::unique_ptr<Plugin> dialog_plugin() {
  return std::make_unique<DialogPlugin>();
}

}  // namespace ravlo::shell
