// Copying text: the asynchronous clipboard when it works, else a selected
// off-screen textarea and the copy command.

export const COPY_FAILED = "复制失败";

export async function copyText(text) {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return;
    }
  } catch {
    // Denied or unavailable: fall through to the copy command.
  }
  const area = document.createElement("textarea");
  area.className = "clipboard-fallback";
  area.value = text;
  area.setAttribute("readonly", "");
  area.setAttribute("aria-hidden", "true");
  document.body.append(area);
  let copied;
  try {
    area.select();
    copied = document.execCommand("copy");
  } catch {
    copied = false;
  } finally {
    area.remove();
  }
  if (!copied) throw new Error(COPY_FAILED);
}
