// Writes small fields of an open file in place, each exactly the bytes
// asked and nothing beside them: stores through a shared mapping of a
// window of the file where that is sound, else one positioned write each.
// A window is the host's (kMappedWindowBytes, 2 MiB, beginning at a
// multiple of its size), so that a block of cached pages is written through
// one fault and the process's resident size grows by a window at most; a
// field across a window's end is written positioned.
#pragma once

#include <cstdint>

#include "platform/host.h"
#include "sys/file_services.h"

namespace tallyman {

enum class FieldWriteWay { Mapped, Positioned };

// Set (to anything) in the environment, every field write is a positioned
// one; the tests run both ways.
constexpr char kPositionedWritesVariable[] = "TALLYMAN_POSITIONED_WRITES";

struct FieldWriter {
  FieldWriteWay way = FieldWriteWay::Positioned;
  uint16_t handle = 0;
  int host_handle = -1;  // the file's, found once for every write
  MappedWindow window;
  bool sparse = false;  // the writes planned now go positioned
  // Whether the writes planned now are stored through the mapping.
  bool storing() const { return way == FieldWriteWay::Mapped && !sparse; }
};

// The fewest fields in a page of the file that make storing them through
// the mapping cheaper than one positioned write each: a store dirties the
// whole page (or the larger folio) around it, which the disk must then
// take in full.
constexpr std::size_t kDenseFieldsPerPage = 2;
constexpr int64_t kPageBytes = 4096;

// Chooses the way for the file open on `handle`: mapped, unless the variable
// above is set or the file is on a network filesystem.
void BeginFieldWrites(FileServices& fs, uint16_t handle, FieldWriter& writer);
// Plans the next writes: `fields` fields from `first` to `last` (their
// positions). Fewer than kDenseFieldsPerPage a page on average are written
// positioned even where the writes are mapped.
void PlanFieldWrites(FieldWriter& writer, int64_t first, int64_t last, std::size_t fields);
// Plans the next writes, and maps ahead the window that the first of them
// lies in, so that no mapping comes between reading the records again under
// their locks and storing them. A window that cannot be mapped is left to
// the write.
void PrepareFieldWrites(FileServices& fs, FieldWriter& writer, int64_t first, int64_t last, std::size_t fields);
// Writes `count` bytes at `position`, as WriteBlock does: `count` becomes
// the bytes written, and a write cut short is code 295. A window that cannot
// be mapped makes this write and every later one positioned; a field across
// the end of a window is written positioned alone.
[[nodiscard]] FileResult WriteField(FileServices& fs, FieldWriter& writer, int64_t position, const uint8_t* bytes,
                                    uint16_t& count);
// Unmaps the window; what was stored stays in the file.
void EndFieldWrites(FieldWriter& writer);
// Where the window mapped now begins: nothing below it is mapped any more.
// INT64_MAX when none is.
int64_t UnmappedBelow(const FieldWriter& writer);

}  // namespace tallyman
