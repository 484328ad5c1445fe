// The page skeleton, written once into #app at start-up. Every tool of the page
// later finds its elements here by id and only changes text, attributes,
// classes and the hidden flag.
import { icon } from "../chrome/icons.js";
import { PREFERENCES } from "../settings/preferences.js";
import { settingsMarkup } from "../settings/markup.js";
import { aboutMarkup } from "../chrome/about-panel.js";

const offInBrowser = (desktop) => (desktop ? "" : " disabled");

function toolbar() {
  return `
<header class="toolbar">
  <div class="window-inset" aria-hidden="true"></div>
  <div class="toolbar-leading">
    <button id="outline-toggle" class="icon-button" type="button" aria-label="显示目录" aria-controls="outline" aria-expanded="false" disabled>${icon("sidebar")}</button>
  </div>
  <div class="identity">
    <div class="title-group">
      <div id="document-title" class="document-title">静笺 <span class="brand-en">Nolu</span></div>
      <div id="document-subtitle" class="document-subtitle">给文字一点留白</div>
    </div>
  </div>
  <div class="toolbar-actions" role="group" aria-label="文档操作">
    <div class="action-group" role="group" aria-label="文件">
      <button id="open" class="open-button" type="button" aria-label="打开文件">${icon("open")}<span class="button-label">打开</span></button>
      <button id="quick-recent" class="icon-button" type="button" title="最近文档" aria-label="最近文档" aria-controls="recent-panel" aria-expanded="false">${icon("history")}</button>
      <button id="file-menu-toggle" class="icon-button" type="button" title="文件操作" aria-label="文件操作" aria-controls="file-menu" aria-expanded="false">${icon("down")}</button>
    </div>
    <div class="action-group" role="group" aria-label="阅读">
      <button id="find-toggle" class="icon-button" type="button" aria-label="搜索文档" aria-controls="find-bar" aria-expanded="false" disabled>${icon("search")}</button>
    </div>
    <div class="action-group" role="group" aria-label="编辑与外观">
      <button id="edit-toggle" class="edit-button" type="button" aria-label="切换编辑模式" aria-pressed="false" disabled>${icon("edit")}<span class="button-label">编辑</span></button>
      <button id="settings-toggle" class="icon-button" type="button" aria-label="设置" aria-controls="settings-panel" aria-expanded="false">${icon("settings")}</button>
    </div>
  </div>
</header>`;
}

function fileMenu(desktop) {
  const blank = `<span class="menu-icon" aria-hidden="true"></span>`;
  return `
<section id="file-menu" class="utility-panel file-menu" aria-label="文件操作" hidden>
  <button id="new-file" class="menu-item" type="button">${icon("plus")}<span class="menu-text">新建文档</span><kbd data-shortcut="new"></kbd></button>
  <button id="recent-toggle" class="menu-item" type="button" aria-controls="recent-panel" aria-expanded="false">${icon("history")}<span class="menu-text">最近文档</span></button>
  <button id="recovery-toggle" class="menu-item" type="button"${offInBrowser(desktop)}>${icon("history")}<span class="menu-text">恢复未保存草稿</span></button>
  <div class="menu-divider" role="separator"></div>
  <button id="reload" class="menu-item" type="button" disabled>${icon("refresh")}<span class="menu-text">重新读取</span><kbd data-shortcut="reload"></kbd></button>
  <button id="export-pdf" class="menu-item" type="button" disabled>${blank}<span class="menu-text">导出 PDF…</span></button>
  <button id="print-document" class="menu-item" type="button" disabled>${blank}<span class="menu-text">打印…</span><kbd data-shortcut="print">⌘ P</kbd></button>
  <button id="resource-root" class="menu-item" type="button" disabled>${blank}<span class="menu-text">选择文档根目录…</span></button>
  <button id="reset-resource-root" class="menu-item" type="button" disabled>${blank}<span class="menu-text">重置图片与链接范围</span></button>
  <button id="reveal-file" class="menu-item" type="button"${offInBrowser(desktop)}>${icon("open")}<span class="menu-text">在文件夹中显示</span></button>
</section>`;
}

function recovery() {
  return `
<section id="recovery-panel" class="utility-panel recovery-panel" role="dialog" aria-label="恢复未保存草稿" hidden>
  <header class="panel-header">
    <h2>恢复未保存草稿</h2>
    <button id="recovery-close" class="icon-button" type="button" aria-label="关闭草稿恢复">${icon("close")}</button>
  </header>
  <p class="panel-note">副本仅存储在本机。恢复后作为新文档打开，保存时请选择位置，原文件不会被自动覆盖。</p>
  <div id="recovery-items" class="recovery-items"></div>
</section>
<div id="recovery-banner" class="recovery-banner" role="region" aria-labelledby="recovery-count" hidden>
  ${icon("history")}<span id="recovery-count"></span>
  <button id="recovery-open" class="text-button" type="button">查看恢复副本</button>
  <button id="recovery-dismiss" class="icon-button" type="button" aria-label="稍后恢复">${icon("close")}</button>
</div>`;
}

