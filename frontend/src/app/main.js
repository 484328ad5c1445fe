// Start-up: decides the mode, writes the skeleton, creates every tool of the
// page with the elements it owns, wires them together and asks the backend
// for the current document.
import {
  Reader,
  documentChanged,
  hasBridge,
  insets,
  menuCommand,
  notice,
  window as bridgeWindow,
} from "../bridge/client.generated.js";
import { Appearance } from "../settings/appearance.js";
import { BusyGuard } from "./busy.js";
import { CommandDispatcher } from "./commands.js";
import { DocumentView } from "../document/document-view.js";
import { DocumentFlow } from "../document/documents.js";
import { EditingMode } from "../document/editing.js";
import { EditorPane } from "../document/editor-pane.js";
import { FileMenu } from "../chrome/file-menu.js";
import { FindBar, findBarElements } from "../find/find-bar.js";
import { FocusMode } from "../reading/focus-mode.js";
import { drawDiagrams } from "../highlight/diagrams.js";
import { buildShortcutList, hints, localiseGlyph } from "../chrome/hints.js";
import { icon } from "../chrome/icons.js";
import { ImageViewer } from "../reading/image-viewer.js";
import { createKeyHandler } from "./keyboard.js";
import { PaneLayout } from "../chrome/layout.js";
import { LinkedScroll } from "../reading/linked-scroll.js";
import { LocalFiles } from "../document/local-files.js";
import { installLinkHandler } from "../markdown/links.js";
import { configureRender, sourcePositions, whole } from "../markdown/render.js";
import { prepareWorker } from "../markdown/remote-lexing.js";
import { Outline } from "../reading/outline.js";
import { FloatingPanels } from "../chrome/panels.js";
import { ReadingPositions, keptPath } from "../reading/positions.js";
import * as preferences from "../settings/preferences.js";
import { Printing } from "../print/printing.js";
import { Reading } from "../reading/reading.js";
import { RecentPanel } from "../chrome/recent-panel.js";
import { Recovery } from "../document/recovery.js";
import { Saving } from "../document/saving.js";
import { SettingsPage } from "../settings/settings-page.js";
import { SettingsSections } from "../settings/sections.js";
import { skeleton } from "./skeleton.js";
import { detectMode, hasDocument, mode, state } from "./mode.js";
import { StatusBar } from "../chrome/statusbar.js";
import { Toast } from "../chrome/toast.js";
import { Toolbar } from "../chrome/toolbar.js";

const $ = (id) => document.getElementById(id);

// 1. Mode, platform glyph and Windows flag. The interface's font stack
// names the fonts of Apple's and Windows' systems; elsewhere each family
// the system lacks costs the engine a font search for every style that
// uses it (half a second of start-up on Linux), and the generic families
// name the system's own choice.
detectMode();
document.documentElement.classList.toggle("generic-fonts", !mode.apple && !mode.windows);

// 2. Preferences read at start-up.
const startup = preferences.startupPreferences();
state.outlineWanted = startup.outline;

// 3. The skeleton.
const app = $("app");
app.innerHTML = skeleton(mode);

// 4. Body classes and the platform's modifier in tooltips and key hints.
document.body.classList.toggle("native", mode.desktop);
document.body.classList.toggle("windows", mode.windows);
localiseGlyph(app, mode.glyph);

// 5. The tools of the page.
const toast = new Toast($("toast"));
const notify = (message) => toast.show(message);

const toolbar = new Toolbar({
  header: app.querySelector(".toolbar"),
  title: $("document-title"),
  subtitle: $("document-subtitle"),
  identity: app.querySelector(".identity"),
  outlineToggle: $("outline-toggle"),
  findToggle: $("find-toggle"),
  editToggle: $("edit-toggle"),
});
if (mode.desktop) toolbar.applyInsets(insets());

const statusbar = new StatusBar({
  dot: $("status-dot"),
  text: $("status-text"),
  words: $("word-count"),
  divider: $("reading-divider"),
  progress: $("reading-progress"),
});

const editor = new EditorPane({
  app,
  pane: $("editor-pane"),
  editor: $("editor"),
  dirtyLabel: $("editor-dirty"),
  editingBar: $("editing-bar"),
  edited: (text) => documents.edited(text),
  render: () => documents.render(),
});

