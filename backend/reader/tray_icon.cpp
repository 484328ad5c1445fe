/*
 * Paints a book's outline into a pixel buffer and has libpng encode it into a string. appendPng is
 * libpng's write callback and collects the output in that string.
 */
#include "reader/tray_icon.h"

#include <png.h>

#include <vector>

namespace nolu {

namespace {

void appendPng(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}

}  // namespace

std::string trayIcon() {
  constexpr int kSize = 32;
  // Non-premultiplied RGBA, transparent but for the book's outline.
  std::vector<png_byte> pixels(kSize * kSize * 4, 0);
  auto paint = [&](int column, int row) {
    // Four bytes a pixel, row by row: column 4 of row 5 starts at byte (5 * 32 + 4) * 4 = 656.
    png_byte* p = &pixels[(row * kSize + column) * 4];
    p[0] = 92;
    p[1] = 112;
    p[2] = 81;
    p[3] = 255;
  };
  for (int row : {5, 6, 25, 26}) {
    for (int column = 4; column <= 27; ++column) paint(column, row);
  }
  for (int row = 5; row <= 26; ++row) {
    for (int column : {4, 5, 26, 27, 15, 16}) paint(column, row);
  }

  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports an error by jumping back to this setjmp, which then returns non-zero, so a
  // failure while encoding ends in an empty string.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, appendPng, nullptr);
  png_set_IHDR(png, info, kSize, kSize, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int row = 0; row < kSize; ++row) png_write_row(png, &pixels[row * kSize * 4]);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace nolu
