// Terminal input to PC keystrokes: the US-layout scan code of each character
// and the codes of the keys without one.
#include "platform/key_decode.h"

#include <cctype>
#include <cstring>

namespace tallyman {
namespace {

// Scan code of the key that carries each printable ASCII character, shifted
// or not, on a US keyboard.
uint8_t ScanForPrintable(uint8_t c) {
  static const char* const rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "zxcvbnm,./"};
  static const char* const shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "ZXCVBNM<>?"};
  static const uint8_t first_scan[] = {2, 16, 30, 44};
  for (int r = 0; r < 4; ++r) {
    if (const char* at = std::strchr(rows[r], c); at && c) return static_cast<uint8_t>(first_scan[r] + (at - rows[r]));
    if (const char* at = std::strchr(shifted[r], c); at && c) return static_cast<uint8_t>(first_scan[r] + (at - shifted[r]));
  }
  if (c == '\\' || c == '|') return 43;
  return 0;
}

}  // namespace

KeyStroke KeyForCharacter(uint8_t character) {
  switch (character) {
    case 13: return {13, scan::kEnter};
    case 32: return {32, scan::kSpace};
    case 27: return {27, scan::kEsc};
    case 8:
    case 127: return {8, scan::kBackspace};
    case 9: return {9, scan::kTab};
    default: break;
  }
  if (character >= 1 && character <= 26) {
    // Ctrl+letter: the letter's own key.
    return {character, ScanForPrintable(static_cast<uint8_t>('a' + character - 1))};
  }
  if (character < 128) return {character, ScanForPrintable(character)};
  return {character, 0};
}

KeyStroke KeyForNamed(NamedKey key, int function_number) {
  switch (key) {
    case NamedKey::Up: return {0, scan::kUp};
    case NamedKey::Down: return {0, scan::kDown};
    case NamedKey::Left: return {0, scan::kLeft};
    case NamedKey::Right: return {0, scan::kRight};
    case NamedKey::Home: return {0, scan::kHome};
    case NamedKey::End: return {0, scan::kEnd};
    case NamedKey::PgUp: return {0, scan::kPgUp};
    case NamedKey::PgDn: return {0, scan::kPgDn};
    case NamedKey::CtrlHome: return {0, scan::kCtrlHome};
    case NamedKey::CtrlEnd: return {0, scan::kCtrlEnd};
    case NamedKey::Insert: return {0, scan::kInsert};
    case NamedKey::Delete: return {0, scan::kDelete};
    case NamedKey::Backspace: return {8, scan::kBackspace};
    case NamedKey::Enter: return {13, scan::kEnter};
    case NamedKey::F1: {
      int n = function_number < 1 ? 1 : (function_number > 10 ? 10 : function_number);
      return {0, static_cast<uint8_t>(scan::kF1 + n - 1)};
    }
  }
  return {};
}

}  // namespace tallyman