const editing = new EditingMode({
  editor,
  toolbar,
  hooks: {
    savePosition: () => positions.save(),
    leaveFocusMode: () => focus.set(false),
    showWhole: () => whole($("markdown")),
    changed: () => {
      outline.apply();
      find.refresh();
      linked.invalidate();
    },
  },
});

const busy = new BusyGuard({
  app,
  controls: ["empty-new", "open", "save-file", "save-as", "conflict-save-as", "new-file"].map($),
  editor: $("editor"),
  notify,
});

const settings = new SettingsPage({
  element: $("settings-panel"),
  app,
  toggle: $("settings-toggle"),
  exempt: [$("toast")],
});
hints(app);
buildShortcutList($("shortcut-list"));

const appearance = new Appearance({
  root: document.documentElement,
  app,
  themeButtons: [...app.querySelectorAll(".theme-option")],
  fontDown: $("font-down"),
  fontUp: $("font-up"),
  fontValue: $("font-value"),
  lineHeight: $("line-height"),
  wideToggle: $("wide-toggle"),
  article: $("markdown"),
});
$("reset-appearance").addEventListener("click", () => {
  appearance.reset();
  notify("已恢复暖纸、17 px 与舒适行距。");
});

const find = new FindBar({
  ...findBarElements($),
  article: $("markdown"),
  editor: $("editor"),
  editing: () => state.editing,
  onOpenChange: (open) => toolbar.setFindOpen(open),
  returnFocus: () => (state.editing ? $("editor") : $("find-toggle")).focus(),
});

const recent = new RecentPanel({
  panel: $("recent-panel"),
  items: $("recent-items"),
  clearButton: $("clear-recent"),
  closeButton: $("close-recent"),
  toggles: [$("recent-toggle"), $("quick-recent")],
  anchors: [$("quick-recent"), $("file-menu-toggle")],
  openEntry: (path) => documents.openRecent(path),
  notify,
});

appearance.applyWide(startup.wide);

const outline = new Outline({
  app,
  panel: $("outline"),
  count: $("outline-count"),
  closeButton: $("outline-close"),
  filter: $("outline-filter"),
  items: $("outline-items"),
  noResults: $("outline-no-results"),
  onApply: (shown) => {
    toolbar.setOutline({ shown, disabled: !hasDocument() || state.editing });
    layout.apply();
    hints(app);
  },
  goTo: (id) => reading.goToAnchor(id),
});

const layout = new PaneLayout({
  app,
  workspace: app.querySelector(".workspace"),
  editorPane: $("editor-pane"),
  outlineResizer: $("outline-resizer"),
  editorResizer: $("editor-resizer"),
  outlineShown: () => outline.shown(),
  editorShown: () => editor.shown(),
  onResize: () => linked.invalidate(),
});

const linked = new LinkedScroll({
  editor: $("editor"),
  reader: $("reader"),
  article: $("markdown"),
  positions: () => sourcePositions($("markdown")),
  editorShown: () => editor.shown(),
});

const focus = new FocusMode({
  app,
  exitButton: $("focus-exit"),
  toggle: $("focus-toggle"),
  leaveEditing: () => editing.stop(),
  after: () => {
    panels.closePanels();
    outline.apply();
  },
});

const view = new DocumentView({
  reader: $("reader"),
  startPage: $("empty-state"),
  shell: $("document-shell"),
  meta: $("document-meta"),
  notice: $("document-notice"),
  article: $("markdown"),
});

const fileMenu = new FileMenu({
  panel: $("file-menu"),
  toggle: $("file-menu-toggle"),
  closePanels: () => panels.closePanels(),
  actions: {
    "new-file": () => documents.newDocument(),
    "recent-toggle": () => recent.toggle(),
    // Next turn, so that the menu closing itself does not hide it again.
    "recovery-toggle": () => setTimeout(() => recovery.openPanel()),
    reload: () => documents.reloadDocument(),
    "print-document": () => printing.print(),
    "export-pdf": () => printing.exportPDF(),
    "resource-root": () => documents.changeResourceRoot(true),
    "reset-resource-root": () => documents.changeResourceRoot(false),
    "reveal-file": () => {
      Reader.revealFile().catch((error) => notify(error instanceof Error ? error.message : String(error)));
    },
  },
});

