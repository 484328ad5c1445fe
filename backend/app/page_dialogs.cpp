/*
 * Converts a page dialog into message box options. A notice keeps its text whole and gets one
 * button. A question is cut into sentences, the first asking one becomes the message, and its
 * earliest known verb labels the confirming button. For example, "文件已修改。放弃更改？" gives the message
 * "放弃更改？", the detail "文件已修改。" and the button "放弃".
 */
#include "app/page_dialogs.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nolu {

namespace {

// The verbs the page's questions ask with.
constexpr std::array<std::string_view, 12> kVerbs = {
    "删除", "清空", "移除", "加载", "放弃", "替换", "覆盖", "导出", "新建", "打开", "保存", "继续",
};

// The ASCII full stop is not a mark, so a name such as notes.md stays in one piece.
constexpr std::array<std::string_view, 4> kSentenceEnds = {"？", "。", "！", "?"};

// The text in sentences, each with its closing mark.
std::vector<std::string> sentences(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Steps byte by byte; in UTF-8 a mark cannot match in the middle of another character.
  for (std::size_t i = 0; i < text.size();) {
    std::size_t end = std::string_view::npos;
    for (const auto mark : kSentenceEnds) {
      if (text.substr(i).starts_with(mark)) end = i + mark.size();
    }
    if (end == std::string_view::npos) {
      ++i;
      continue;
    }
    out.emplace_back(text.substr(start, end - start));
    start = i = end;
  }
  // Text after the last mark is kept as a final sentence, so nothing is lost.
  if (start < text.size()) out.emplace_back(text.substr(start));
  return out;
}

bool asks(std::string_view sentence) { return sentence.ends_with("？") || sentence.ends_with("?"); }

std::string verbOf(std::string_view sentence) {
  std::size_t first = std::string_view::npos;
  std::string_view verb;
  for (const auto candidate : kVerbs) {
    const std::size_t at = sentence.find(candidate);
    // npos is the largest value, so an absent verb never passes. Position beats array order: in
    // "打开并删除？" 打开 is at byte 0 and 删除 at byte 9, so 打开 wins.
    if (at < first) {
      first = at;
      verb = candidate;
    }
  }
  return verb.empty() ? std::string("确定") : std::string(verb);
}

}  // namespace

shell::MessageOptions pageDialogBox(const shell::PageDialog& dialog) {
  shell::MessageOptions box;
  box.title = "静笺";
  if (dialog.kind == shell::PageDialogKind::notice) {
    box.type = shell::MessageType::Info;
    box.message = dialog.text;
    box.buttons = {"确定"};
    return box;
  }
  box.type = shell::MessageType::Question;
  std::string question, detail;
  for (const auto& sentence : sentences(dialog.text)) {
    if (question.empty() && asks(sentence)) {
      question = sentence;
    } else {
      detail += sentence;
    }
  }
  // Without an asking sentence the whole text becomes the message and the detail stays empty.
  if (question.empty()) std::swap(question, detail);
  box.message = question;
  box.detail = detail;
  // The order matters: both indexes below point at "取消" in place 0.
  box.buttons = {"取消", verbOf(question)};
  box.defaultButton = 0;
  box.cancelButton = 0;
  return box;
}

}  // namespace nolu
