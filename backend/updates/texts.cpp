/*
 * Builds the update window's views as plain values, from the descriptor, release or byte counts
 * passed in. A view starts from view(), which sets kind, title and message, and then gains its
 * progress, notes and buttons. The job compares kind and buttons to decide whether a view is a new
 * prompt, so repeated downloading views keep their prompt number while the byte counts change.
 */
#include "updates/texts.h"

#include <algorithm>
#include <cstdio>

namespace nolu {

// A megabyte is 1,000,000 bytes here: 12,345,678 gives "12.3 MB", and counts from 0 to 49,999 give
// "0.0 MB".
std::string formatMegabytes(std::int64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return buf;
}

}  // namespace nolu

namespace nolu::update_texts {

namespace {

using shell::UpdateButton;
using shell::UpdateProgressKind;
using shell::UpdateView;
using shell::UpdateViewKind;

UpdateButton button(std::string id, std::string label) {
  UpdateButton b;
  b.id = std::move(id);
  b.label = std::move(label);
  return b;
}

UpdateButton okButton() {
  UpdateButton b = button(kOk, "好");
  // Being the sole button of its views, it takes both the default and the cancel role.
  b.isDefault = true;
  b.cancel = true;
  return b;
}

UpdateButton cancelButton(bool disabled) {
  UpdateButton b = button(kCancel, "取消");
  b.cancel = true;
  b.disabled = disabled;
  return b;
}

UpdateView view(UpdateViewKind kind, std::string title, std::string message = {}) {
  UpdateView v;
  v.kind = kind;
  v.title = std::move(title);
  v.message = std::move(message);
  return v;
}

}  // namespace

UpdateView checkingView() {
  UpdateView v = view(UpdateViewKind::checking, "正在检查更新…");
  v.progress.kind = UpdateProgressKind::indeterminate;
  v.buttons = {cancelButton(false)};
  return v;
}

UpdateView upToDateView(const updates::Descriptor& d) {
  UpdateView v = view(UpdateViewKind::upToDate, "已是最新版本！",
                      d.name + " " + d.version + " 是目前可用的最新版本。");
  v.buttons = {okButton()};
  return v;
}

// Expects that updates are already known to be disabled: configuration is tested first, then the
// kind of build, and whatever remains is put down to the install location.
std::string unavailableReason(const updates::Descriptor& d, bool releaseBuild) {
  if (!updates::configured(d)) return "此构建尚未配置更新服务。";
  if (!releaseBuild) return "开发版本不会自行更新。";
  return d.name + " 无法在当前安装位置自行更新。如果它是通过软件包管理器安装的，请在那里更新。";
}

UpdateView unavailableView(const updates::Descriptor& d, bool releaseBuild) {
  UpdateView v = view(UpdateViewKind::unavailable, "无法更新", unavailableReason(d, releaseBuild));
  v.buttons = {okButton()};
  return v;
}

UpdateView errorView(std::string message, std::string detail) {
  UpdateView v = view(UpdateViewKind::error, "更新出错！", std::move(message));
  v.detail = std::move(detail);
  v.buttons = {okButton()};
  return v;
}

UpdateView availableView(const updates::Descriptor& d, const updates::Release& release,
                         bool automaticDownloads) {
  UpdateView v = view(UpdateViewKind::available, d.name + " 有新版本可用！",
                      d.name + " " + release.version + " 现已推出，你当前的版本是 " + d.version +
                          "。要现在安装吗？");
  // The job sizes the window by whether notes is empty, so a release without notes gets the size
  // of the other views.
  if (!release.notes.empty()) {
    v.notesHeading = "更新说明：";
    v.notes = release.notes;
  }
  v.checkbox = shell::UpdateCheckbox{"以后自动下载并安装更新", automaticDownloads};
  UpdateButton skip = button(kSkip, "跳过这个版本");
  skip.setApart = true;
  UpdateButton later = button(kLater, "稍后提醒我");
  later.cancel = true;
  UpdateButton install = button(kInstall, "安装更新");
  install.isDefault = true;
  v.buttons = {skip, later, install};
  return v;
}

UpdateView downloadingView(std::int64_t received, std::int64_t total) {
  UpdateView v = view(UpdateViewKind::downloading, "正在下载更新…");
  // A total of zero or less gives no fraction to show and would make the division below
  // meaningless, so the bar is indeterminate and the message stays empty.
  if (total > 0) {
    v.message = formatMegabytes(received) + " / " + formatMegabytes(total);
    v.progress.kind = UpdateProgressKind::fraction;
    // The cast avoids integer division: 3 of 4 bytes gives 0.75, not 0. Receiving more than the
    // total stops at 1.0, while the message still shows the real counts.
    v.progress.fraction = std::clamp(static_cast<double>(received) / total, 0.0, 1.0);
  } else {
    v.progress.kind = UpdateProgressKind::indeterminate;
  }
  v.buttons = {cancelButton(false)};
  return v;
}

UpdateView installingView() {
  UpdateView v = view(UpdateViewKind::installing, "正在安装更新…");
  v.progress.kind = UpdateProgressKind::indeterminate;
  // The job ignores answers from a disabled button, so this one cannot cancel an installation;
  // closing the window still does.
  v.buttons = {cancelButton(true)};
  return v;
}

UpdateView readyView(const updates::Descriptor& d, const std::string& version) {
  UpdateView v = view(UpdateViewKind::ready, "可以重新启动了",
                      d.name + " " + version + " 已安装，将在下次打开 " + d.name +
                          " 时启动。立即重新启动即可开始使用。");
  UpdateButton later = button(kLater, "稍后");
  later.cancel = true;
  UpdateButton restart = button(kRestart, "立即重新启动");
  restart.isDefault = true;
  v.buttons = {later, restart};
  return v;
}

}  // namespace nolu::update_texts
