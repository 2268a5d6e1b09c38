// Field writes through a mapped window, or positioned.
#include "sys/field_writes.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace tallyman {
namespace {

// The bytes of a balance field, which a window mapped ahead must hold.
constexpr int64_t kBalanceBytesAhead = 4;

// The name of the file the writes go to, as the file services keep it.
std::string FileNameOf(const FileServices& fs, const FieldWriter& writer) {
  auto open = fs.handles.find(writer.handle);
  return open == fs.handles.end() ? std::string{} : open->second.name;
}

// A window that cannot be mapped: every later write is positioned.
void FallBack(FieldWriter& writer) {
  EndFieldWrites(writer);
  writer.way = FieldWriteWay::Positioned;
}

// Maps the window that holds `position`, or as much of it as the file's
// size now holds; fails when the size cannot be had.
// Nothing is mapped when the file ends at or before `position`.
FileResult MapWindowFor(const FileServices& fs, FieldWriter& writer, int64_t position) {
  EndFieldWrites(writer);
  int64_t size = 0;
  if (TheFiles().SizeOf(writer.host_handle, size) != 0) return FaultOfErrno(errno, FileNameOf(fs, writer));
  // Windows begin at multiples of their size, so that a walk in file order
  // maps each once and none holds part of a block of cached pages.
  const int64_t start = position / kMappedWindowBytes * kMappedWindowBytes;
  if (position >= size) return {};
  const int64_t length = std::min(kMappedWindowBytes, size - start);
  if (TheMapping().MapWindow(writer.host_handle, start, length, writer.window) != 0) {
    FallBack(writer);
  }
  return {};
}

}  // namespace

void BeginFieldWrites(FileServices& fs, uint16_t handle, FieldWriter& writer) {
  EndFieldWrites(writer);
  writer = {};
  writer.handle = handle;
  auto open = fs.handles.find(handle);
  if (open != fs.handles.end()) writer.host_handle = open->second.host_handle;
  // Set in the environment, or on a network filesystem, every write is
  // positioned.
  const bool sound = open != fs.handles.end() && TheMapping().MappingIsSound(open->second.host_handle);
  std::string positioned;
  if (!TheEnvironment().Environment(kPositionedWritesVariable, positioned) && sound) writer.way = FieldWriteWay::Mapped;
}

void PlanFieldWrites(FieldWriter& writer, int64_t first, int64_t last, std::size_t fields) {
  const int64_t pages = last / kPageBytes - first / kPageBytes + 1;
  writer.sparse = static_cast<int64_t>(fields) < pages * static_cast<int64_t>(kDenseFieldsPerPage);
}

void PrepareFieldWrites(FileServices& fs, FieldWriter& writer, int64_t first, int64_t last, std::size_t fields) {
  PlanFieldWrites(writer, first, last, fields);
  if (!writer.storing() || writer.window.Holds(first, kBalanceBytesAhead)) return;
  if (first / kMappedWindowBytes != (first + kBalanceBytesAhead - 1) / kMappedWindowBytes) return;
  (void)MapWindowFor(fs, writer, first);
}

FileResult WriteField(FileServices& fs, FieldWriter& writer, int64_t position, const uint8_t* bytes,
                      uint16_t& count) {
  if (!writer.storing()) return WriteBlock(fs, writer.handle, position, bytes, count);
  if (!writer.window.Holds(position, count)) {
    // A field across the end of a window is written positioned alone.
    if (position / kMappedWindowBytes != (position + count - 1) / kMappedWindowBytes) {
      return WriteBlock(fs, writer.handle, position, bytes, count);
    }
    if (FileResult mapped = MapWindowFor(fs, writer, position); mapped.failed()) {
      count = 0;
      return mapped;
    }
    if (writer.way == FieldWriteWay::Positioned) return WriteBlock(fs, writer.handle, position, bytes, count);
    if (!writer.window.Holds(position, count)) {
      // Another program cut the file short since the record was read.
      count = 0;
      return FaultOfErrno(ENXIO, FileNameOf(fs, writer));
    }
  }
  long moved = TheMapping().StoreAt(writer.window, bytes, count, position);
  if (moved == count) return {};
  if (moved < 0) return FaultOfErrno(errno, FileNameOf(fs, writer));
  count = static_cast<uint16_t>(moved);
  return FaultOfCode(ecode::kDiskFull, FileNameOf(fs, writer));
}

int64_t UnmappedBelow(const FieldWriter& writer) {
  return writer.window.bytes ? writer.window.offset : INT64_MAX;
}

void EndFieldWrites(FieldWriter& writer) {
  if (writer.window.bytes) TheMapping().Unmap(writer.window);
  writer.window = {};
}

}  // namespace tallyman