function recent() {
  return `
<section id="recent-panel" class="utility-panel recent-panel" aria-label="最近文档" hidden>
  <header class="panel-header">
    <h2>最近文档</h2>
    <button id="clear-recent" class="text-button" type="button">清空记录</button>
    <button id="close-recent" class="icon-button" type="button" aria-label="关闭最近文档">${icon("close")}</button>
  </header>
  <div id="recent-items" class="recent-items"></div>
  <p class="panel-note">仅记录本机文件路径，不保存文档内容。</p>
</section>`;
}

function bars() {
  return `
<div id="find-bar" class="find-bar" role="search" hidden>
  ${icon("search", "find-icon")}
  <input id="find-input" type="search" aria-label="查找关键词" placeholder="搜索文档…" autocomplete="off" spellcheck="false">
  <select id="find-scope" aria-label="搜索范围">
    <option value="preview">正文</option>
    <option value="source">源文</option>
  </select>
  <span id="find-count" class="find-count" aria-live="polite">输入关键词</span>
  <button id="find-prev" class="icon-button" type="button" aria-label="上一个匹配" disabled>${icon("up")}</button>
  <button id="find-next" class="icon-button" type="button" aria-label="下一个匹配" disabled>${icon("down")}</button>
  <button id="find-close" class="icon-button" type="button" aria-label="关闭搜索">${icon("close")}</button>
</div>
<div id="editing-bar" class="editing-bar" role="region" aria-label="编辑与预览" hidden>
  <span class="editing-title">编辑与预览</span>
  <span class="editing-hint">修改后按 ⌘ S 保存</span>
  <span id="recovery-state" class="recovery-state" aria-live="polite"></span>
  <span class="bar-spacer"></span>
  <button id="save-as" class="text-button" type="button">另存为</button>
  <button id="save-file" class="primary-button" type="button">${icon("save")}<span>保存</span></button>
</div>
<div id="conflict-bar" class="conflict-bar" role="status" hidden>
  <span class="conflict-text">文件已在外部更新，你的修改已保留。</span>
  <span class="bar-spacer"></span>
  <button id="show-diff" class="text-button" type="button">查看差异</button>
  <button id="load-disk" class="text-button" type="button">加载磁盘版本</button>
  <button id="conflict-save-as" class="secondary-button" type="button">另存为</button>
</div>
<section id="diff-view" class="utility-panel diff-view" role="dialog" aria-label="磁盘版本与当前修改的差异" hidden>
  <header class="panel-header">
    <h2>磁盘版本与当前修改的差异</h2>
    <button id="diff-close" class="icon-button" type="button" aria-label="关闭差异">${icon("close")}</button>
  </header>
  <p id="diff-summary" class="panel-note"></p>
  <p class="diff-legend"><span class="diff-sign is-disk">−</span>磁盘版本<span class="diff-sign is-mine">+</span>当前修改</p>
  <div id="diff-hunks" class="diff-hunks"></div>
  <footer class="diff-actions">
    <button id="diff-load-disk" class="text-button" type="button">加载磁盘版本</button>
    <button id="diff-save-as" class="secondary-button" type="button">另存为</button>
  </footer>
</section>`;
}

function startPage() {
  return `
<section id="empty-state" class="empty-state">
  <div class="empty-inner">
    <div class="empty-mark">${icon("book")}</div>
    <p class="empty-kicker">NOLU · 本地 Markdown 阅读器</p>
    <h1 class="empty-title">打开文档，开始阅读。</h1>
    <p class="empty-text">拖入 Markdown 文件，或打开本机文档。<br>阅读、轻编辑，都在一个安静的窗口里。</p>
    <div class="empty-actions">
      <button id="empty-open" class="primary-button" type="button">${icon("open")}<span>打开 Markdown</span><kbd data-shortcut="open"></kbd></button>
      <button id="empty-new" class="secondary-button" type="button">${icon("plus")}<span>新建文档</span></button>
    </div>
    <button id="sample" class="link-button" type="button"><span>先读一篇示例</span>${icon("arrow")}</button>
    <section id="start-recent" class="start-recent" role="group" aria-labelledby="start-recent-title" hidden>
      <div class="start-recent-head">
        <h2 id="start-recent-title">最近文档</h2>
        <button id="start-recent-more" class="text-button" type="button">更多…</button>
      </div>
      <ul id="start-recent-items" class="start-recent-items"></ul>
    </section>
    <p class="empty-notes"><span>无需登录</span><span class="note-dot" aria-hidden="true"></span><span>文件留在本机</span><span class="note-dot" aria-hidden="true"></span><span>支持拖拽打开</span></p>
  </div>
</section>`;
}

