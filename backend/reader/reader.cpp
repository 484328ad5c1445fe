#include "reader/reader.h"

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include "assets/resources.h"
#include "base/paths.h"
#include "base/random.h"
#include "base/system_error.h"
#include "base/tasks.h"
#include "bridge/table.h"
#include "document/linked_file.h"
#include "document/pdf_export.h"
#include "document/pdf_font_subset.h"
#include "document/save.h"

namespace nolu {

namespace {

constexpr char kClosed[] = "窗口已关闭";
constexpr char kOpenFirst[] = "请先打开文件";
constexpr char kWatchUnavailable[] = "自动刷新暂不可用，可手动刷新：";
constexpr char kReadWarning[] = "文件暂时无法读取，已保留上次预览：";
constexpr char kWatchStopped[] = "文件监听已停止，请重新打开文件";
constexpr char kSaveSwitched[] = "文档已切换，本次保存已取消；编辑内容仍保留在编辑器中";
constexpr char kSaveStale[] = "文件已在外部更新。请加载磁盘版本，或将当前修改另存为新文件。";

// Asks what the save dialog asks before it replaces a file, for a name the
// dialog never saw: true when nothing is there or the user chose to replace
// it. A message box that fails is passed on like a failing dialog.
Result<bool> confirmReplace(shell::Window& parent, const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return true;
  shell::MessageOptions question;
  question.type = shell::MessageType::Question;
  question.message = "“" + paths::base(path) + "”已存在，要替换它吗？";
  question.buttons = {"取消", "替换"};
  question.defaultButton = 0;
  question.cancelButton = 0;
  auto answer = parent.messageBox(question);
  if (!answer) return answer.error();
  return *answer == 1;
}

// Asks where to write through the save dialog; complete(chosen) gives the
// path to write, which may add an extension. The dialog asked about the name
// as typed, not about one with an extension added, which may be another
// file: that one is asked about before it is replaced. Empty when the user
// cancelled.
Result<std::string> choosePath(shell::Window& parent, const shell::SaveDialogOptions& options,
                               const std::function<std::string(const std::string&)>& complete) {
  auto chosen = parent.saveDialog(options);
  if (!chosen) return chosen.error();
  if (chosen->empty()) return std::string();
  std::string target = complete(*chosen);
  if (target != *chosen) {
    auto replace = confirmReplace(parent, target);
    if (!replace) return replace.error();
    if (!*replace) return std::string();
  }
  return target;
}

}  // namespace

std::string newDocumentToken() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::array<unsigned char, 26> bytes{};
  random::fillSecret(bytes.data(), bytes.size());
  std::string token(bytes.size(), 'A');
  for (std::size_t i = 0; i < bytes.size(); ++i) token[i] = kAlphabet[bytes[i] & 31];
  return token;
}

Reader::Reader(shell::App& app) : app(app) { setupUpdater({}); }

Reader::~Reader() {
  close();
  updates.reset();
  std::unique_lock lock(watchersMu);
  watchersDone.wait(lock, [this] { return watchers == 0; });
}

MaybeDocument Reader::Current() {
  std::shared_lock lock(mu);
  return doc;
}

Result<MaybeDocument> Reader::Open(shell::CallContext context) {
  shell::OpenDialogOptions options;
  options.title = "打开 Markdown";
  options.buttonLabel = "打开";
  options.filters = {{"Markdown", {"md", "markdown", "mdown", "mkd"}}};
  options.defaultPath = dialogFolder();
  shell::Window* parent = context.window ? context.window : window();
  if (!parent) return fail(kClosed);
  auto chosen = parent->openDialog(options);
  if (!chosen) return chosen.error();
  if (chosen->empty() || chosen->front().empty()) return MaybeDocument{};
  rememberFolderOf(chosen->front());
  return openPath(chosen->front());
}

Result<MaybeDocument> Reader::openPath(const std::string& path) {
  const auto openOnceSaved = [this, path] {
    if (auto opened = openPath(path); !opened) showError(opened.message());
  };
  if (!confirmDiscard(openOnceSaved)) return MaybeDocument{};
  std::lock_guard op(opMu);
  auto loaded = loadPath(path, true);
  if (!loaded) return loaded.error();
  return MaybeDocument(std::move(loaded).value());
}

