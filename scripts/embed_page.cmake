# Writes a C++ source that holds every file of the built page, by path, with
# its media type. The bytes are pulled in by the assembler, not as C arrays.
file(GLOB_RECURSE files RELATIVE "${PAGE_DIR}" "${PAGE_DIR}/*")
list(SORT files)

set(types_html "text/html; charset=utf-8")
set(types_js "text/javascript; charset=utf-8")
set(types_mjs "text/javascript; charset=utf-8")
set(types_css "text/css; charset=utf-8")
set(types_json "application/json")
set(types_svg "image/svg+xml")
set(types_png "image/png")
set(types_ico "image/x-icon")
set(types_woff "font/woff")
set(types_woff2 "font/woff2")
set(types_ttf "font/ttf")
set(types_txt "text/plain; charset=utf-8")
set(types_md "text/markdown; charset=utf-8")

set(asm "")
set(table "")
set(i 0)
foreach(f IN LISTS files)
  get_filename_component(ext "${f}" LAST_EXT)
  string(SUBSTRING "${ext}" 1 -1 ext)
  string(TOLOWER "${ext}" ext)
  if(DEFINED types_${ext})
    set(type "${types_${ext}}")
  else()
    set(type "application/octet-stream")
  endif()
  string(APPEND asm "  \".balign 16\\n nolu_page_${i}: .incbin \\\"${PAGE_DIR}/${f}\\\"\\n nolu_page_${i}_end:\\n\"\n")
  string(APPEND table "  {\"${f}\", \"${type}\", nolu_page_${i}, nolu_page_${i}_end},\n")
  file(SHA256 "${PAGE_DIR}/${f}" digest)
  string(APPEND digests "// ${digest} ${f}\n")
  string(APPEND decls "extern const char nolu_page_${i}[], nolu_page_${i}_end[];\n")
  math(EXPR i "${i} + 1")
endforeach()

file(WRITE "${OUTPUT}.tmp" "// Generated from the built page; do not edit.
${digests}#include \"app/page.h\"

__asm__(\".section .rodata\\n\"
${asm}  \".previous\\n\");

extern \"C\" {
${decls}}

namespace {
struct Entry { const char* path; const char* type; const char* begin; const char* end; };
const Entry kEntries[] = {
${table}  {nullptr, nullptr, nullptr, nullptr},
};
}  // namespace

namespace nolu::page {
std::vector<shell::PageFile> files() {
  std::vector<shell::PageFile> out;
  for (const Entry* e = kEntries; e->path; ++e) {
    out.push_back({e->path, e->type, std::string_view(e->begin, static_cast<std::size_t>(e->end - e->begin))});
  }
  return out;
}
}  // namespace nolu::page
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