const refreshChrome = () => {
  if (!hasDocument()) return;
  toolbar.refresh();
  statusbar.refresh();
  fileMenu.refresh();
  editor.refresh();
  saving.refresh();
};

const documents = new DocumentFlow({
  view,
  editor,
  busy,
  notify,
  refreshChrome,
  hooks: {
    leaving: () => {
      positions.leaving();
      find.close();
      recent.close();
    },
    presented: () => {
      toolbar.enableDocumentControls();
      statusbar.showReading();
    },
    applyOutline: () => outline.apply(),
    track: () => reading.track(),
    restorePosition: () => positions.restore(),
    // A new outline forgets its mark; tracking puts it back.
    headings: (headings) => {
      outline.rebuild(headings);
      reading.schedule();
    },
    words: (count) => statusbar.setWordCount(count),
    rendered: () => {
      linked.invalidate();
      find.refresh();
      reading.rendered();
      positions.layoutChanged();
    },
    dirtyChanged: () => recovery.scheduleSync(),
    startEditing: () => editing.start(),
  },
});

const saving = new Saving({
  saveFile: $("save-file"),
  saveAs: $("save-as"),
  bar: $("conflict-bar"),
  loadDisk: $("load-disk"),
  conflictSaveAs: $("conflict-save-as"),
  documents,
  busy,
  notify,
});

const printing = new Printing({ busy, article: $("markdown"), notify, renderNow: () => documents.renderNow() });

const localFiles = new LocalFiles({
  input: $("file-input"),
  overlay: $("drop-overlay"),
  notify,
  isDirty: () => state.dirty,
  apply: (record) => documents.applyDocument(record, "browser"),
});

const recovery = new Recovery({
  panel: $("recovery-panel"),
  items: $("recovery-items"),
  closeButton: $("recovery-close"),
  banner: $("recovery-banner"),
  count: $("recovery-count"),
  openButton: $("recovery-open"),
  dismissButton: $("recovery-dismiss"),
  status: $("recovery-state"),
  present: () => panels.openPopover(recovery, $("file-menu-toggle")),
  closePanels: (returnFocus) => panels.closePanels(returnFocus),
  restored: (draft) => documents.showRestoredDraft(draft),
  busy,
  notify,
});

const panels = new FloatingPanels({ settings, popovers: [fileMenu, recovery], recent, find });
// From the toolbar or the command, the settings page also asks for the
// update status again.
const openSettings = () => {
  panels.openSettings();
  sections.refreshUpdateStatus();
};

const sections = new SettingsSections({
  root: $("settings-panel"),
  notify,
  onSwitch: (id, on) => {
    if (id === "code-wrap") appearance.applyCodeWrap();
    if (id === "linked-scroll") linked.setLinked(on);
  },
  openRecovery: () => recovery.openPanel(),
  flushBeforeUpdate: () => recovery.flush(),
});
$("reset-layout").addEventListener("click", () => {
  layout.reset();
  notify("已恢复默认分栏宽度。");
});

const reading = new Reading({
  reader: $("reader"),
  article: $("markdown"),
  backTop: $("back-top"),
  headings: () => state.headings,
  marked: () => outline.marked,
  mark: (id) => outline.mark(id),
  onProgress: (percent) => statusbar.setProgress(percent),
  onLayout: () => positions.layoutChanged(),
  onJump: () => positions.release(),
});

const positions = new ReadingPositions({
  reader: $("reader"),
  article: $("markdown"),
  path: () => keptPath(state),
  headingAt: (y) => reading.headingAt(y),
});
globalThis.addEventListener("pagehide", () => positions.save());
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "hidden") positions.save();
});

new ImageViewer({ article: $("markdown") });

appearance.sizeListeners.push(() => reading.track());
// Diagrams are drawn for the colours of the theme shown.
appearance.themeListeners.push(() => drawDiagrams($("markdown")));

