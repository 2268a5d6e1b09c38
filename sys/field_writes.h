// Writes small fields of an open file in place, each exactly the bytes
// asked and nothing beside them: stores through a shared mapping of a
// window of the file where that is sound, else one positioned write each.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host.h"
#include "sys/file_services.h"

namespace tallyman {

enum class FieldWriteWay { Mapped, Positioned };

// Set (to anything) in the environment, every field write is a positioned
// one; the tests run both ways.
constexpr char kPositionedWritesVariable[] = "TALLYMAN_POSITIONED_WRITES";

// How much of the file one window maps: less where the address space is
// 32 bits wide.
constexpr int64_t kFieldWindowBytes = sizeof(void*) >= 8 ? int64_t{256} << 20 : int64_t{16} << 20;

struct FieldWriter {
  FieldWriteWay way = FieldWriteWay::Positioned;
  std::string why_positioned;  // empty while the writes are mapped
  uint16_t handle = 0;
  MappedWindow window;
};

// Chooses the way for the file open on `handle`: mapped, unless the variable
// above is set or the file is on a network filesystem.
void BeginFieldWrites(FileServices& fs, uint16_t handle, FieldWriter& writer);
// Writes `count` bytes at `position`, as WriteBlock does: `count` becomes
// the bytes written, and a write cut short is ECode 295. A window that cannot
// be mapped makes this write and every later one positioned.
void WriteField(FileServices& fs, FieldWriter& writer, int64_t position, const uint8_t* bytes, uint16_t& count);
// Unmaps the window; what was stored stays in the file.
void EndFieldWrites(FieldWriter& writer);

}  // namespace tallyman
