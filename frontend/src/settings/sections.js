// The settings that are not appearance: reading switches, window behaviour,
// local data and updates. Background mode and updates live in the backend.
import { Reader } from "../bridge/client.generated.js";
import { BACKGROUND_HELP, NO_TRAY } from "./markup.js";
import * as preferences from "./preferences.js";
import { mode } from "../app/mode.js";

const SWITCHES = {
  "remember-position": "nolu-remember-position",
  "outline-follow": "nolu-outline-follow",
  "code-wrap": "nolu-code-wrap",
  "linked-scroll": "nolu-linked-scroll",
};

export class SettingsSections {
  constructor({ root, notify, onSwitch, openRecovery, flushBeforeUpdate, recentCleared = () => {} }) {
    this.$ = (id) => root.querySelector(`#${id}`);
    this.notify = notify;
    for (const [id, key] of Object.entries(SWITCHES)) {
      const input = this.$(id);
      input.checked = preferences.flag(key);
      input.addEventListener("change", () => {
        preferences.set(key, input.checked);
        onSwitch(id, input.checked);
      });
    }
    this.$("settings-recovery").addEventListener("click", openRecovery);
    this.$("clear-positions").addEventListener("click", () => {
      if (!globalThis.confirm("清空全部阅读进度？原文件和最近文档记录会保留。")) return;
      preferences.restore("nolu-positions");
      notify("已清空阅读进度，继续阅读会记下新的位置。");
    });
    this.$("settings-clear-history").addEventListener("click", async () => {
      if (!globalThis.confirm("清空最近文档记录？原文件和阅读进度会保留。")) return;
      try {
        await Reader.clearRecent();
        notify("最近文档记录已清空，原文件仍保留。");
      } catch {
        notify("无法清空记录，请重试。");
      }
      recentCleared();
    });
    this.$("background-mode").addEventListener("change", () => this.changeBackgroundMode());
    this.$("automatic-updates").addEventListener("change", () => this.changeAutomaticChecks());
    this.$("check-updates").addEventListener("click", async () => {
      await flushBeforeUpdate();
      try {
        await Reader.checkForUpdates();
      } catch {
        notify("无法打开更新窗口。");
      }
    });
  }

  // The stored choice, unavailable while the desktop has no tray host.
  async loadBackgroundMode() {
    if (!mode.desktop) return;
    const input = this.$("background-mode");
    try {
      const [on, tray] = await Promise.all([Reader.backgroundMode(), Reader.trayAvailable()]);
      input.checked = Boolean(on) && Boolean(tray);
      input.disabled = !tray;
      this.$("background-help").textContent = tray ? BACKGROUND_HELP : NO_TRAY;
    } catch {
      this.$("background-help").textContent = "后台运行设置暂不可用。";
    }
  }

  async changeBackgroundMode() {
    const input = this.$("background-mode");
    const on = input.checked;
    input.disabled = true;
    try {
      await Reader.setBackgroundMode(on);
      this.notify(on ? "关闭窗口后将留在菜单栏 / 系统托盘。" : "关闭窗口时将退出应用。");
    } catch (error) {
      this.notify(String(error?.message ?? error));
    }
    await this.loadBackgroundMode();
  }

  async refreshUpdateStatus() {
    if (!mode.desktop) return;
    const help = this.$("update-help");
    const input = this.$("automatic-updates");
    try {
      const status = await Reader.updateStatus();
      this.$("app-version").textContent = status.version;
      // One state: where updates cannot run, the switch shows off, the button
      // waits, and the backend's reason is the one said.
      input.checked = status.enabled && Boolean(status.automaticChecks);
      input.disabled = !status.enabled;
      this.$("check-updates").disabled = !status.enabled;
      if (!status.enabled) help.textContent = status.reason;
      else if (status.lastCheck) help.textContent = `上次检查：${status.lastCheck}。安装前会显示更新说明。`;
      else help.textContent = "每天自动检查；安装前显示更新说明，由你选择是否更新。";
    } catch {
      help.textContent = "更新设置暂不可用。";
    }
  }

  async changeAutomaticChecks() {
    const input = this.$("automatic-updates");
    input.disabled = true;
    try {
      await Reader.setAutomaticUpdatesCheck(input.checked);
    } catch {
      this.notify("更新设置未能保存。");
    }
    await this.refreshUpdateStatus();
  }
}