// The resizers' value ranges: the outline in pixels, the editor in percent.
function resizerRange(key, scale = 1) {
  const { min, max, default: initial } = PREFERENCES[key];
  const at = (value) => Math.round(value * scale);
  return `aria-valuemin="${at(min)}" aria-valuemax="${at(max)}" aria-valuenow="${at(initial)}"`;
}

function workspace() {
  return `
<div class="workspace">
  <aside id="outline" class="outline" aria-label="文档目录" hidden>
    <header class="outline-header">
      <h2>文档目录</h2>
      <span id="outline-count" class="outline-count">0</span>
      <button id="outline-close" class="icon-button" type="button" title="收起目录" aria-label="收起目录">${icon("close")}</button>
    </header>
    <div class="outline-filter-wrap">
      <input id="outline-filter" type="search" placeholder="筛选章节…" aria-label="筛选章节" autocomplete="off" spellcheck="false">
    </div>
    <p id="outline-no-results" class="outline-no-results" hidden>没有匹配的章节</p>
    <nav id="outline-items" class="outline-items" aria-label="章节列表"></nav>
    <p class="outline-footer">拖动边界调整宽度</p>
    <span id="outline-current-note" hidden>当前章节</span>
    <div id="outline-resizer" class="resizer outline-resizer" role="separator" tabindex="0" aria-label="调整目录宽度" aria-orientation="vertical" ${resizerRange("nolu-outline-width")} hidden></div>
  </aside>
  <section id="editor-pane" class="editor-pane" aria-label="Markdown 编辑区" hidden>
    <header class="editor-header">
      <h2>Markdown 源文</h2>
      <span id="editor-dirty" class="editor-dirty">已保存</span>
    </header>
    <div id="editor-host" class="editor"></div>
    <div id="editor-resizer" class="resizer editor-resizer" role="separator" tabindex="0" aria-label="调整编辑预览比例" aria-orientation="vertical" ${resizerRange("nolu-editor-ratio", 100)} hidden></div>
  </section>
  <main id="reader" class="reader" tabindex="-1" aria-label="Markdown 阅读区">
    ${startPage()}
    <div id="document-shell" class="document-shell" hidden>
      <p id="document-meta" class="document-meta"></p>
      <p id="document-notice" class="document-notice" role="status" hidden></p>
      <article id="markdown" class="markdown"></article>
      <div class="document-end" aria-hidden="true"><span class="end-rule"></span><span class="end-mark">✳</span><span class="end-rule"></span></div>
    </div>
  </main>
</div>`;
}

// The buttons that float over the reading area, in a landmark of their own.
function readingControls() {
  return `
<div class="reading-controls" role="region" aria-label="阅读控制">
  <button id="focus-exit" class="focus-exit" type="button" hidden>${icon("close")}<span>退出专注</span><kbd>Esc</kbd></button>
  <button id="back-top" class="back-top" type="button" title="返回顶部" aria-label="返回顶部" hidden>${icon("up")}</button>
</div>`;
}

function statusbar(desktop) {
  return `
<footer class="statusbar">
  <div class="file-status">
    <span id="status-dot" class="status-dot" aria-hidden="true"></span>
    <span id="status-text" class="status-text">${desktop ? "本地阅读，自动同步" : "浏览器预览 · 文件不会上传"}</span>
  </div>
  <div class="reading-status">
    <span id="word-count">一份文字，一段安静的时间</span>
    <span id="reading-divider" class="reading-divider" aria-hidden="true" hidden></span>
    <span id="reading-progress" hidden>0%</span>
  </div>
</footer>`;
}

function overlays() {
  return `
<div id="drop-overlay" class="drop-overlay" aria-hidden="true" hidden>
  <div class="drop-card">${icon("file")}<strong>放下，就能开始阅读</strong><span>支持 .md · .markdown 文件</span></div>
</div>
<div id="toast" class="toast" aria-hidden="true" hidden></div>
<div id="announcer" class="visually-hidden" role="status" aria-live="polite" aria-atomic="false"></div>
<input id="file-input" type="file" accept=".md,.markdown,.mdown,.mkd,text/markdown" hidden>`;
}

// The markup of #app for the mode; the platform's modifier is put in later.
export function skeleton({ desktop }) {
  return [
    toolbar(),
    fileMenu(desktop),
    settingsMarkup({ desktop }),
    recovery(),
    recent(),
    bars(),
    workspace(),
    readingControls(),
    statusbar(desktop),
    overlays(),
    aboutMarkup(),
  ].join("");
}