Result<Document> Reader::loadPath(const std::string& path, bool replaceDraft) {
  {
    std::shared_lock lock(mu);
    if (closed) return fail(kClosed);
  }
  // A save of this file that was killed halfway is undone before it is read.
  if (Status recovered = recoverInterruptedSave(path); !recovered) {
    std::fprintf(stderr, "nolu: restoring an interrupted save of %s: %s\n", path.c_str(),
                 recovered.message().c_str());
  }
  auto read = readDocument(path);
  if (!read) return read.error();
  Document record = std::move(read).value();

  std::stop_source watchContext;
  std::unique_ptr<shell::FileWatcher> watcher;
  auto started = app.watchFile(record.Path, shell::WatchOptions{});
  if (!started) {
    record.Error = kWatchUnavailable + started.message();
    record.Watching = false;
  } else {
    watcher = std::move(started).value();
    record.Watching = true;
    // Read again now that the watch runs, so a change made in between is seen.
    if (auto again = readDocument(record.Path)) {
      record = std::move(again).value();
      record.Watching = true;
    }
  }

  const std::string newToken = newDocumentToken();
  std::string root;
  {
    std::shared_lock lock(mu);
    root = resourceRoot;
  }
  if (root.empty() || !insideRoot(root, record.Path)) root = paths::dir(record.Path);
  record.AssetBase = assetBase(root, record.Path, newToken);
  record.ResourceRoot = root;
  record.ReplaceDraft = replaceDraft;
  // The new file has been read: the previous document's draft stops mattering.
  dropRecovery();
  record.RecoveryKey = newToken;

  std::int64_t newGeneration;
  {
    std::unique_lock lock(mu);
    if (cancel) cancel->request_stop();
    cancel = watchContext;
    newGeneration = ++generation;
    record.Revision = ++revision;
    doc = record;
    folder = root;
    lastFolder = paths::dir(record.Path);
    resourceRoot = root;
    token = newToken;
    recoveryKey = newToken;
    dirty = false;
    visited.insert(record.Path);
  }
  publish(record);
  recordRecent(record.Path);

  if (watcher) follow(watchContext.get_token(), std::move(watcher), newGeneration);
  return record;
}

void Reader::follow(std::stop_token stop, std::unique_ptr<shell::FileWatcher> watcher,
                    std::int64_t taskGeneration) {
  {
    std::lock_guard lock(watchersMu);
    ++watchers;
  }
  // The shared_ptr carries the watcher into the task; std::function needs a
  // copyable callable.
  auto shared = std::make_shared<std::unique_ptr<shell::FileWatcher>>(std::move(watcher));
  tasks::spawn([this, stop, shared, taskGeneration] {
    watch(stop, std::move(*shared), taskGeneration);
    std::lock_guard lock(watchersMu);
    if (--watchers == 0) watchersDone.notify_all();
  });
}

void Reader::followAgain() {
  const MaybeDocument c = Current();
  if (!c || c->Watching) return;
  auto started = app.watchFile(c->Path, shell::WatchOptions{});
  std::unique_lock lock(mu);
  if (!doc || doc->Revision != c->Revision) return;
  if (!started) {
    doc->Error = kWatchUnavailable + started.message();
    return;
  }
  // No watch task runs for an unwatched document: its watch ended or never
  // started. The new one belongs to the current generation.
  std::stop_source watchContext;
  if (cancel) cancel->request_stop();
  cancel = watchContext;
  doc->Watching = true;
  doc->Error.clear();
  const std::int64_t current = generation;
  lock.unlock();
  follow(watchContext.get_token(), std::move(started).value(), current);
}

