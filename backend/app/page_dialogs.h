// The page's own notices and questions (its alert and confirm) as the app's
// message boxes: titled with the app's name, in Chinese, and a question's
// confirming button named by the action it asks about.
#pragma once

#include "shell/shell.h"

namespace nolu {

// A question's text is split at its sentences: the one that asks (ends in
// "？") is the message, the others the detail. The confirming button is the
// first action verb of the asking sentence (删除, 清空, 加载…), else "确定";
// "取消" comes first and is the default and what Escape chooses.
shell::MessageOptions pageDialogBox(const shell::PageDialog& dialog);

}  // namespace nolu
