#pragma once

#include <cstdint>
#include <span>

namespace app {

// One drawing of the application's icon: size x size pixels, row by row, each 0xAARRGGBB and
// not premultiplied, as the window system takes them.
struct IconImage {
  int size;
  const std::uint32_t* pixels;
};

// The drawings the window carries. Written at build time from the icon theme's
// files (packaging/icons) by EmbedIcon, so that the start decodes no image file.
std::span<const IconImage> IconImages();

}  // namespace app
