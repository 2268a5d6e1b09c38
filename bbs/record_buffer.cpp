// Field accessors over the current block.
#include "bbs/record_buffer.h"

#include "sys/run_time_error.h"

namespace tallyman {
namespace {

// Reads and writes length-prefixed text and little-endian numbers at 1-based positions of a byte
// block. The accessors that take a RecordBuffer go through CheckSpan, which throws when the span
// begins below 1 or ends past the buffer. LongAt and SetLongAt take a bare pointer and check
// nothing, so their callers answer for the position.
void CheckSpan(const RecordBuffer& buffer, int position, int bytes) {
  if (position < 1 || static_cast<std::size_t>(position) + bytes - 1 > buffer.size()) {
    throw RunTimeError(kIllegalFunctionCall);
  }
}

}  // namespace

void SetBlockLength(RecordBuffer& buffer, std::size_t length) { buffer.assign(length, ' '); }

PascalString GetPascalString(const RecordBuffer& buffer, int position, int maximum) {
  CheckSpan(buffer, position, 1);
  PascalString result;
  result.length_byte = buffer[position - 1];
  int length = result.length_byte;
  // An overlong length gives empty text but keeps length_byte, so a caller can still tell it from
  // a true zero.
  if (length == 0 || length > maximum) return result;
  std::size_t from = static_cast<std::size_t>(position);
  // Text running past the block is cut: in 16 bytes, position 10 with length 10 gives six
  // characters.
  std::size_t to = std::min(buffer.size(), from + static_cast<std::size_t>(length));
  result.text.assign(buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.begin() + static_cast<std::ptrdiff_t>(to));
  return result;
}

int32_t GetWord(const RecordBuffer& buffer, int position) {
  CheckSpan(buffer, position, 2);
  return buffer[position - 1] | (buffer[position] << 8);
}

int32_t GetLong(const RecordBuffer& buffer, int position) {
  CheckSpan(buffer, position, 4);
  return LongAt(buffer.data(), position);
}

int32_t LongAt(const uint8_t* record, int position) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | record[position - 1 + i];
  return static_cast<int32_t>(value);
}

void SetLongAt(uint8_t* record, int position, int32_t value) {
  auto bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) record[position - 1 + i] = static_cast<uint8_t>(bits >> (8 * i));
}

void PutLong(RecordBuffer& buffer, int position, int32_t value) {
  // Only the first byte must fit; at position 1279 of 1280 the two low bytes are stored and the
  // rest dropped.
  CheckSpan(buffer, position, 1);
  auto bits = static_cast<uint32_t>(value);
  for (std::size_t i = 0; i < 4 && static_cast<std::size_t>(position - 1) + i < buffer.size(); ++i) {
    buffer[position - 1 + i] = static_cast<uint8_t>(bits >> (8 * i));
  }
}

}  // namespace tallyman
