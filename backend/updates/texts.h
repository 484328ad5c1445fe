// The update window's texts: every view a job shows, with its title, message,
// progress and buttons in the user's language, and the sizes of a download.
#pragma once

#include <cstdint>
#include <string>

#include "shell/shell.h"
#include "updates/install.h"

namespace nolu {

// "12.5 MB": bytes / 1,000,000 with one decimal.
std::string formatMegabytes(std::int64_t bytes);

}  // namespace nolu

namespace nolu::update_texts {

inline constexpr char kCheckFailed[] = "检查更新时出错，请稍后再试。";
inline constexpr char kInstallFailed[] = "安装更新时出错，请稍后再试。";

// Button ids.
inline constexpr char kCancel[] = "cancel";
inline constexpr char kOk[] = "ok";
inline constexpr char kSkip[] = "skip";
inline constexpr char kLater[] = "later";
inline constexpr char kInstall[] = "install";
inline constexpr char kRestart[] = "restart";

shell::UpdateView checkingView();
shell::UpdateView upToDateView(const updates::Descriptor& d);
// Why updates cannot run: a build without an update service, a development
// build, or an installation that cannot replace itself. The one reason the
// settings page and the update window both give.
std::string unavailableReason(const updates::Descriptor& d, bool releaseBuild);
shell::UpdateView unavailableView(const updates::Descriptor& d, bool releaseBuild);
shell::UpdateView errorView(std::string message, std::string detail);
// The offer of a release, with its notes and the automatic-downloads box.
shell::UpdateView availableView(const updates::Descriptor& d, const updates::Release& release,
                                bool automaticDownloads);
// A bar filled to received / total, or moving while total is not known.
shell::UpdateView downloadingView(std::int64_t received, std::int64_t total);
shell::UpdateView installingView();
shell::UpdateView readyView(const updates::Descriptor& d, const std::string& version);

}  // namespace nolu::update_texts
