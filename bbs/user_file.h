// The user file ALLUSERS.DAT: the existence test, opening and closing it and
// taking the record length from its header, and reading its records in
// place through the read-ahead window.
#pragma once

#include <string_view>

#include "bbs/bbs_session.h"

namespace tallyman {

// Field positions (1-based) by BBS version.
struct UserFieldPositions {
  int level;
  int account;
  int netmail;
  int highest_byte;  // the last byte any of these fields uses
};
UserFieldPositions UserFields(int bbs_version);
constexpr int kUserNamePosition = 5;
constexpr int kUserNameMaximum = 25;
constexpr int kUserLevelMaximum = 10;
int BalancePosition(int bbs_version, BalanceField field);
// A balance is a 32-bit count of cents.
constexpr int kBalanceBytes = 4;

[[nodiscard]] Outcome CheckUserFile(BbsSession& ctx);
// Opens the user file (for reading only for a report), waiting up to
// wait_ms for another program that holds it open denying us, and reads its
// record length: done, a file service's error, or a failure that says
// what is wrong with the file.
[[nodiscard]] Outcome OpenUserFile(FileServices& files, UserFile& user, int bbs_version, FileAccess access,
                                   int wait_ms);
// Closes the user file if it is open.
[[nodiscard]] Outcome CloseUserFile(FileServices& files, UserFile& user);
int64_t RecordPosition(const UserFile& user, int32_t record_number);
// As many whole records as one transfer of at most 64 KiB holds.
int32_t RecordsPerBlock(const UserFile& user);
bool InReadAheadWindow(const UserFile& user, int32_t record_number);
// Record n where it lies in the read-ahead window, valid until the next
// read. The window is one block of up to 64 KiB, read again from n whenever
// n lies outside it, so walking the file in order costs one read per block;
// a record about to be changed is read again, fresh, under its lock. nullptr
// past the last whole record, and on a failed read (`fault` holds its error).
const uint8_t* UserRecordAt(FileServices& files, UserFile& user, int32_t record_number, FileResult& fault);

// A user record read in place, without copies.
struct UserRecordView {
  const uint8_t* bytes;
  int bbs_version;
  bool in_use() const { return bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0; }
  // Empty when its length byte is 0 or above the field's maximum.
  std::string_view name() const;
  // Empty when the name's length byte is 0.
  std::string_view level() const;
  int32_t balance(BalanceField field) const;
};

}  // namespace tallyman
