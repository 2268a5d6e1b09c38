// Code page 437: the Unicode glyph of every byte, a plain look-alike for
// terminals without UTF-8, and the way back from Unicode for typed keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tallyman {

char32_t Cp437ToUnicode(uint8_t byte);
// The byte for a typed Unicode character, if code page 437 has it.
std::optional<uint8_t> UnicodeToCp437(char32_t code_point);
// An ASCII look-alike for terminals that cannot show the glyph; the
// terminal back end draws box lines with the terminal's own line set.
char AsciiLookAlike(uint8_t byte);
// UTF-8 text of a code-page-437 byte string.
std::string Cp437ToUtf8(const std::string& bytes);

}  // namespace tallyman
