// The markup of the settings page, built for the mode (some controls exist
// only in the desktop app). The theme and line-height choices come from the
// preference table; only their names are kept here.
import { icon } from "../chrome/icons.js";
import { PREFERENCES } from "./preferences.js";

export const SECTIONS = [
  { id: "appearance", tab: "外观", icon: "sun", heading: "外观", text: "选择纸张底色与排版，调整会即时保存。" },
  { id: "reading", tab: "阅读与布局", icon: "book", heading: "阅读与布局", text: "设置目录跟随、阅读进度与编辑预览。" },
  { id: "shortcuts", tab: "快捷键", icon: "monitor", heading: "快捷键", text: "查看常用操作的默认快捷键。" },
  { id: "data", tab: "本地数据", icon: "history", heading: "本地数据", text: "管理历史记录、阅读进度与未保存草稿。" },
  { id: "about", tab: "关于与更新", icon: "settings", heading: "静笺 Nolu", text: "一个专注本地 Markdown 阅读的小工具。" },
];

const THEME_NAMES = { warm: "暖纸", sage: "柔绿", light: "浅色", dark: "深色", system: "跟随系统" };
const LINE_HEIGHT_NAMES = { "1.65": "紧凑", "1.95": "舒适", "2.2": "宽松" };


export const BACKGROUND_HELP = "彻底退出请使用应用菜单中的退出；未保存内容会先询问。";
// Without a tray host a hidden window could not be found again.
export const NO_TRAY = "此桌面没有托盘区域，关闭窗口将退出";

function tabs() {
  return SECTIONS.map(
    (s, i) =>
      `<button id="settings-tab-${s.id}" class="settings-tab" type="button" role="tab" aria-controls="settings-${s.id}" data-settings-tab="${s.id}" aria-selected="${i === 0}" tabindex="${i === 0 ? 0 : -1}">${icon(s.icon)}<span>${s.tab}</span></button>`,
  ).join("");
}

function switchRow(id, title, hint, disabled = false) {
  return `
<label class="switch-row" for="${id}">
  <span class="switch-text"><span class="switch-title">${title}</span><span class="switch-hint">${hint}</span></span>
  <input id="${id}" class="switch" type="checkbox" role="switch"${disabled ? " disabled" : ""}>
</label>`;
}

function appearance() {
  const themes = PREFERENCES["nolu-theme"].choices.map(
    (id) =>
      `<button class="theme-option" type="button" data-theme-choice="${id}" aria-pressed="false"><span class="theme-swatch swatch-${id}" aria-hidden="true">Aa</span><span class="theme-name">${THEME_NAMES[id]}</span></button>`,
  ).join("");
  const lineHeights = PREFERENCES["nolu-line-height"].choices.map(
    (value) => `<option value="${value}">${LINE_HEIGHT_NAMES[value]}</option>`,
  ).join("");
  return `
<div class="settings-card">
  <h3>阅读配色</h3>
  <div class="theme-options" role="group" aria-label="阅读配色">${themes}</div>
  <div class="type-specimen" aria-label="排版预览">
    <p class="specimen-title">给文字一点留白。</p>
    <p class="specimen-text">把目光留给内容，让思绪慢慢展开。</p>
    <code class="specimen-code">Markdown · 简单而清晰</code>
  </div>
</div>
<div class="settings-card">
  <h3>文字与间距</h3>
  <div class="setting-row">
    <span class="setting-label">正文字号</span>
    <div class="stepper">
      <button id="font-down" class="icon-button" type="button" aria-label="缩小字号">${icon("minus")}</button>
      <output id="font-value" for="font-down font-up">${PREFERENCES["nolu-font-size"].default} px</output>
      <button id="font-up" class="icon-button" type="button" aria-label="放大字号">${icon("plus")}</button>
    </div>
  </div>
  <div class="setting-row">
    <label class="setting-label" for="line-height">正文行距</label>
    <select id="line-height">${lineHeights}</select>
  </div>
  <button id="wide-toggle" class="toggle-row" type="button" aria-pressed="false">${icon("wide")}<span class="toggle-title">宽版阅读</span><span class="toggle-state">关闭</span></button>
</div>
<button id="reset-appearance" class="text-button" type="button">恢复默认外观</button>`;
}

