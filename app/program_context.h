// The one record of shared state of a run, created zeroed and handed to every
// step of the main sequence.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bbs/record_buffer.h"
#include "platform/console.h"
#include "sys/file_services.h"

namespace tallyman {

constexpr char kUserFileName[] = "ALLUSERS.DAT";

struct ScreenState {
  int16_t rows = 0;
  bool colour = false;
  bool hercules = false;
  int16_t foreground = 0;
  int16_t background = 0;
};

struct BbsConfig {
  int16_t BbsVersion = 0;
  std::string BbsHome;
  std::string ConfigPath;
  std::string BbsName;
  std::string UserFileDirectory;
  int32_t MaxConf = 0;
  int32_t MaxFile = 0;
  int16_t SecLevelRecordSize = 0;
};

struct SecurityLevelTable {
  std::vector<std::string> entries;  // 14 characters each: "( )-" and the name
  std::vector<bool> tags;
  int16_t last_index = -1;
  int16_t TaggedCount = 0;
};

enum class OperationKind : int16_t { Remove = 0, Specify = 1, Increase = 2, Decrease = 3 };
enum class BalanceField : int16_t { Account = 0, Netmail = 1 };

// Where the run stands, for what an interruption does.
enum class RunPhase { BeforePass, InPass, AfterPass, Ending };

struct ProgramContext {
  Console* console = nullptr;

  std::string ErrorLogName;
  std::string VersionText;
  std::string BannerLines[3];
  int16_t DosVersion = 0;
  int16_t SharingMode = 0;
  std::string ErrorContext;
  std::string FatalMessage;
  int16_t ErrorNumber = 0;

  ScreenState Screen;
  FileServices Files;  // holds ECode
  BbsConfig Config;
  SecurityLevelTable Levels;

  // User file.
  std::string UserFilePath;
  uint16_t UserFileHandle = 0;
  int16_t UserRecordLength = 0;
  RecordBuffer Buffer;
  int32_t RecordNumber = 0;
  // Records read ahead in one block for the pass: [first, first + count).
  struct ReadAhead {
    int32_t first = 0;
    int32_t count = 0;
    std::vector<uint8_t> bytes;
  } UserReadAhead;
  std::string UserName;
  std::string UserLevel;

  int16_t BalanceOperation = 0;
  bool OperationMarked = false;
  OperationKind Kind = OperationKind::Remove;
  BalanceField Field = BalanceField::Account;
  int32_t Amount = 0;
  int32_t UpdatedCount = 0;
  // The record the progress fields show, and whether the pass has begun to
  // lock records (from then on a file error says how far it got).
  int32_t RecordInHand = 0;
  bool PassLocking = false;

  RunPhase phase = RunPhase::BeforePass;
  bool trap_writing_log = false;
  // Set while the trap runs and its error is not yet handled.
  bool trap_unhandled = false;
  bool trap_installed = false;
};

}  // namespace tallyman
