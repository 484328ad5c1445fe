/*
 * Builds the native open and save choosers and the message boxes from the shell's option structs
 * and turns what the user did into plain results. The file dialogs share the filter and path
 * helpers and report a cancel as an empty result, not as an error. Message boxes come in a
 * blocking and a callback form; both build the same widget and map the GTK response to a button
 * index through the same function.
 */
#include "shell/gtk/dialogs.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <functional>
#include <utility>

namespace nolu::shell::gtk {

namespace {

void addFilters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& extension : f.extensions) {
      if (extension == "*") {
        gtk_file_filter_add_pattern(filter, "*");
      } else {
        gtk_file_filter_add_pattern(filter, caseInsensitivePattern(extension).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file list and its elements belong to the caller and are freed here. A file without a local
// path gives null and is left out, so the result can be shorter than the selection.
std::vector<std::string> chosenPaths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* it = files; it; it = it->next) {
    if (char* path = g_file_get_path(G_FILE(it->data))) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_slist_free_full(files, g_object_unref);
  return paths;
}

}  // namespace

// Letters become a two-case set and other characters stay as they are: "7z" gives "*.7[zZ]". The
// ASCII functions ignore the locale and leave bytes of multibyte characters unchanged, so those
// match exactly.
std::string caseInsensitivePattern(const std::string& extension) {
  std::string pattern = "*.";
  for (const char c : extension) {
    const char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    if (lower == upper) {
      // Characters that mean something in a glob are matched as themselves.
      if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
        // A set of one character takes away its glob meaning: '*' becomes "[*]".
        pattern += '[';
        pattern += c;
        pattern += ']';
      } else {
        pattern += c;
      }
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

Result<std::vector<std::string>> runOpenDialog(GtkWindow* parent,
                                               const OpenDialogOptions& options) {
  const GtkFileChooserAction action = options.chooseDirectory
                                          ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string accept = options.buttonLabel.empty() ? "打开" : options.buttonLabel;
  // Without a title the message serves as the window title.
  const std::string title = !options.title.empty() ? options.title : options.message;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent, action, accept.c_str(), "取消");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_show_hidden(chooser, options.showHidden);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!options.defaultPath.empty()) {
    // An existing directory is opened itself; any other path is treated as a file to select within
    // its folder.
    if (isDirectory(options.defaultPath)) {
      gtk_file_chooser_set_current_folder(chooser, options.defaultPath.c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, options.defaultPath.c_str());
    }
  }
  // Filters describe file names, so a folder chooser gets none.
  if (!options.chooseDirectory) addFilters(chooser, options.filters);

  std::vector<std::string> paths;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    // Read the selection before the dialog is released below, since the chooser is the same
    // object.
    paths = chosenPaths(chooser);
  }
  g_object_unref(dialog);
  return paths;
}

Result<std::string> runSaveDialog(GtkWindow* parent, const SaveDialogOptions& options) {
  const std::string accept = options.buttonLabel.empty() ? "保存" : options.buttonLabel;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, accept.c_str(), "取消");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // GTK asks before an existing file is chosen, inside the dialog, so a returned path has already
  // been confirmed.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!options.defaultName.empty()) {
    // A default name with a directory opens the dialog in that directory.
    char* dir = g_path_get_dirname(options.defaultName.c_str());
    char* base = g_path_get_basename(options.defaultName.c_str());
    // "/docs/a.md" opens /docs with "a.md" filled in. A bare "a.md" has the directory ".", which
    // is not applied, so the dialog picks its own folder. The same happens when the directory does
    // not exist.
    if (g_path_is_absolute(options.defaultName.c_str()) && isDirectory(dir)) {
      gtk_file_chooser_set_current_folder(chooser, dir);
    }
    // The name field takes a bare file name, hence the basename and not the full default.
    gtk_file_chooser_set_current_name(chooser, base);
    g_free(dir);
    g_free(base);
  }
  addFilters(chooser, options.filters);

  std::string path;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    auto paths = chosenPaths(chooser);
    // An accepted file without a local path leaves the result empty, just like a cancel.
    if (!paths.empty()) path = paths.front();
  }
  g_object_unref(dialog);
  return path;
}

namespace {

// Creates the dialog without showing it, so that each caller can run or show it in its own way.
GtkWidget* newMessageDialog(GtkWindow* parent, const MessageOptions& options) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  switch (options.type) {
    case MessageType::Info:
      type = GTK_MESSAGE_INFO;
      break;
    case MessageType::Warning:
      type = GTK_MESSAGE_WARNING;
      break;
    case MessageType::Error:
      type = GTK_MESSAGE_ERROR;
      break;
    case MessageType::Question:
      type = GTK_MESSAGE_QUESTION;
      break;
  }
  // The text goes through "%s" so that a percent sign in a message is not read as a format
  // directive. The detail text below is handled alike.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_NONE, "%s", options.message.c_str());
  if (!options.detail.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             options.detail.c_str());
  }
  if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());

  std::vector<std::string> buttons = options.buttons;
  if (buttons.empty()) buttons.push_back("确定");
  // Each button's response id is its index. GTK's own responses are negative, so the two never
  // collide.
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i));
  }
  const int count = static_cast<int>(buttons.size());
  // An index outside the buttons leaves GTK's default in place.
  if (options.defaultButton >= 0 && options.defaultButton < count) {
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), options.defaultButton);
  }
  return dialog;
}

// Escape, the close button and a destroyed parent all answer with the cancel
// button.
int answerOf(const MessageOptions& options, int response) {
  // An empty button list counts as 1 because newMessageDialog adds a single button then; the two
  // must agree.
  const int count = options.buttons.empty() ? 1 : static_cast<int>(options.buttons.size());
  if (response >= 0 && response < count) return response;
  // With three buttons and cancelButton 2, a close response of -4 answers 2; with cancelButton -1
  // it answers 0, the first button.
  return (options.cancelButton >= 0 && options.cancelButton < count) ? options.cancelButton : 0;
}

// Keeps a copy of the options and the callback alive after showMessageBox has returned;
// boxResponded deletes it.
struct PendingBox {
  MessageOptions options;
  std::function<void(int)> answered;
};

void boxResponded(GtkDialog* dialog, int response, gpointer data) {
  auto* pending = static_cast<PendingBox*>(data);
  const int answer = answerOf(pending->options, response);
  // The callback is moved out before pending is deleted, and runs last, when the box is already
  // gone. It can therefore open another dialog without this one still standing modal in front.
  auto answered = std::move(pending->answered);
  delete pending;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  answered(answer);
}

}  // namespace

Result<int> runMessageBox(GtkWindow* parent, const MessageOptions& options) {
  GtkWidget* dialog = newMessageDialog(parent, options);
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  // gtk_dialog_run only hides or leaves the dialog after an answer, so it is destroyed explicitly.
  gtk_widget_destroy(dialog);
  return answerOf(options, response);
}

void showMessageBox(GtkWindow* parent, const MessageOptions& options,
                    std::function<void(int answer)> answered) {
  GtkWidget* dialog = newMessageDialog(parent, options);
  // The options are copied because the caller's reference may end before the user answers.
  auto* pending = new PendingBox{options, std::move(answered)};
  g_signal_connect(dialog, "response", G_CALLBACK(boxResponded), pending);
  gtk_widget_show(dialog);
}

}  // namespace nolu::shell::gtk
