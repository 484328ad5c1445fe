/*
 * Builds the whole menu bar as one nested value out of small item builders. A command item looks
 * up its accelerator by id and sends that same id when clicked, so the ids written here must match
 * the table's rows and what the receiver of send understands. Role items carry only a role, with
 * no label or click set here. No state is kept between calls.
 */
#include "app/menu.h"

namespace nolu {

std::vector<shell::Menu> menuBar(const std::vector<shortcutCommand>& table,
                                 const std::function<void(const std::string& id)>& send,
                                 const std::function<void()>& checkForUpdates) {
  using shell::Menu;
  using shell::MenuItem;
  using shell::MenuRole;
  auto command = [&](std::string label, std::string id) {
    MenuItem item;
    item.label = std::move(label);
    item.accelerator = acceleratorFor(table, id);
    // Captures copies of send and id, because a click comes after menuBar has returned and
    // references to them would dangle. The id is moved into the item only after this line and the
    // lookup have used it.
    item.click = [send, id] { send(id); };
    item.command = std::move(id);
    return item;
  };
  auto separator = [] {
    MenuItem item;
    item.separator = true;
    return item;
  };
  auto role = [](MenuRole r) {
    MenuItem item;
    item.role = r;
    return item;
  };
  // Works on its own copy of the item, so a command keeps its accelerator and click and gains the
  // mouse button as a second trigger.
  auto withButton = [](MenuItem item, shell::SideButton button) {
    item.sideButton = button;
    return item;
  };
  MenuItem updates;
  updates.label = "检查更新…";
  updates.command = "updates";
  updates.click = checkForUpdates;

  // Each entry is label, role, items. Entries with a role other than none leave the label empty.
  return {
      {"", MenuRole::appMenu, {command("关于 静笺", "about")}},
      {"文件",
       MenuRole::none,
       {command("新建文档", "new"), command("打开 Markdown…", "open"),
        command("最近文档…", "recent"), separator(), command("保存", "save"),
        command("另存为…", "save-as"), command("重新读取文件", "reload"),
        command("导出 PDF…", "export-pdf"), command("打印…", "print"), separator(),
        role(MenuRole::close)}},
      {"", MenuRole::editMenu, {}},
      {"阅读",
       MenuRole::none,
       {command("搜索文档…", "find"), command("下一个搜索结果", "find-next"),
        command("上一个搜索结果", "find-prev"), separator(), command("显示或隐藏目录", "outline"),
        command("切换编辑与预览", "edit"), command("专注阅读", "focus"), separator(),
        withButton(command("后退", "back"), shell::SideButton::back),
        withButton(command("前进", "forward"), shell::SideButton::forward), separator(),
        command("设置…", "settings")}},
      {"视图",
       MenuRole::none,
       {role(MenuRole::resetZoom), role(MenuRole::zoomIn), role(MenuRole::zoomOut), separator(),
        role(MenuRole::toggleFullScreen)}},
      {"", MenuRole::windowMenu, {}},
      {"帮助",
       MenuRole::none,
       {command("快捷键说明…", "shortcuts"), updates, command("恢复未保存草稿…", "recovery"),
        separator(), command("关于 静笺", "about")}},
  };
}

}  // namespace nolu