Result<MaybeDocument> Reader::Reload() {
  // Once saved, the file holds what the page shows: nothing is left to read.
  if (!confirmDiscard({})) return MaybeDocument{};
  std::lock_guard op(opMu);
  // Reading again is the user asking for the file as it is now and from now
  // on: a document no longer followed is followed again first, so that a
  // change made during the read is seen.
  followAgain();
  auto refreshed = refresh();
  if (!refreshed) return MaybeDocument{};
  if (!refreshed->Error.empty()) return fail(refreshed->Error);
  dropRecovery();
  Document record = std::move(*refreshed);
  {
    std::unique_lock lock(mu);
    record.Revision = ++revision;
    record.ReplaceDraft = true;
    doc = record;
    dirty = false;
  }
  publish(record);
  return MaybeDocument(std::move(record));
}

MaybeDocument Reader::refresh() {
  MaybeDocument current = Current();
  if (!current) return std::nullopt;
  Document c = std::move(*current);
  Document next;
  auto read = readDocument(c.Path);
  if (!read) {
    c.ReplaceDraft = false;
    c.Error = kReadWarning + read.message();
    next = std::move(c);
  } else {
    if (read->rawMarkdown == c.rawMarkdown && c.Error.empty()) return c;
    next = std::move(read).value();
    next.AssetBase = c.AssetBase;
    next.Watching = c.Watching;
    next.ResourceRoot = c.ResourceRoot;
    next.RecoveryKey = c.RecoveryKey;
    if (!next.Watching) next.Error = c.Error;
  }
  store(next);
  publish(next);
  return next;
}

void Reader::store(Document& document) {
  std::unique_lock lock(mu);
  document.Revision = ++revision;
  doc = document;
}

void Reader::watch(std::stop_token stop, std::unique_ptr<shell::FileWatcher> watcher,
                   std::int64_t taskGeneration) {
  for (;;) {
    auto batch = watcher->next(stop);
    if (stop.stop_requested()) break;
    std::lock_guard op(opMu);
    {
      std::shared_lock lock(mu);
      if (generation != taskGeneration || closed) break;
    }
    if (!batch) {
      if (auto c = Current()) {
        c->ReplaceDraft = false;
        c->Watching = false;
        c->Error = kWatchStopped;
        store(*c);
        publish(*c);
      }
      break;
    }
    refresh();
  }
  watcher->stop();
}

void Reader::SetDirty(bool value) {
  std::function<void()> carryOn;
  {
    std::unique_lock lock(mu);
    dirty = value;
    if (afterSaveReady) {
      // Edits typed after the save keep what was put off from going ahead.
      if (!value) carryOn = std::move(afterSave);
      afterSave = {};
      afterSaveReady = false;
    }
  }
  if (auto* w = window()) w->setEdited(value);
  if (carryOn) tasks::spawn(std::move(carryOn));
}

bool Reader::confirmDiscard(std::function<void()> thenAfterSave) {
  std::string name = "未命名";
  {
    std::shared_lock lock(mu);
    if (!dirty) return true;
    if (doc && !doc->Name.empty()) name = doc->Name;
  }
  shell::Window* w = window();
  if (!w) return false;
  shell::MessageOptions question;
  question.type = shell::MessageType::Warning;
  question.title = "有尚未保存的更改";
  question.message = "要保存对“" + name + "”的更改吗？";
  question.detail = "如果不保存，所做的更改将会丢失。";
  question.buttons = {"取消", "放弃更改", "保存"};
  question.defaultButton = 0;
  question.cancelButton = 0;
  auto answer = w->messageBox(question);
  if (!answer) return false;
  if (*answer == 2) {
    {
      std::unique_lock lock(mu);
      afterSave = std::move(thenAfterSave);
      afterSaveReady = false;
    }
    // The edits are the page's: it saves them as its own save command does,
    // asking where for a document that has no file yet.
    (void)w->emit(events::SaveRequested, "null");
    return false;
  }
  return *answer == 1;
}

bool Reader::Reset(std::string afterSaveCommand) {
  const auto carryOn = [this, afterSaveCommand] {
    if (!afterSaveCommand.empty()) menuCommand(afterSaveCommand);
  };
  if (!confirmDiscard(carryOn)) return false;
  std::lock_guard op(opMu);
  dropRecovery();
  {
    std::unique_lock lock(mu);
    if (cancel) cancel->request_stop();
    ++generation;
    doc.reset();
    folder.clear();
    token.clear();
    resourceRoot.clear();
    recoveryKey = newDocumentToken();
    dirty = false;
  }
  if (auto* w = window()) w->setTitle("静笺 · Nolu");
  return true;
}

