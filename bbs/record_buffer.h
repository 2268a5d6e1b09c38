// The block of a BBS file in hand and the four field accessors: length-
// prefixed text, 16-bit word and 32-bit long, least significant byte first,
// at 1-based positions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tallyman {

using RecordBuffer = std::vector<uint8_t>;

// A new block length: the buffer becomes that long, all spaces.
void SetBlockLength(RecordBuffer& buffer, std::size_t length);

struct PascalString {
  std::string text;
  uint8_t length_byte = 0;
};

// Each raises run-time error 5 for a position outside the buffer.
PascalString GetPascalString(const RecordBuffer& buffer, int position, int maximum);
int32_t GetWord(const RecordBuffer& buffer, int position);
int32_t GetLong(const RecordBuffer& buffer, int position);
void PutLong(RecordBuffer& buffer, int position, int32_t value);

// The little-endian long at a 1-based position of a record in place, and
// its setting; the caller keeps the position inside the record.
int32_t LongAt(const uint8_t* record, int position);
void SetLongAt(uint8_t* record, int position, int32_t value);

}  // namespace tallyman
