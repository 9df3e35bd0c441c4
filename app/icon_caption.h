#pragma once

namespace proshivon {

struct CaptionPoint {
  int x, y;
};

// Where the caption of the icon button starts, for a button rectangle from
// (0, 0) to (right, bottom) and a caption of width w and height h. With an
// icon the caption is centred in the strip right of the icon; each halving
// truncates toward zero on its own (so a caption may sit a pixel left of the
// exact centre, the same pixel on every platform).
inline CaptionPoint iconCaptionPosition(int right, int bottom, int w, int h, bool hasIcon, int iconWidth,
                                        int iconOffsetX) {
  if (!hasIcon) return {(right - w) / 2, (bottom - h) / 2};
  return {(right - iconOffsetX - iconWidth) / 2 - w / 2 + iconOffsetX + iconWidth, bottom / 2 - h / 2};
}

}  // namespace proshivon
