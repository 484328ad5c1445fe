// Start-up: decides the mode, writes the skeleton, creates every tool of the
// page with the elements it owns (each tool's module names them), wires the
// tools together and asks the backend for the current document. Tools refer
// to each other inside callbacks, which run after start-up; a constructor
// uses only what is handed to it, so a tool is created after the tools its
// constructor is given or asks (the layout measures the outline and the
// editor). What runs at start-up is at the end, in its order.
import {
  Reader,
  documentChanged,
  hasBridge,
  insets,
  menuCommand,
  saveRequested,
  notice,
  trayAvailability,
  window as bridgeWindow,
} from "../bridge/client.generated.js";
import { BusyGuard, busyControls } from "./busy.js";
import { CommandDispatcher } from "./commands.js";
import { createKeyHandler } from "./keyboard.js";
import { detectMode, mode } from "./mode.js";
import { skeleton } from "./skeleton.js";
import { AboutPanel, aboutPanelElements } from "../chrome/about-panel.js";
import { FileMenu, fileMenuElements } from "../chrome/file-menu.js";
import { buildShortcutList, hints, localiseGlyph } from "../chrome/hints.js";
import { icon } from "../chrome/icons.js";
import { PaneLayout, paneLayoutElements } from "../chrome/layout.js";
import { FloatingPanels, panelElements } from "../chrome/panels.js";
import { RecentPanel, recentPanelElements } from "../chrome/recent-panel.js";
import { StatusBar, statusBarElements } from "../chrome/statusbar.js";
import { Announcer } from "../chrome/announcer.js";
import { Toast } from "../chrome/toast.js";
import { Toolbar, toolbarElements } from "../chrome/toolbar.js";
import { DocumentView, documentViewElements } from "../document/document-view.js";
import { DocumentFlow } from "../document/documents.js";
import { EditingMode } from "../document/editing.js";
import { EditorPane, editorPaneElements } from "../document/editor-pane.js";
import { LocalFiles, localFilesElements } from "../document/local-files.js";
import { Recovery, recoveryElements } from "../document/recovery.js";
import { Saving, savingElements } from "../document/saving.js";
import { StartRecent, startRecentElements } from "../document/start-recent.js";
import { DiffView, diffViewElements } from "../document/diff-view.js";
import { DocumentSession } from "../document/session.js";
import { FindBar, findBarElements } from "../find/find-bar.js";
import { drawDiagrams } from "../highlight/diagrams.js";
import { installLinkHandler } from "../markdown/links.js";
import { configureRender, sourcePositions } from "../markdown/render.js";
import { prepareWorker } from "../markdown/remote-lexing.js";
import { Printing } from "../print/printing.js";
import { FocusMode, focusModeElements } from "../reading/focus-mode.js";
import { ImageViewer } from "../reading/image-viewer.js";
import { LinkTargets } from "../reading/link-target.js";
import { LinkedScroll } from "../reading/linked-scroll.js";
import { Outline, outlineElements } from "../reading/outline.js";
import { ReadingPositions, keptPath } from "../reading/positions.js";
import { ReadingHistory } from "../reading/history.js";
import { Reading } from "../reading/reading.js";
import { Appearance, appearanceElements } from "../settings/appearance.js";
import * as preferences from "../settings/preferences.js";
import { SettingsSections } from "../settings/sections.js";
import { SettingsPage, settingsPageElements } from "../settings/settings-page.js";

/** @type {(id: string) => HTMLElement} */
const $ = (id) => document.getElementById(id);

// The mode, and the page written for it. The interface's font stack names
// the fonts of Apple's and Windows' systems; elsewhere each family the
// system lacks costs the engine a font search for every style that uses it
// (half a second of start-up on Linux), and the generic families name the
// system's own choice.
detectMode();
document.documentElement.classList.toggle("generic-fonts", !mode.apple && !mode.windows);
const app = $("app");
app.innerHTML = skeleton(mode);
document.body.classList.toggle("native", mode.desktop);
document.body.classList.toggle("windows", mode.windows);
localiseGlyph(app, mode.glyph);

// The tools of the page.
const announcer = new Announcer($("announcer"));
const toast = new Toast($("toast"), announcer);
/** @param {string} message */
const notify = (message) => toast.show(message);

const session = new DocumentSession({ reportDirty: mode.desktop ? (dirty) => Reader.setDirty(dirty) : null });
const busy = new BusyGuard({ app, controls: busyControls($), editor: null, notify });

