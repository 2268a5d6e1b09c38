// The user file ALLUSERS.DAT: the existence test, opening it and taking the
// record length from its header, reading and classifying one record, the
// user's name and level, and writing a record back in place.
#pragma once

#include <string_view>

#include "bbs/bbs_session.h"

namespace tallyman {

enum class UserRecordState { EndOfFile, Skipped, InUse };

// Field positions (1-based) by BBS version.
struct UserFieldPositions {
  int level;
  int account;
  int netmail;
  int highest_byte;  // the last byte any of these fields uses
};
const UserFieldPositions& UserFields(int bbs_version);
constexpr int kUserNamePosition = 5;
constexpr int kUserNameMaximum = 25;
constexpr int kUserLevelMaximum = 10;
int BalancePosition(int bbs_version, BalanceField field);

void CheckUserFile(BbsSession& ctx);
// For the report the file is opened for reading only.
void OpenUserFile(BbsSession& ctx, bool read_only);
// Closes the user file if it is open; a failure ends the run with its ECode.
void CloseUserFile(BbsSession& ctx);
int64_t RecordPosition(BbsSession& ctx, int32_t record_number);
// Reads record n into the RecordBuffer and classifies it. Records come from
// a window read in one block of up to 64 KiB, refilled from n whenever n
// lies outside it, so walking the file in order costs one read per block; a
// record about to be changed is read again, fresh, under its lock.
UserRecordState ReadUserRecord(BbsSession& ctx, int32_t record_number);
bool InReadAheadWindow(const BbsSession& ctx, int32_t record_number);
// Record n where it lies in the read-ahead window (read from the disk when n
// is outside it), valid until the next read; nullptr past the last whole
// record. A failed read ends the run with its ECode.
const uint8_t* UserRecordAt(BbsSession& ctx, int32_t record_number);

// A user record read in place, without copies: the fields as
// ReadUserIdentity and the accessors take them.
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
// The little-endian long at a 1-based position of a record, and its setting.
int32_t LongAt(const uint8_t* record, int position);
void SetLongAt(uint8_t* record, int position, int32_t value);
void ReadUserIdentity(BbsSession& ctx);
void WriteUserRecord(BbsSession& ctx, int32_t record_number);

}  // namespace tallyman
