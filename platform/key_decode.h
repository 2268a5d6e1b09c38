// Turns terminal input into PC keystrokes: character and US-layout scan code.
#pragma once

#include <cstdint>

#include "platform/console.h"

namespace tallyman {

// Scan codes of the keys without a character.
namespace scan {
constexpr uint8_t kEsc = 1, kBackspace = 14, kTab = 15, kEnter = 28, kSpace = 57;
constexpr uint8_t kF1 = 59, kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79, kDown = 80,
                  kPgDn = 81, kInsert = 82, kDelete = 83, kCtrlEnd = 117, kCtrlHome = 119;
}  // namespace scan

// The keystroke for an ordinary code-page-437 character byte.
KeyStroke KeyForCharacter(uint8_t character);

// Named keys that have no character of their own.
enum class NamedKey { Up, Down, Left, Right, Home, End, PgUp, PgDn, CtrlHome, CtrlEnd, Insert, Delete, Backspace, Enter, F1 };
KeyStroke KeyForNamed(NamedKey key, int function_number = 1);

}  // namespace tallyman
