// The Reader's resource root, chosen or reset from the page, and the asset
// scheme's handler serving the current folder under the current token.
#include "assets/resources.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "assets/assets.h"
#include "base/paths.h"
#include "base/system_error.h"
#include "reader/reader.h"

namespace nolu {

namespace {

constexpr char kOpenLocalFirst[] = "请先打开本机 Markdown 文件";
constexpr char kChooseAncestor[] = "请选择包含当前文档的上级目录";
constexpr char kRootSwitched[] = "文档已切换，请重新选择目录";

}  // namespace

Result<MaybeDocument> Reader::ChooseResourceRoot(shell::CallContext context) {
  const MaybeDocument c = Current();
  if (!c) return fail(kOpenLocalFirst);
  shell::OpenDialogOptions options;
  options.title = "选择文档根目录（包含当前文档和图片）";
  options.defaultPath = paths::dir(c->Path);
  options.buttonLabel = "使用此目录";
  options.chooseDirectory = true;
  options.multiple = false;
  options.showHidden = false;
  shell::Window* parent = context.window ? context.window : window();
  if (!parent) return fail("窗口已关闭");
  // No lock is held while the dialog is open; setResourceRoot checks again
  // that the document is still the one the choice was made for.
  auto chosen = parent->openDialog(options);
  if (!chosen) return chosen.error();
  if (chosen->empty() || chosen->front().empty()) return MaybeDocument{};
  auto set = setResourceRoot(chosen->front(), c->Path);
  if (!set) return set.error();
  return MaybeDocument(std::move(set).value());
}

Result<MaybeDocument> Reader::ResetResourceRoot() {
  const MaybeDocument c = Current();
  if (!c) return fail(kOpenLocalFirst);
  auto set = setResourceRoot(paths::dir(c->Path), c->Path);
  if (!set) return set.error();
  return MaybeDocument(std::move(set).value());
}

Result<Document> Reader::setResourceRoot(const std::string& directory,
                                         const std::string& documentPath) {
  if (directory.find('\0') != std::string::npos) return systemError(EINVAL);
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(directory.c_str(), nullptr),
                                                   &std::free);
  if (!real) return systemError(errno);
  const std::string resolved(real.get());
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      !insideRoot(resolved, documentPath)) {
    return fail(kChooseAncestor);
  }

  std::lock_guard op(opMu);
  std::unique_lock lock(mu);
  if (!doc || doc->Path != documentPath || closed) return fail(kRootSwitched);
  Document updated = *doc;
  resourceRoot = resolved;
  folder = resolved;
  updated.AssetBase = assetBase(resolved, updated.Path, token);
  updated.ResourceRoot = resolved;
  doc = updated;
  return updated;
}

shell::SchemeResponse Reader::serveAsset(const shell::SchemeRequest& request) {
  std::string servedFolder;
  std::string servedToken;
  {
    // Read as one pair, so a request never mixes a folder and a token.
    std::shared_lock lock(mu);
    servedFolder = folder;
    servedToken = token;
  }
  return nolu::serveAsset(request, servedFolder, servedToken);
}

}  // namespace nolu
