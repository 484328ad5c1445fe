// The export dialog: the page orientation of a PDF. Owns the dialog while it
// is shown; it is removed again when it closes.

// Resolves with true (landscape), false (portrait) or null (cancelled).
export function askOrientation(page = document) {
  const dialog = page.createElement("dialog");
  dialog.className = "export-dialog";
  dialog.setAttribute("aria-labelledby", "export-title");
  dialog.innerHTML = `
<form method="dialog">
  <h2 id="export-title">导出 PDF</h2>
  <p>导出当前预览内容，不会修改 Markdown 文件。</p>
  <label class="export-field"><span>纸张方向</span>
    <select name="orientation">
      <option value="portrait">A4 纵向</option>
      <option value="landscape">A4 横向 · 适合宽表格</option>
    </select>
  </label>
  <div class="export-actions">
    <button type="submit" value="cancel" class="text-button">取消</button>
    <button type="submit" value="export" class="primary-button">选择保存位置</button>
  </div>
</form>`;
  page.body.append(dialog);
  // Where focus goes back to once the dialog has gone, as long as that is
  // still to be seen.
  const opener = page.activeElement;
  return new Promise((resolve) => {
    dialog.addEventListener(
      "close",
      () => {
        const landscape = dialog.querySelector("select").value === "landscape";
        resolve(dialog.returnValue === "export" ? landscape : null);
        dialog.remove();
        if (opener instanceof HTMLElement && opener !== page.body && opener.isConnected && opener.getClientRects().length) {
          opener.focus();
        }
      },
      { once: true },
    );
    dialog.showModal();
  });
}