const openDocument = () => documents.openDocument(() => localFiles.pick());
// The reading area; the other tools of the article are handed its elements.
const documentView = new DocumentView(documentViewElements($), {
  open: openDocument,
  newDocument: () => documents.newDocument(),
  openSample: () => documents.openSample(),
});

const editor = new EditorPane(editorPaneElements($), {
  session,
  edited: (text, length) => documents.edited(text, length),
  render: () => documents.render(),
  scrolled: () => linked.editorScrolled(),
});
busy.editor = editor;

const toolbar = new Toolbar(toolbarElements($), {
  session,
  actions: {
    open: openDocument,
    "edit-toggle": () => editing.toggle(),
    "quick-recent": () => {
      panels.closePanels();
      recent.toggle();
    },
    "file-menu-toggle": () => panels.togglePopover(fileMenu, fileMenu.toggle),
    "settings-toggle": () => openSettings(),
    "outline-toggle": () => outline.toggle(),
    "find-toggle": () => find.open(),
  },
});
const statusbar = new StatusBar(statusBarElements($), session);

const editing = new EditingMode({
  editor,
  toolbar,
  hasDocument: () => session.hasDocument(),
  hooks: {
    savePosition: () => positions.save(),
    sourceAtPreviewTop: () => linked.sourceAtPreviewTop(),
    showSource: (offset) => linked.showSource(offset, "start"),
    focusMode: () => focus.on,
    leaveFocusMode: () => focus.set(false),
    changed: () => {
      outline.apply();
      find.refresh();
    },
  },
});

const focus = new FocusMode({
  ...focusModeElements($),
  editing: () => editing.active,
  leaveEditing: () => editing.stop(),
  after: () => {
    panels.closePanels();
    outline.apply();
  },
  reading: () => documentView.takeFocus(),
});

const settings = new SettingsPage(settingsPageElements($), { app, exempt: [$("toast"), $("announcer"), $("about-panel")] });
const appearance = new Appearance(appearanceElements($), { notify, keepPlace: (change) => reading.keepPlace(change) });

// Where focus was when the find bar opened: it goes back there when the bar
// closes, so that the keys scroll the reader again after a search begun
// from it.
/** @type {Element | null} */
let findOpener = null;
const find = new FindBar({
  ...findBarElements($),
  article: documentView.article,
  editor,
  editing: () => editing.active,
  onOpenChange: (open) => {
    const focused = document.activeElement;
    if (open && !$("find-bar").contains(focused)) findOpener = focused;
    toolbar.setFindOpen(open);
  },
  returnFocus: () => {
    const opener = findOpener;
    findOpener = null;
    if (editing.active) editor.focus();
    else if (!opener || opener === document.body || documentView.reader.contains(opener)) documentView.takeFocus();
    else if (opener.isConnected && opener instanceof HTMLElement) opener.focus();
    else toolbar.findToggle.focus();
  },
});

const recent = new RecentPanel(recentPanelElements($), {
  openEntry: (path) => documents.openRecent(path),
  notify,
  changed: () => startRecent.load(),
});

const startRecent = new StartRecent(startRecentElements($), {
  openEntry: (path) => documents.openRecent(path),
  openPanel: () => {
    panels.closePanels();
    recent.open();
  },
  startShown: () => !documentView.startPage.hidden,
});

const outline = new Outline(outlineElements($), {
  context: () => ({ hasDocument: session.hasDocument(), editing: editing.active, focusMode: focus.on }),
  onApply: (shown) => {
    toolbar.setOutline({ shown, disabled: !outline.allowed() });
    layout.apply();
    hints(app);
  },
  // Once there, the keys scroll the article the entry led to.
  goTo: (id) => reading.goToAnchor(id).then(() => documentView.takeFocus()),
});

const layout = new PaneLayout(paneLayoutElements($), {
  outlineShown: () => outline.shown(),
  editorShown: () => editor.shown(),
  notify,
});

const linked = new LinkedScroll({
  editor,
  reader: documentView.reader,
  article: documentView.article,
  positions: () => sourcePositions(documentView.article),
  editorShown: () => editor.shown(),
});

