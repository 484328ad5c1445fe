// The built-in sample document of the start page: a short tour of what the
// reader shows, and the records of the documents the page makes itself.
import { label } from "../app/shortcuts.js";

export const SAMPLE_NAME = "给文字一点留白.md";
export const NEW_NAME = "未命名.md";

// The keys it mentions are the ones of the platform it is read on.
export const sampleText = (key = label) => `# 给文字一点留白

欢迎来到静笺。这是一篇示例文档，你可以随意阅读、编辑，它不会写入任何文件。

> 好的阅读器不抢戏：把版面让给文字，把注意力还给你。

## 认识 Nolu

Nolu 是一个安静的本地 Markdown 阅读器，打开就能读，想改也能改。

- 把 Markdown 文件拖进窗口，或按 ${key("open")} 打开本机文档。
- 桌面版会跟随文件的外部修改，别处保存后这里立即更新。
- 左侧目录列出全部标题，点击即可跳转，阅读时自动跟随当前章节。

在设置里可以挑选配色、调整字号与行距；点右上角的“编辑”在预览旁修改源文，改好后按 ${key("save")} 保存。

## 文字的样子

正文可以有 **加粗**、*倾斜*、~~删除线~~，也可以嵌入 \`行内代码\`。

- [x] 打开一篇 Markdown
- [x] 挑一个顺眼的配色
- [ ] 写下今天的第一段笔记

| 想做的事 | 怎么做 |
| :--- | :--- |
| 打开文档 | 拖入窗口，或按 ${key("open")} |
| 查找文字 | 按 ${key("find")}，回车跳到下一处 |
| 专注阅读 | 在设置中进入专注阅读 |
| 保存修改 | 编辑后按 ${key("save")} |

## 代码也清楚

\`\`\`go
package main

import "fmt"

func main() {
	fmt.Println("给文字一点留白")
}
\`\`\`

\`\`\`javascript
const words = text.trim().split(/\\s+/);
console.log(\`共 \${words.length} 个词\`);
\`\`\`

## 继续探索

想了解更多写法，可以读一读 [Markdown 基本语法](https://commonmark.org/help/)。
在桌面版中，指向其他 Markdown 文件的相对链接会直接打开，文档旁的本地图片也能正常显示。

---

*愿你在这里读得安静，写得自在。*
`;

// A document the page makes itself, with every field of a backend document;
// fields gives what differs from an empty, unsaved one.
export function documentRecord(fields) {
  return {
    name: "",
    path: "",
    markdown: "",
    updatedAt: "",
    revision: 0,
    assetBase: "",
    resourceRoot: "",
    watching: false,
    error: "",
    replaceDraft: true,
    recoveryKey: "",
    ...fields,
  };
}

export const sampleRecord = (recoveryKey = "") =>
  documentRecord({ name: SAMPLE_NAME, markdown: sampleText(), recoveryKey });
export const newRecord = (recoveryKey = "") => documentRecord({ name: NEW_NAME, recoveryKey });
// The draft's text goes into the working copy, not into the record.
export const restoredRecord = (draft) =>
  documentRecord({ name: draft.name, updatedAt: draft.updatedAt ?? "", recoveryKey: draft.id });