function reading(desktop) {
  return `
<div class="settings-card">
  <h3>阅读体验</h3>
  ${switchRow("remember-position", "记住阅读位置", "重新打开本地文档时继续上次阅读")}
  ${switchRow("outline-follow", "目录自动跟随", "让当前章节保持在目录可见区域")}
  ${switchRow("code-wrap", "代码块自动折行", "适合长行代码；关闭后可横向滚动")}
  <button id="focus-toggle" class="toggle-row" type="button" aria-pressed="false">${icon("focus")}<span class="toggle-title">进入专注阅读</span><kbd data-shortcut="focus"></kbd></button>
</div>
<div class="settings-card">
  <h3>编辑与布局</h3>
  ${switchRow("linked-scroll", "编辑与预览联动", "按源码段落位置同步滚动")}
  <p class="settings-help">拖拽分隔线调整宽度；双击分隔线恢复默认。</p>
  <button id="reset-layout" class="text-button" type="button">重置分栏宽度</button>
</div>
<div class="settings-card">
  <h3>窗口行为</h3>
  ${switchRow("background-mode", "关闭窗口后后台运行", "从菜单栏 / 系统托盘随时唤回", true)}
  <p id="background-help" class="settings-help">${desktop ? BACKGROUND_HELP : "后台运行仅在桌面版可用。"}</p>
</div>`;
}

function shortcuts() {
  return `
<div class="settings-card">
  <p class="settings-help">当前使用默认快捷键，暂不支持自定义。Mac 使用 ⌘ Command，Windows 使用 Ctrl；快捷键在 Nolu 窗口激活时生效。</p>
  <div id="shortcut-list" class="shortcut-list"></div>
  <p class="settings-help">Esc 关闭面板 / 退出专注；Tab 在控件之间移动。暂不提供全局唤起快捷键。</p>
</div>`;
}

function data(desktop) {
  const off = desktop ? "" : " disabled";
  return `
<div class="settings-card">
  <h3>历史与进度</h3>
  <p class="settings-help">最近文档最多记录 12 个文件路径；阅读位置最多保留 30 份。文档内容不会上传。</p>
  <div class="setting-row">
    <span class="setting-label"><span class="switch-title">最近文档</span><span class="switch-hint">移除记录不会删除原文件</span></span>
    <button id="settings-clear-history" class="secondary-button" type="button"${off}>清空记录…</button>
  </div>
  <div class="setting-row">
    <span class="setting-label"><span class="switch-title">阅读位置</span><span class="switch-hint">下次打开将从文档开头阅读</span></span>
    <button id="clear-positions" class="secondary-button" type="button">清空进度…</button>
  </div>
</div>
<div class="settings-card">
  <h3>草稿恢复</h3>
  <p class="settings-help">编辑后自动在本机保留恢复副本。它不会替代保存，也不会覆盖原文件。</p>
  <button id="settings-recovery" class="toggle-row" type="button"${off}>${icon("history")}<span class="toggle-title">查看未保存草稿</span>${icon("arrow")}</button>
</div>`;
}

function about(desktop) {
  return `
<div class="settings-card about-card">
  <div class="about-mark">${icon("book")}</div>
  <div class="about-text">
    <strong>静笺 Nolu</strong>
    <span>给文字一点留白</span>
  </div>
  <span class="version-badge">版本 <output id="app-version">1.0.0</output></span>
</div>
<div class="settings-card">
  <h3>软件更新</h3>
  ${switchRow("automatic-updates", "自动检查新版本", "每天检查，安装前由你确认", true)}
  <div class="setting-row">
    <p id="update-help" class="settings-help">${desktop ? "正在读取更新配置…" : "自动更新仅在桌面版可用。"}</p>
    <button id="check-updates" class="secondary-button" type="button"${desktop ? "" : " disabled"}>${icon("refresh")}<span>检查更新</span></button>
  </div>
</div>`;
}

export function settingsMarkup({ desktop }) {
  const bodies = {
    appearance: appearance(),
    reading: reading(desktop),
    shortcuts: shortcuts(),
    data: data(desktop),
    about: about(desktop),
  };
  const panels = SECTIONS.map(
    (s, i) => `
<section id="settings-${s.id}" class="settings-section" role="tabpanel" aria-labelledby="settings-tab-${s.id}" tabindex="0"${i === 0 ? "" : " hidden"}>
  <div class="settings-heading"><h2>${s.heading}</h2><p>${s.text}</p></div>
  ${bodies[s.id]}
</section>`,
  ).join("");
  return `
<section id="settings-panel" class="settings-page" role="dialog" aria-modal="true" aria-labelledby="settings-title" hidden>
  <header class="settings-header">
    <h1 id="settings-title">设置</h1>
    <button id="settings-close" class="settings-close" type="button">${icon("close")}<span>返回文档</span><kbd>Esc</kbd></button>
  </header>
  <div class="settings-body">
    <nav class="settings-nav" aria-label="设置分类" role="tablist" aria-orientation="vertical">
      ${tabs()}
      <p class="settings-brand">静笺 Nolu<br>本地 · 简单 · 专注</p>
    </nav>
    <div class="settings-content">${panels}</div>
  </div>
  <footer class="settings-footer">
    <span id="settings-save-state" role="status">偏好即时保存到本机</span>
    <span class="settings-escape">Esc 返回文档</span>
  </footer>
</section>`;
}