const fileMenu = new FileMenu({
  ...fileMenuElements($),
  session,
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

const documents = new DocumentFlow({
  session,
  view: documentView,
  editor,
  busy,
  notify,
  announce: (message) => announcer.say(message),
  hooks: {
    leaving: () => {
      positions.leaving();
      find.close();
      recent.close();
      linkTargets.forget();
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
      find.refresh();
      linkTargets.prune();
      reading.rendered();
      positions.layoutChanged();
      // While typing, the preview keeps the caret's block in view.
      if (editing.active && editor.hasFocus()) linked.showSource(editor.caret(), "nearest");
    },
    dirtyChanged: () => recovery.scheduleSync(),
    startEditing: () => editing.start(),
  },
});
// The chrome follows every change of the shown document.
session.onChange(() => {
  toolbar.refresh();
  statusbar.refresh();
  fileMenu.refresh();
  editor.refresh();
  saving.refresh();
});

const diffView = new DiffView(diffViewElements($), {
  loadDisk: () => saving.loadDiskVersion(),
  saveAs: () => saving.save(true),
});
const saving = new Saving(savingElements($), { session, documents, busy, notify, diff: diffView });

const printing = new Printing({
  busy,
  article: documentView.article,
  session,
  notify,
  renderNow: () => documents.renderNow(),
});

const localFiles = new LocalFiles(localFilesElements($), {
  notify,
  isDirty: () => session.dirty,
  apply: (record) => documents.applyDocument(record, "browser"),
});

const recovery = new Recovery(recoveryElements($), {
  session,
  present: () => panels.openPopover(recovery, fileMenu.toggle),
  closePanels: (returnFocus) => panels.closePanels(returnFocus),
  restored: (draft) => documents.showRestoredDraft(draft),
  busy,
  notify,
});

const panels = new FloatingPanels({ settings, popovers: [fileMenu, recovery], recent, find });

// The app knows the version it runs; the browser preview has the page's.
const about = new AboutPanel(aboutPanelElements($), {
  version: async () => (mode.desktop ? (await Reader.updateStatus()).version : ""),
});
panels.closeOnOutsidePress(panelElements($));
// From the toolbar or the command, the settings page also asks for the
// update status again.
/** @param {string} [section] */
const openSettings = (section) => {
  panels.openSettings(section);
  sections.refreshUpdateStatus();
};

const sections = new SettingsSections({
  root: settings.element,
  notify,
  onSwitch: (id, on) => {
    if (id === "code-wrap") appearance.applyCodeWrap();
    if (id === "linked-scroll") linked.setLinked(on);
  },
  openRecovery: () => recovery.openPanel(),
  flushBeforeUpdate: () => recovery.flush(),
  recentCleared: () => startRecent.load(),
});

const reading = new Reading({
  reader: documentView.reader,
  article: documentView.article,
  backTop: $("back-top"),
  hasDocument: () => session.hasDocument(),
  headings: () => documents.headings,
  marked: () => outline.marked,
  mark: (id) => outline.mark(id),
  onProgress: (percent) => statusbar.setProgress(percent),
  onLayout: () => positions.layoutChanged(),
  onJump: () => positions.release(),
});

const positions = new ReadingPositions({
  reader: documentView.reader,
  article: documentView.article,
  path: () => keptPath({ document: session.document, kind: session.kind, editing: editing.active }),
  headingAt: (y) => reading.headingAt(y),
});

// Back and forward over the places links were followed from; another
// document opens through the backend, which asks about unsaved edits.
const placeHistory = new ReadingHistory({
  here: () =>
    session.kind === "native" && session.document?.path
      ? { path: session.document.path, position: positions.here() }
      : null,
  show: async (place) => {
    const elsewhere = session.kind !== "native" || session.document?.path !== place.path;
    if (elsewhere && !(await documents.openVisited(place.path))) return false;
    positions.goTo(place.position);
    return true;
  },
});

new ImageViewer({ article: documentView.article });

// The status bar tells where the link under the pointer or in focus goes.
const linkTargets = new LinkTargets({
  article: documentView.article,
  headingText: (id) => documents.headings.find((heading) => heading.id === id)?.text ?? null,
  show: (target) => statusbar.showLinkTarget(target),
});

appearance.sizeListeners.push(() => reading.track());
// Diagrams are drawn for the colours of the theme shown.
appearance.themeListeners.push(() => drawDiagrams(documentView.article));

const dispatcher = new CommandDispatcher({
  settingsOpen: () => settings.isOpen(),
  hasDocument: () => session.hasDocument(),
  outlineAllowed: () => outline.allowed(),
  actions: {
    shortcuts: () => panels.openSettings("shortcuts"),
    settings: openSettings,
    // The menu's update item where updates cannot run: the section that says why.
    updates: () => openSettings("about"),
    open: openDocument,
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
    focus: () => focus.set(!focus.on),
    recent: () => recent.open(),
    recovery: () => recovery.openPanel(),
    back: () => placeHistory.go("back"),
    forward: () => placeHistory.go("forward"),
    // Over whatever shows, the settings page included.
    about: () => about.open(),
  },
});

// The code-block buttons of the Markdown pipeline take the page's icons;
// code blocks are built wrapped or not as the setting says.
configureRender({ icon, codeWrapped: () => preferences.flag("nolu-code-wrap") });
installLinkHandler(documentView.article, {
  desktop: mode.desktop,
  toast: notify,
  runGuarded: (operation) => busy.run(operation),
  goToAnchor: (id) => reading.goToAnchor(id),
  openExternal: (href) => Reader.openExternal(href),
  openRelative: (href) => Reader.openRelative(href),
  linkedFile: (href) => Reader.linkedFile(href),
  openLinkedFile: (href) => Reader.openLinkedFile(href),
  here: () => placeHistory.here(),
  followed: (place) => placeHistory.followed(place),
  applyDocument: (d, kind) => documents.applyDocument(d, kind),
  documentKind: () => session.kind,
  dirtySettled: () => session.dirtyReported(),
});

// Escape closes everything at once.
document.addEventListener(
  "keydown",
  createKeyHandler({
    desktop: mode.desktop,
    apple: mode.apple,
    print: () => printing.print(),
    run: (id) => dispatcher.run(id),
    scrollKey: (event) => documentView.scrollByKey(event),
    escape: () => {
      // The about panel lies over everything: Escape closes it alone.
      if (about.isOpen()) {
        about.closeAndReturnFocus();
        return;
      }
      if (outline.closeOverlay()) toolbar.outlineToggle.focus();
      panels.closePanels(true);
      if (focus.on) focus.set(false);
      find.close(true);
      recent.closeAndReturnFocus();
      toast.hide();
      localFiles.hideOverlay();
    },
  }),
);

// Reading positions are kept when the page goes away or out of sight.
globalThis.addEventListener("pagehide", () => positions.save());
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "hidden") positions.save();
});

