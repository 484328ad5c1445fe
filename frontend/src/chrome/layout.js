// The pane layout: the outline's width and the editor's share of the
// workspace, set by dragging the two separators, by their keys, by a double
// click (back to the default) and by the settings page's reset.
// Owns #outline-resizer, #editor-resizer and the workspace's CSS variables
// --outline-width and --editor-ratio.
import * as preferences from "../settings/preferences.js";

export const NARROW_WIDTH = 720;
// Room the reader keeps beside the outline while it is dragged wider.
export const READER_ROOM = 320;
export const OUTLINE_STEP = 16;
export const RATIO_STEP = 0.025;

const OUTLINE = preferences.PREFERENCES["nolu-outline-width"];
const RATIO = preferences.PREFERENCES["nolu-editor-ratio"];

const clamp = (value, low, high) => Math.min(high, Math.max(low, value));

// The outline width a drag may reach in a workspace of that width: the
// table's range, less whatever would leave the reader narrower than its room.
export function dragOutlineWidth(value, workspaceWidth) {
  return clamp(value, OUTLINE.min, Math.max(OUTLINE.min, Math.min(OUTLINE.max, workspaceWidth - READER_ROOM)));
}

// The width the outline is drawn at: the chosen width, narrowed in a small
// workspace but never below the table's minimum.
export function shownOutlineWidth(value, workspaceWidth) {
  return Math.min(value, Math.max(OUTLINE.min, Math.max(1, workspaceWidth) - READER_ROOM));
}

export const clampRatio = (value) => clamp(value, RATIO.min, RATIO.max);
export const clampOutline = (value) => clamp(value, OUTLINE.min, OUTLINE.max);

// The value after a key on a handle, or null for a key the handle ignores.
// Narrow windows stack the editor over the reader, so its handle moves up
// and down there.
export function steppedValue(handle, key, value, narrow) {
  const vertical = handle === "editor" && narrow;
  const down = vertical ? "ArrowUp" : "ArrowLeft";
  const up = vertical ? "ArrowDown" : "ArrowRight";
  const outline = handle === "outline";
  if (key === "Home") return outline ? OUTLINE.default : RATIO.default;
  const direction = key === down ? -1 : key === up ? 1 : 0;
  if (!direction) return null;
  return outline ? clampOutline(value + direction * OUTLINE_STEP) : clampRatio(value + direction * RATIO_STEP);
}

export class PaneLayout {
  /**
   * @param {ReturnType<typeof paneLayoutElements>} elements
   * @param {object} options
   * @param {() => boolean} options.outlineShown
   * @param {() => boolean} options.editorShown
   * @param {() => void} [options.onResize] runs after the workspace changed size and the
   *   layout was applied again
   * @param {(message: string) => void} [options.notify]
   */
  constructor(
    { app, workspace, editorPane, outlineResizer, editorResizer, resetButton = null },
    { outlineShown, editorShown, onResize = () => {}, notify = () => {} },
  ) {
    this.app = app;
    this.workspace = workspace;
    this.outlineShown = outlineShown;
    this.editorShown = editorShown;
    this.handles = { outline: outlineResizer, editor: editorResizer };
    this.width = preferences.outlineWidth();
    this.ratio = preferences.editorRatio();
    this.drag = null;
    for (const [name, handle] of Object.entries(this.handles)) {
      handle.addEventListener("pointerdown", (event) => this.press(name, event));
      handle.addEventListener("pointermove", (event) => this.move(event));
      for (const type of ["pointerup", "pointercancel", "lostpointercapture"]) {
        handle.addEventListener(type, (event) => this.release(event));
      }
      handle.addEventListener("dblclick", () => {
        this.setValue(name, name === "outline" ? OUTLINE.default : RATIO.default);
        this.store();
      });
      handle.addEventListener("keydown", (event) => this.key(name, event));
    }
    // Showing or hiding the editor changes its pane's size, however
    // editing was started.
    const observer = new ResizeObserver(() => {
      this.apply();
      onResize();
    });
    observer.observe(workspace);
    observer.observe(editorPane);
    resetButton?.addEventListener("click", () => {
      this.reset();
      notify("已恢复默认分栏宽度。");
    });
    this.apply();
  }

  narrow() {
    return globalThis.innerWidth <= NARROW_WIDTH;
  }

  apply() {
    const width = Math.max(1, this.workspace.clientWidth);
    const narrow = this.narrow();
    const { outline, editor } = this.handles;
    this.workspace.style.setProperty("--outline-width", `${shownOutlineWidth(this.width, width)}px`);
    this.workspace.style.setProperty("--editor-ratio", `${this.ratio * 100}%`);
    outline.hidden = !this.outlineShown() || narrow;
    editor.hidden = !this.editorShown();
    outline.setAttribute("aria-valuenow", String(Math.round(this.width)));
    outline.setAttribute("aria-valuetext", `${Math.round(this.width)} px`);
    editor.setAttribute("aria-valuenow", String(Math.round(this.ratio * 100)));
    editor.setAttribute("aria-valuetext", `${Math.round(this.ratio * 100)}%`);
    editor.setAttribute("aria-orientation", narrow ? "horizontal" : "vertical");
  }

  setValue(handle, value) {
    if (handle === "outline") this.width = value;
    else this.ratio = value;
    this.apply();
  }

  store() {
    preferences.set("nolu-outline-width", this.width);
    preferences.set("nolu-editor-ratio", this.ratio);
  }

  reset() {
    this.width = OUTLINE.default;
    this.ratio = RATIO.default;
    this.store();
    this.apply();
  }

  press(handle, event) {
    if (event.button !== 0 || this.drag) return;
    const element = this.handles[handle];
    element.setPointerCapture(event.pointerId);
    element.focus();
    event.preventDefault();
    const vertical = handle === "editor" && this.narrow();
    this.drag = {
      handle,
      pointer: event.pointerId,
      start: vertical ? event.clientY : event.clientX,
      value: handle === "outline" ? this.width : this.ratio,
      size: vertical ? this.workspace.clientHeight : this.workspace.clientWidth,
      vertical,
    };
    this.app.classList.add("resizing");
  }

  move(event) {
    const drag = this.drag;
    if (!drag || event.pointerId !== drag.pointer) return;
    const delta = (drag.vertical ? event.clientY : event.clientX) - drag.start;
    if (drag.handle === "outline") this.setValue("outline", dragOutlineWidth(drag.value + delta, drag.size));
    else this.setValue("editor", clampRatio(drag.value + delta / Math.max(1, drag.size)));
  }

  release(event) {
    if (!this.drag || event.pointerId !== this.drag.pointer) return;
    this.drag = null;
    this.app.classList.remove("resizing");
    this.store();
  }

  key(handle, event) {
    const value = handle === "outline" ? this.width : this.ratio;
    const next = steppedValue(handle, event.key, value, this.narrow());
    if (next === null) return;
    event.preventDefault();
    this.setValue(handle, next);
    this.store();
  }
}

/** @param {(id: string) => HTMLElement} $ */
export function paneLayoutElements($) {
  const app = $("app");
  return {
    app,
    workspace: /** @type {HTMLElement} */ (app.querySelector(".workspace")),
    editorPane: $("editor-pane"),
    outlineResizer: $("outline-resizer"),
    editorResizer: $("editor-resizer"),
    resetButton: $("reset-layout"),
  };
}