// The code-block buttons of the Markdown pipeline take the page's icons;
// code blocks are built wrapped or not as the setting says.
configureRender({ icon, codeWrapped: () => preferences.flag("nolu-code-wrap") });
installLinkHandler($("markdown"), {
  desktop: mode.desktop,
  toast: notify,
  runGuarded: (operation) => busy.run(operation),
  goToAnchor: (id) => reading.goToAnchor(id),
  openExternal: (href) => Reader.openExternal(href),
  openRelative: (href) => Reader.openRelative(href),
  applyDocument: (d, kind) => documents.applyDocument(d, kind),
  documentKind: () => state.kind,
  dirtySettled: () => state.setDirtyChain,
});

const dispatcher = new CommandDispatcher({
  settingsOpen: () => settings.isOpen(),
  actions: {
    shortcuts: () => panels.openSettings("shortcuts"),
    settings: openSettings,
    open: () => documents.openDocument(() => localFiles.pick()),
    new: () => documents.newDocument(),
    save: () => saving.save(false),
    "save-as": () => saving.save(true),
    edit: () => editing.toggle(),
    reload: () => documents.reloadDocument(),
    print: () => printing.print(),
    "export-pdf": () => printing.exportPDF(),
    outline: () => outline.toggle(),
    find: () => find.open(),
    "find-next": () => find.nextMatch(false),
    "find-prev": () => find.nextMatch(true),
    focus: () => focus.set(!state.focusMode),
    recent: () => recent.open(),
    recovery: () => recovery.openPanel(),
  },
});

function escape() {
  panels.closePanels(true);
  if (state.focusMode) focus.set(false);
  find.close(true);
  if (recent.isOpen()) {
    recent.close();
    recent.anchor().focus();
  }
  toast.hide();
  localFiles.hideOverlay();
}

// 6. Event handlers.
$("open").addEventListener("click", () => documents.openDocument(() => localFiles.pick()));
$("empty-open").addEventListener("click", () => documents.openDocument(() => localFiles.pick()));
$("empty-new").addEventListener("click", () => documents.newDocument());
$("sample").addEventListener("click", () => documents.openSample());
$("edit-toggle").addEventListener("click", () => editing.toggle());
$("quick-recent").addEventListener("click", () => {
  panels.closePanels();
  recent.toggle();
});
$("file-menu-toggle").addEventListener("click", () => panels.togglePopover(fileMenu, $("file-menu-toggle")));
$("settings-toggle").addEventListener("click", openSettings);
$("settings-close").addEventListener("click", () => panels.closePanels(true));
$("outline-toggle").addEventListener("click", () => outline.toggle());
$("find-toggle").addEventListener("click", () => find.open());
panels.closeOnOutsidePress(
  ["file-menu", "file-menu-toggle", "settings-panel", "settings-toggle", "recovery-panel", "recovery-open"].map($),
);
document.addEventListener(
  "keydown",
  createKeyHandler({
    desktop: mode.desktop,
    apple: mode.apple,
    print: () => printing.print(),
    run: (id) => dispatcher.run(id),
    escape,
  }),
);

// 7. The backend, or the browser's own ways in.
if (hasBridge()) {
  documentChanged.on((d) => documents.applyDocument(d, "native", true));
  notice.on(notify);
  menuCommand.on((id) => dispatcher.run(id));
  prepareWorker();
  Reader.current().then(
    (d) => {
      if (d) documents.applyDocument(d, "native");
    },
    () => notify("读取当前文档失败，请重新打开文件。"),
  );
  toolbar.onIdentityDoubleClick(() => bridgeWindow.toggleMaximize().catch(() => {}));
  globalThis.addEventListener("focus", () => sections.refreshUpdateStatus());
  // Leaving the window with unsaved edits writes the draft at once.
  globalThis.addEventListener("blur", () => {
    if (state.dirty) recovery.flush();
  });
} else {
  globalThis.addEventListener("beforeunload", (event) => {
    if (!state.dirty) return;
    event.preventDefault();
    event.returnValue = "";
  });
  localFiles.installDrop();
}

// 8. Background mode.
sections.loadBackgroundMode();

// 9. Line height, theme and font size.
appearance.setLineHeight(startup.lineHeight);
appearance.applyTheme(startup.theme);
appearance.applyFontSize(startup.fontSize);

// 10. Drafts and update status.
recovery.refreshBanner();
sections.refreshUpdateStatus();

// 11. Reading switches.
appearance.applyCodeWrap();