Result<MaybeDocument> Reader::Save(shell::CallContext context, std::string text,
                                   std::int64_t basedOn, bool saveAs) {
  auto saved = saveText(context, std::move(text), basedOn, saveAs);
  std::unique_lock lock(mu);
  // What the question put off goes ahead once the page has taken the save
  // in and reports its edits saved (SetDirty); a save that did not happen
  // drops it.
  if (saved.ok() && saved.value()) {
    afterSaveReady = static_cast<bool>(afterSave);
  } else {
    afterSave = {};
    afterSaveReady = false;
  }
  return saved;
}

Result<MaybeDocument> Reader::saveText(shell::CallContext context, std::string text,
                                       std::int64_t basedOn, bool saveAs) {
  std::int64_t startGeneration;
  MaybeDocument started;
  {
    std::shared_lock lock(mu);
    startGeneration = generation;
    started = doc;
  }
  std::string target = started && !saveAs ? started->Path : std::string();
  // A file chosen in the dialog, which asks before replacing one, is written
  // whatever became of it on disk.
  const bool chosen = target.empty();
  if (chosen) {
    shell::SaveDialogOptions options;
    options.title = "保存 Markdown";
    // Save As starts at the document's own file; a new document at its first
    // heading's name in the last folder used.
    if (started && !started->Path.empty()) {
      options.defaultName = started->Path;
    } else {
      const std::string dir = dialogFolder();
      const std::string name = suggestedMarkdownName(text);
      options.defaultName = dir.empty() ? name : paths::join(dir, name);
    }
    options.buttonLabel = "保存";
    options.filters = {{"Markdown", {"md", "markdown", "mdown", "mkd"}}};
    shell::Window* parent = context.window ? context.window : window();
    if (!parent) return fail(kClosed);
    auto chosen = choosePath(*parent, options, [](const std::string& path) {
      return paths::base(path).find('.') == std::string::npos ? path + ".md" : path;
    });
    if (!chosen) return chosen.error();
    if (chosen->empty()) return MaybeDocument{};
    target = std::move(chosen).value();
    rememberFolderOf(target);
  }

  std::lock_guard op(opMu);
  {
    // Another document was opened, or this one let go, while the dialog was
    // open or the call waited for opMu.
    std::shared_lock lock(mu);
    if (generation != startGeneration || closed) return fail(kSaveSwitched);
  }
  const MaybeDocument c = Current();
  std::optional<std::string> expected;
  if (c && target == c->Path && !chosen) {
    if (basedOn != c->Revision) return fail(kSaveStale);
    expected = c->Markdown;
  }
  // Also a text saved under a new name keeps the line ending and byte order
  // mark of the document it came from.
  if (Status saved = saveMarkdown(target, text, expected, c ? &*c : nullptr); !saved) {
    return saved.error();
  }
  auto loaded = loadPath(target, false);
  if (!loaded) return loaded.error();
  return MaybeDocument(std::move(loaded).value());
}

Result<MaybeDocument> Reader::OpenVisited(std::string path) {
  {
    std::shared_lock lock(mu);
    if (!visited.contains(path)) return fail("此文档不在本次浏览记录中");
  }
  return openPath(path);
}

Result<MaybeDocument> Reader::OpenRelative(std::string link) {
  const MaybeDocument c = Current();
  if (!c) return fail(kOpenFirst);
  auto target = relativeDocument(c->Path, link, c->ResourceRoot);
  if (!target) return target.error();
  return openPath(*target);
}

namespace {

// The scheme of a URL in lower case, or none when it has no valid scheme.
std::optional<std::string> urlScheme(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(i > 0 && other)) return std::nullopt;
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme;
}

// The host of a hierarchical URL ("scheme://[user@]host[:port]/..."), empty
// when there is none.
std::string_view urlHost(std::string_view url) {
  const std::size_t colon = url.find(':');
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return {};
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (!authority.empty() && authority.front() == '[') {
    return authority.substr(0, authority.find(']') + 1);
  }
  return authority.substr(0, authority.find(':'));
}

}  // namespace

