// Dates and times as the page writes them: the Chinese way, whatever the
// system's own language, in the machine's time zone.

const pad = (n) => String(n).padStart(2, "0");

// "2026年12月17日 16:52", or "" for a text that is no time.
/** @param {string} text an RFC 3339 time */
export function formatTime(text) {
  const date = new Date(text);
  if (!text || Number.isNaN(date.getTime())) return "";
  return `${date.getFullYear()}年${date.getMonth() + 1}月${date.getDate()}日 ${pad(date.getHours())}:${pad(date.getMinutes())}`;
}