// Start-up, in order. Hints and the shortcut list need the skeleton; the
// stored appearance applies before the first document renders.
hints(app);
buildShortcutList($("shortcut-list"));
const startup = preferences.startupPreferences();
appearance.applyWide(startup.wide);
appearance.setLineHeight(startup.lineHeight);
appearance.applyTheme(startup.theme);
appearance.applyFontSize(startup.fontSize);
appearance.applyCodeWrap();

if (hasBridge()) {
  toolbar.applyInsets(insets());
  documentChanged.on((d) => documents.applyDocument(d, "native", true));
  notice.on(notify);
  menuCommand.on((id) => dispatcher.run(id));
  // Saving was chosen in the question about unsaved edits, asked while the
  // operation that asked may still run: the save follows it.
  saveRequested.on(() => busy.whenIdle().then(() => saving.save(false)));
  prepareWorker();
  // When the page's process ended and the page started again, the shown
  // document's unsaved edits are in its draft; both come before the document
  // shows, so no key typed meanwhile is overwritten. The banner, which lists
  // the other drafts, waits for that.
  Promise.all([Reader.current(), Reader.activeDraft().catch(() => null)])
    .then(
      ([d, draft]) => {
        if (!d) return;
        documents.applyDocument(d, "native");
        const edits = recovery.takeOver(d, draft);
        if (edits === null) return;
        documents.resumeEdits(edits);
        notify("页面已重新载入，未保存的更改已恢复。");
      },
      () => notify("读取当前文档失败，请重新打开文件。"),
    )
    .then(() => recovery.refreshBanner());
  toolbar.onIdentityDoubleClick(() => bridgeWindow.toggleMaximize().catch(() => {}));
  // The menu bar and the dialogs over the page take its colours.
  const followColors = () => bridgeWindow.setColorScheme(appearance.colorScheme()).catch(() => {});
  appearance.themeListeners.push(followColors);
  followColors();
  // Back in the window: the files of the start page's list may have come or
  // gone meanwhile.
  globalThis.addEventListener("focus", () => {
    sections.refreshUpdateStatus();
    startRecent.load();
  });
  // Leaving the window with unsaved edits writes the draft at once.
  globalThis.addEventListener("blur", () => {
    if (session.dirty) recovery.flush();
  });
} else {
  globalThis.addEventListener("beforeunload", (event) => {
    if (!session.dirty) return;
    event.preventDefault();
    event.returnValue = "";
  });
  localFiles.installDrop();
}

sections.loadBackgroundMode();
trayAvailability.on(() => sections.loadBackgroundMode());
sections.refreshUpdateStatus();
startRecent.load();