Status Reader::OpenExternal(std::string url) {
  constexpr char kUnsupported[] = "不支持此链接类型";
  for (const char c : url) {
    // A URL with control characters cannot be parsed.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return fail(kUnsupported);
  }
  const auto scheme = urlScheme(url);
  if (!scheme || (*scheme != "http" && *scheme != "https" && *scheme != "mailto")) {
    return fail(kUnsupported);
  }
  if (*scheme != "mailto" && urlHost(url).empty()) return fail("链接地址不完整");
  return app.openExternal(url);
}

Result<std::string> Reader::LinkedFile(std::string link) {
  const MaybeDocument c = Current();
  if (!c) return fail(kOpenFirst);
  auto target = relativeLinkedFile(c->Path, link, c->ResourceRoot);
  if (!target) return target.error();
  return paths::base(*target);
}

Status Reader::OpenLinkedFile(std::string link) {
  const MaybeDocument c = Current();
  if (!c) return fail(kOpenFirst);
  auto target = relativeLinkedFile(c->Path, link, c->ResourceRoot);
  if (!target) return target.error();
  return app.openWithDefaultApp(*target);
}

Result<std::string> Reader::ExportPDF(shell::CallContext context, std::string name,
                                      bool landscape) {
  shell::SaveDialogOptions options;
  options.title = "导出 PDF";
  const std::string dir = dialogFolder();
  options.defaultName =
      dir.empty() ? suggestedPdfName(name) : paths::join(dir, suggestedPdfName(name));
  options.buttonLabel = "导出";
  options.filters = {{"PDF", {"pdf"}}};
  shell::Window* parent = context.window ? context.window : window();
  if (!parent) return fail(kClosed);
  auto target = choosePath(*parent, options, withPdfExtension);
  if (!target || target->empty()) return target;
  rememberFolderOf(*target);
  auto bytes = pdfBytes(landscape);
  if (!bytes) return bytes.error();
  // The web view embeds its fonts whole; what cannot be cut down is written
  // as it came.
  if (auto smaller = subsetPdfFonts(*bytes)) {
    *bytes = std::move(*smaller);
  } else {
    std::fprintf(stderr, "nolu: the PDF's fonts are kept whole: %s\n", smaller.message().c_str());
  }
  if (Status written = writePDF(*target, *bytes); !written) return written.error();
  return target;
}

Result<std::string> Reader::pdfBytes(bool landscape) {
  // The main window's page, whichever window asked.
  shell::Window* w = window();
  if (!w) return fail(kClosed);
  shell::PdfOptions options;
  options.landscape = landscape;
  return w->renderPdf(options);
}

void Reader::PrintDocument() {
  // The main window's page, whichever window asked, and even while hidden.
  if (auto* w = window()) w->print();
}

Status Reader::RevealFile() {
  const MaybeDocument current = Current();
  if (!current || current->Path.empty()) return fail("请先保存或打开本地文档");
  struct stat info;
  if (::stat(current->Path.c_str(), &info) != 0) return systemError(errno);
  app.showItemInFolder(current->Path);
  return {};
}

std::string Reader::dialogFolder() {
  std::shared_lock lock(mu);
  if (doc && !doc->Path.empty()) return paths::dir(doc->Path);
  return lastFolder;
}

void Reader::rememberFolderOf(const std::string& path) {
  std::unique_lock lock(mu);
  lastFolder = paths::dir(path);
}

void Reader::publish(const Document& document) {
  shell::Window* w = window();
  if (!w) return;
  w->setTitle(document.Name + " — 静笺");
  (void)w->emit(events::DocumentChanged, json::encode(document));
}

void Reader::showError(const std::string& message) {
  if (message.empty()) return;
  if (auto* w = window()) (void)w->emit(events::Notice, json::quote(message));
}

void Reader::close() {
  std::unique_lock lock(mu);
  closed = true;
  dirty = false;
  if (cancel) cancel->request_stop();
  lock.unlock();
  if (updates) updates->shutdown();
}

}  // namespace nolu
