// The four field accessors over a record buffer.
#include <gtest/gtest.h>

#include "bbs/record_buffer.h"
#include "sys/run_time_error.h"

namespace tallyman {
namespace {

// Taking ints lets character literals and values such as 0xFF share one list; each is cut to a
// byte.
RecordBuffer Bytes(std::initializer_list<int> values) {
  RecordBuffer buffer;
  for (int v : values) buffer.push_back(static_cast<uint8_t>(v));
  return buffer;
}

// Setting the length discards the old contents instead of extending them: 1, 2, 3 do not survive.
TEST(RecordBuffer, NewBlockIsAllSpaces) {
  RecordBuffer buffer = Bytes({1, 2, 3});
  SetBlockLength(buffer, 5);
  EXPECT_EQ(buffer, RecordBuffer(5, ' '));
}

// Positions count from 1 and point at the length byte, with the text after it. A length above the
// maximum gives no text at all, while one that only overruns the buffer gives what is there. The
// raw length byte is returned either way, so a caller can tell a bad length from an empty string.
TEST(RecordBuffer, PascalStrings) {
  struct Case {
    RecordBuffer buffer;
    int position, maximum;
    std::string text;
    int length_byte;
  } cases[] = {
      {Bytes({0, 'A', 'B'}), 1, 5, "", 0},
      {Bytes({3, 'A', 'B', 'C'}), 1, 3, "ABC", 3},    // length equal to the maximum
      {Bytes({4, 'A', 'B', 'C', 'D'}), 1, 3, "", 4},  // one above: nothing, raw byte kept
      {Bytes({5, 'A', 'B'}), 1, 10, "AB", 5},         // runs past the end of the buffer
      {Bytes({'x', 2, 'h', 'i'}), 2, 25, "hi", 2},
      {Bytes({1}), 1, 1, "", 1},                      // length byte is the last byte
  };
  for (const Case& c : cases) {
    PascalString s = GetPascalString(c.buffer, c.position, c.maximum);
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(s.length_byte, c.length_byte);
  }
}

TEST(RecordBuffer, WordsAndLongsAreLittleEndian) {
  // The low byte comes first: 2 + 1 * 256 = 258. Words are unsigned, so two 0xFF bytes give 65535,
  // while four read as a long give -1.
  EXPECT_EQ(GetWord(Bytes({2, 1}), 1), 258);
  EXPECT_EQ(GetWord(Bytes({0xFF, 0xFF}), 1), 65535);
  EXPECT_EQ(GetLong(Bytes({0xFF, 0xFF, 0xFF, 0xFF}), 1), -1);
  EXPECT_EQ(GetLong(Bytes({0x10, 0x27, 0, 0}), 1), 10000);
  EXPECT_EQ(GetLong(Bytes({9, 0, 0, 0, 0x80}), 2), INT32_MIN);
}

TEST(RecordBuffer, PutLongWritesWhatFits) {
  RecordBuffer buffer(6, ' ');
  PutLong(buffer, 1, -1);
  EXPECT_EQ(buffer, Bytes({0xFF, 0xFF, 0xFF, 0xFF, ' ', ' '}));
  // Bytes go in low first, so 1 and 2 land at positions 5 and 6, and 3 and 4 are dropped. The
  // buffer does not grow.
  PutLong(buffer, 5, 0x04030201);  // second-to-last position: two bytes only
  EXPECT_EQ(buffer, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 1, 2}));
}

TEST(RecordBuffer, PositionsOutsideTheBufferAreError5) {
  RecordBuffer buffer(8, 0);
  // Returns the error number, or 0 when the call does not throw.
  auto error_of = [](auto call) {
    try {
      call();
    } catch (const RunTimeError& e) {
      return static_cast<int>(e.number);
    }
    return 0;
  };
  EXPECT_EQ(error_of([&] { GetPascalString(buffer, 0, 5); }), 5);
  EXPECT_EQ(error_of([&] { GetPascalString(buffer, 9, 5); }), 5);
  EXPECT_EQ(error_of([&] { GetWord(buffer, 8); }), 5);
  EXPECT_EQ(error_of([&] { GetWord(buffer, 0); }), 5);
  // A long needs four bytes, so in a buffer of 8 the last position it can be read from is 5.
  for (int p = 6; p <= 8; ++p) EXPECT_EQ(error_of([&] { GetLong(buffer, p); }), 5) << p;
  EXPECT_EQ(error_of([&] { GetLong(buffer, 5); }), 0);
  EXPECT_EQ(error_of([&] { PutLong(buffer, 9, 1); }), 5);
  EXPECT_EQ(error_of([&] { PutLong(buffer, 0, 1); }), 5);
  // Writing is looser than reading: position 8 is accepted and takes one byte, and only a start
  // outside 1 to 8 is an error.
  EXPECT_EQ(error_of([&] { PutLong(buffer, 8, 1); }), 0);
  EXPECT_EQ(buffer.size(), 8u);
}

}  // namespace
}  // namespace tallyman
