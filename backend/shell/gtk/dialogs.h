// Open, save and message dialogs, modal to their parent window. Main thread
// only: they run a nested loop until the user answers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/shell.h"

typedef struct _GtkWindow GtkWindow;

namespace nolu::shell::gtk {

Result<std::vector<std::string>> runOpenDialog(GtkWindow* parent, const OpenDialogOptions& options);
Result<std::string> runSaveDialog(GtkWindow* parent, const SaveDialogOptions& options);
Result<int> runMessageBox(GtkWindow* parent, const MessageOptions& options);
// Shows the message box and returns at once; answered gets the chosen
// button's index once the user has answered.
void showMessageBox(GtkWindow* parent, const MessageOptions& options,
                    std::function<void(int answer)> answered);

// A glob that matches the extension in any letter case: "md" → "*.[mM][dD]".
std::string caseInsensitivePattern(const std::string& extension);

}  // namespace nolu::shell::gtk
