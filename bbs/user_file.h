// The user file ALLUSERS.DAT: the existence test, opening it and taking the
// record length from its header, reading and classifying one record, the
// user's name and level, and writing a record back in place.
#pragma once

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
void ReadUserIdentity(BbsSession& ctx);
void WriteUserRecord(BbsSession& ctx, int32_t record_number);

}  // namespace tallyman
