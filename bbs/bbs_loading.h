// The way into the BBS files that every run takes, whichever front end
// drives it: MAKEWILD.DAT, then SECLEVEL.DAT, then the user file's presence,
// with a pending signal acted on between the steps.
#pragma once

#include <functional>

#include "bbs/bbs_config.h"
#include "bbs/bbs_session.h"

namespace tallyman {

// Loads the configuration, the security levels and the user file's name;
// `config_read` runs between the first two (the screens show the step done,
// the command line checks the configuration's length). How it ended, for
// the caller to end the run with (EndOn): at the first step not done,
// or at a pending Ctrl+C or signal, seen between the steps.
[[nodiscard]] Outcome LoadBbsFiles(RunState& run, BbsSession& session, BbsSearch search, const std::function<Outcome()>& config_read);

}  // namespace tallyman
