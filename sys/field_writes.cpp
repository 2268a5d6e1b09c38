// Field writes through a mapped window, or positioned.
#include "sys/field_writes.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace tallyman {
namespace {

void FallBack(FieldWriter& writer, const std::string& why) {
  EndFieldWrites(writer);
  writer.way = FieldWriteWay::Positioned;
  writer.why_positioned = why;
}

// Maps the window that holds [position, position + count), inside the file's
// size now; false (ECode set) when the field lies beyond its end.
bool MapWindowFor(FileServices& fs, FieldWriter& writer, int host_handle, int64_t position, uint16_t count) {
  EndFieldWrites(writer);
  int64_t size = 0;
  if (TheHost().SizeOf(host_handle, size) != 0) {
    fs.ECode = ECodeForErrno(errno);
    return false;
  }
  if (position + count > size) {
    // Another program cut the file short since the record was read.
    fs.ECode = ECodeForErrno(ENXIO);
    return false;
  }
  // Windows begin at multiples of their size, so that a walk in file order
  // maps each once; a field across a window's end begins one of its own.
  int64_t start = position / kFieldWindowBytes * kFieldWindowBytes;
  if (position + count > start + kFieldWindowBytes) {
    const int64_t granularity = TheHost().MappingGranularity();
    start = position / granularity * granularity;
  }
  const int64_t length = std::min(kFieldWindowBytes, size - start);
  if (TheHost().MapWindow(host_handle, start, length, writer.window) != 0) {
    FallBack(writer, "the user file could not be mapped");
  }
  return true;
}

}  // namespace

void BeginFieldWrites(FileServices& fs, uint16_t handle, FieldWriter& writer) {
  EndFieldWrites(writer);
  writer = {};
  writer.handle = handle;
  auto open = fs.handles.find(handle);
  if (std::getenv(kPositionedWritesVariable)) {
    writer.why_positioned = std::string(kPositionedWritesVariable) + " is set";
  } else if (open == fs.handles.end() || !TheHost().MappingIsSound(open->second.host_handle)) {
    writer.why_positioned = "the file is on a network filesystem";
  } else {
    writer.way = FieldWriteWay::Mapped;
  }
}

void WriteField(FileServices& fs, FieldWriter& writer, int64_t position, const uint8_t* bytes, uint16_t& count) {
  if (writer.way == FieldWriteWay::Positioned) {
    WriteBlock(fs, writer.handle, position, bytes, count);
    return;
  }
  fs.ECode = 0;
  auto open = fs.handles.find(writer.handle);
  if (open == fs.handles.end()) {
    fs.ECode = ecode::kInvalidHandle;
    return;
  }
  fs.file = open->second.name;
  if (!writer.window.Holds(position, count)) {
    const uint16_t asked = count;
    if (!MapWindowFor(fs, writer, open->second.host_handle, position, count)) {
      count = 0;
      return;
    }
    if (writer.way == FieldWriteWay::Positioned) {
      WriteBlock(fs, writer.handle, position, bytes, count);
      return;
    }
    count = asked;
  }
  long moved = TheHost().StoreAt(writer.window, bytes, count, position);
  if (moved < 0) {
    fs.ECode = ECodeForErrno(errno);
    return;
  }
  if (moved < count) fs.ECode = ecode::kDiskFull;
  count = static_cast<uint16_t>(moved);
}

void EndFieldWrites(FieldWriter& writer) {
  if (writer.window.bytes) TheHost().Unmap(writer.window);
  writer.window = {};
}

}  // namespace tallyman
