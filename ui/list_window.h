// The position of a framed selection list on the screen, shared by the tag
// screen and the operation menu.
#pragma once

namespace tallyman {

struct ListWindow {
  int top = 10;
  int left = 32;
  int visible_rows = 8;
  int width = 14;
  int first = 0;
  int cursor = 1;
};

constexpr unsigned char kTagMark = 4;
constexpr unsigned char kListAttribute = 0x1E;
constexpr unsigned char kCursorAttribute = 0x70;

}  // namespace tallyman
