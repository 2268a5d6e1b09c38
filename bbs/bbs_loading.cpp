// The way into the BBS files.
#include "bbs/bbs_loading.h"

#include "bbs/security_levels.h"
#include "bbs/user_file.h"
#include "platform/interrupts.h"
#include "platform/path_map.h"
#include "sys/error_trap.h"

namespace tallyman {
Outcome LoadBbsFiles(RunState& run, BbsSession& session, BbsSearch search, const std::function<Outcome()>& config_read) {
  if (PendingInterrupt() != 0) return InterruptedStep();
  // A signal while a file was waited for is the interruption, whatever the
  // step then said.
  auto ended = [](const Outcome& end) { return PendingInterrupt() != 0 ? InterruptedStep() : end; };
  if (Outcome end = ReadBbsConfig(run, session, search); !end.done()) return ended(end);
  if (config_read) {
    if (Outcome end = config_read(); !end.done()) return end;
  }
  if (PendingInterrupt() != 0) return InterruptedStep();
  GuardLog(run, MapDosPath(session.Config.BbsHome + "SECLEVEL.DAT").path, "SECLEVEL.DAT");
  if (Outcome end = LoadSecurityLevels(run, session); !end.done()) return ended(end);
  if (Outcome end = CheckUserFile(session); !end.done()) return end;
  GuardLog(run, MapDosPath(session.User.path).path, std::string(kUserFileName));
  return PendingInterrupt() != 0 ? InterruptedStep() : DoneStep();
}

}  // namespace tallyman
