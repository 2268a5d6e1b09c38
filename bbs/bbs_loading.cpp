// The way into the BBS files.
#include "bbs/bbs_loading.h"

#include "bbs/security_levels.h"
#include "bbs/user_file.h"
#include "platform/interrupts.h"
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
  if (config_read) config_read();
  ActOnSignal(session);
  EndOnStep(session, LoadSecurityLevels(session));
  EndOnStep(session, CheckUserFile(session));
  ActOnSignal(session);
}

}  // namespace tallyman
