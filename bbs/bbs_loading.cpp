// The way into the BBS files.
#include "bbs/bbs_loading.h"

#include "bbs/security_levels.h"
#include "bbs/user_file.h"
#include "platform/interrupts.h"
#include "platform/path_map.h"
#include "sys/error_trap.h"

namespace tallyman {
namespace {

void ActOnSignal(BbsSession& session) {
  if (PendingInterrupt() != 0) HandleInterrupt(session);
}

}  // namespace

void LoadBbsFiles(BbsSession& session, BbsSearch search, const std::function<void()>& config_read) {
  ActOnSignal(session);
  EndOnStep(session, ReadBbsConfig(session, search));
  GuardLog(session, MapDosPath(session.Config.ConfigPath).path, "MAKEWILD.DAT");
  if (config_read) config_read();
  ActOnSignal(session);
  GuardLog(session, MapDosPath(session.Config.BbsHome + "SECLEVEL.DAT").path, "SECLEVEL.DAT");
  EndOnStep(session, LoadSecurityLevels(session));
  EndOnStep(session, CheckUserFile(session));
  GuardLog(session, MapDosPath(session.User.path).path, std::string(kUserFileName));
  ActOnSignal(session);
}

}  // namespace tallyman
