// Times the page shows are written the Chinese way in the machine's time
// zone, whatever the system's language.
import { describe, expect, it } from "vitest";
import { formatTime } from "../../../src/app/time.js";

describe("formatting a time", () => {
  it("writes year, month, day and the minute", () => {
    const at = new Date(2026, 0, 5, 9, 7, 30);
    expect(formatTime(at.toISOString())).toBe("2026年1月5日 09:07");
  });

  it.each([[""], ["not a time"]])("gives nothing for %j", (text) => {
    expect(formatTime(text)).toBe("");
  });
});
