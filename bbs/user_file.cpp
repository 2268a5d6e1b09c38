// ALLUSERS.DAT through the file services.
#include "bbs/user_file.h"

#include "bbs/file_versions.h"
#include "platform/cp437.h"
#include "platform/host.h"
#include "platform/path_map.h"
#include "sys/error_trap.h"

namespace tallyman {

// Locates the user file, opens it and hands out its records in place. CheckUserFile sets the path
// that OpenUserFile needs, and OpenUserFile sets the handle and record length that the position
// and reading functions rely on; RecordsPerBlock even divides by that length. UserRecordAt serves
// records from the shared window in user.read_ahead, and the text views of UserRecordView point
// into the same bytes, so a refill ends the use of both.
UserFieldPositions UserFields(int bbs_version) {
  // A version the table lacks never gets this far: MAKEWILD.DAT refused it.
  const BbsFileVersion* at = VersionNumbered(bbs_version);
  if (!at) at = VersionNumbered(4);
  return {at->user_level, at->user_account, at->user_netmail, at->user_highest_byte};
}

int BalancePosition(int bbs_version, BalanceField field) {
  const UserFieldPositions at = UserFields(bbs_version);
  return field == BalanceField::Account ? at.account : at.netmail;
}

Outcome CheckUserFile(BbsSession& ctx) {
  ctx.User.path = ctx.Config.UserFileDirectory + "ALLUSERS.DAT";
  int16_t count = 0;
  CountMatchingFiles(ctx.User.path, count);
  // The path as MAKEWILD.DAT spells it (code page 437, as messages are
  // kept), and where the host looked (its own UTF-8, turned to match).
  if (count < 1) {
    return FailedStep("Unable to locate " + ctx.User.path + HostTextAsCp437(WhereDosPathLeads(ctx.User.path, DosSpelling::Cp437)));
  }
  return DoneStep();
}

namespace {

// The user file's header record begins with 16 bytes that say its record
// length, a word at byte 13.
constexpr uint16_t kUserHeaderBytes = 16;
constexpr int kRecordLengthPosition = 13;

}  // namespace

Outcome OpenUserFile(FileServices& files, UserFile& user, int bbs_version, FileAccess access, int wait_ms) {
  // Zero means not open, which is what CloseUserFile tests. After a failure later in this function
  // the handle stays set, so the caller still has to close the file.
  user.handle = 0;
  FileResult fault = OpenFile(files, user.path, access, user.handle, wait_ms);
  if (fault.failed()) return FileStep(fault);
  RecordBuffer header;
  SetBlockLength(header, kUserHeaderBytes);
  int64_t size = 0;
  fault = GetFileSize(files, user.handle, size);
  if (fault.failed()) return FileStep(fault);
  user.size = size;
  if (size < kUserHeaderBytes) {
    // Not even its header: no user file, whatever its name says.
    return FailedStep(std::string(kUserFileName) + ": too short for a user file (" + std::to_string(size) + " bytes)");
  }
  uint16_t count = kUserHeaderBytes;
  fault = ReadBlock(files, user.handle, 0, header.data(), count);
  if (fault.failed()) return FileStep(fault);
  int32_t length = GetWord(header, kRecordLengthPosition);
  // A word reaches 65535 but record_length holds 32767 at most. A header saying 40000 is taken as
  // 256, which is below the 670 bytes version 4 needs, so the message below names 256.
  if (length > 32767) length = 256;
  int needed = UserFields(bbs_version).highest_byte;
  // This also refuses a length of 0, and it keeps the level and balance positions inside each
  // record.
  if (length < needed) {
    return FailedStep("ALLUSERS.DAT record length " + std::to_string(length) + " is below the " +
                      std::to_string(needed) + " bytes its fields need.");
  }
  user.record_length = static_cast<int16_t>(length);
  // Drops the window, so that records of a file opened earlier are not served for this one.
  user.read_ahead = {};
  return DoneStep();
}

Outcome CloseUserFile(FileServices& files, UserFile& user) {
  if (user.handle == 0) return DoneStep();
  // Field writes end while the handle is still open.
  EndFieldWrites(user.fields);
  const FileResult closed = CloseFile(files, user.handle);
  // Cleared even when the close failed, so a second call does nothing.
  user.handle = 0;
  return FileStep(closed);
}

int64_t RecordPosition(const UserFile& user, int32_t record_number) {
  // Widened before multiplying: record 3,000,000 of 1,024 bytes lies at 3,072,000,000, beyond 32
  // bits signed.
  return static_cast<int64_t>(record_number) * user.record_length;
}

// The limit is 65535 because the byte count travels in a uint16_t. Records of 1,024 bytes go 63 to
// a block, 64,512 bytes.
int32_t RecordsPerBlock(const UserFile& user) { return std::max<int32_t>(1, 65535 / user.record_length); }

bool InReadAheadWindow(const UserFile& user, int32_t record_number) {
  const UserFile::ReadAhead& ahead = user.read_ahead;
  return record_number >= ahead.first && record_number < ahead.first + ahead.count;
}

const uint8_t* UserRecordAt(FileServices& files, UserFile& user, int32_t record_number, FileResult& fault) {
  fault = {};
  UserFile::ReadAhead& ahead = user.read_ahead;
  const int32_t length = user.record_length;
  if (!InReadAheadWindow(user, record_number)) {
    ahead.bytes.resize(static_cast<std::size_t>(RecordsPerBlock(user)) * length);
    int64_t offset = RecordPosition(user, record_number);
    uint16_t count = static_cast<uint16_t>(ahead.bytes.size());
    fault = ReadBlock(files, user.handle, offset, ahead.bytes.data(), count);
    if (fault.failed()) return nullptr;
    ahead.first = record_number;
    // The division drops a partial last record: 2,500 bytes of 1,024-byte records count as 2.
    ahead.count = count / length;
    // Past the end, nullptr comes back with fault still clear; that is how a caller tells the end
    // of the file from a failed read.
    if (ahead.count == 0) return nullptr;
  }
  // With a window starting at record 64, record 70 lies 6 × 1,024 = 6,144 bytes in.
  return ahead.bytes.data() + static_cast<std::ptrdiff_t>(record_number - ahead.first) * length;
}

namespace {

std::string_view PascalAt(const uint8_t* record, int position, int maximum) {
  int length = record[position - 1];
  if (length == 0 || length > maximum) return {};
  // The length byte sits at position - 1 counted from 0, so the text itself starts at record +
  // position.
  return {reinterpret_cast<const char*>(record + position), static_cast<std::size_t>(length)};
}

}  // namespace

std::string_view UserRecordView::name() const { return PascalAt(bytes, kUserNamePosition, kUserNameMaximum); }

std::string_view UserRecordView::level() const {
  if (bytes[kUserNamePosition - 1] == 0) return {};
  return PascalAt(bytes, UserFields(bbs_version).level, kUserLevelMaximum);
}

int32_t UserRecordView::balance(BalanceField field) const {
  return LongAt(bytes, BalancePosition(bbs_version, field));
}

}  // namespace tallyman
