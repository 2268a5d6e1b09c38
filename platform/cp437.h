// Code page 437: the Unicode glyph of every byte, a plain look-alike for
// terminals without UTF-8, the way back from Unicode for typed keys, and
// UTF-8 read and turned into code page 437 for the program's messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallyman {

char32_t Cp437ToUnicode(uint8_t byte);
// The byte for a typed Unicode character, if code page 437 has it.
std::optional<uint8_t> UnicodeToCp437(char32_t code_point);
// An ASCII look-alike for terminals that cannot show the glyph; the
// terminal back end draws box lines with the terminal's own line set.
char AsciiLookAlike(uint8_t byte);
// UTF-8 text of a code-page-437 byte string.
std::string Cp437ToUtf8(const std::string& bytes);
// The code points of valid UTF-8, or nullopt.
std::optional<std::u32string> DecodeUtf8(std::string_view text);
// Host text (UTF-8: a path, a variable's value) in code page 437, as the
// program's messages are kept (the screens draw them, the command line
// turns them back): '?' for a letter the code page lacks, and bytes that
// are not UTF-8 as they are.
std::string HostTextAsCp437(std::string_view text);

}  // namespace tallyman
