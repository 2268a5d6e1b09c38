// The command line's error roads and its way into the BBS files.
#include "cli/cli_session.h"

#include <algorithm>
#include <cctype>

#include "bbs/bbs_config.h"
#include "bbs/bbs_loading.h"
#include "bbs/security_levels.h"
#include "bbs/user_file.h"
#include "core/level_count.h"
#include "platform/cp437.h"
#include "platform/host.h"
#include "platform/interrupts.h"
#include "platform/path_map.h"
#include "sys/error_trap.h"
#include "sys/text_file.h"

namespace tallyman {

// The error roads gather text in message_, detail_ and count_ while an error is handled; Finish
// then joins the three into a closing line on standard error and empties them. Commands travel
// another way: a step returns its end as a CommandEnd value, and EndCommand turns that value into
// words and an exit. RunOnBbs ties the two together by loading the BBS and then running the
// command's body under the error trap. ResolveSelection reads the loaded levels, so it has to come
// after LoadBbs.
void CliRoads::TrapBegins(const RunState& run) { message_ = run.FatalMessage; }

void CliRoads::FileWaitBegins(const std::string& name) {
  progress_.Erase();
  Say("tallyman: waiting for " + name + ", in use by another program");
}

void CliRoads::ShowTraceback(const RunState& run) {
  detail_ = "run-time error " + std::to_string(run.ErrorNumber) + ", " + RunTimeErrorMeaning(run.ErrorNumber);
}

void CliRoads::ShowDiskError(const RunState& run, const std::string& text) {
  detail_ = "run-time error " + std::to_string(run.ErrorNumber) + ", " + RunTimeErrorMeaning(run.ErrorNumber);
  if (!text.empty()) detail_ += ": " + text;
}

void CliRoads::ShowFileError(const RunState&, const FileErrorReport& report) {
  // The file and the code in words: "ALLUSERS.DAT: access denied".
  std::string text;
  // Inside a pass the record number is part of the text, while the count is kept apart so that
  // Finish can place it after the closing parenthesis.
  if (report.in_pass) {
    text = report.words + ", at record " + std::to_string(report.record);
    count_ = report.count;
  } else {
    text = report.words;
  }
  // message_ may already hold the fatal message from TrapBegins. The file error then becomes the
  // detail, which Finish puts in parentheses, instead of overwriting it.
  if (message_.empty()) {
    message_ = text;
  } else {
    detail_ = text;
  }
}

void CliRoads::ShowSizeDiagnostic(const RunState&) {
  message_ = "SECLEVEL.DAT does not fit its record size - please see file TALLYMAN.ERR";
}

void CliRoads::ShowInterrupted(const RunState& run, const std::string& outcome, const std::string& flush_failure) {
  // Once records were locked, the count is said where the stop is.
  message_ = "Operation interrupted";
  // Before any locking the outcome belongs to the sentence itself, as "Operation interrupted -
  // ...". Afterwards it goes to count_, which Finish leaves out when at_stop_ gives its own
  // summary of a stopped run.
  if (run.Pass.began_locking) count_ = outcome;
  else message_ += " - " + outcome;
  if (!flush_failure.empty()) detail_ = flush_failure;
}

void CliRoads::ShowCancelled(const RunState&) { message_ = "interrupted - no changes made."; }

void CliRoads::ShowLogNotWritten(const RunState&, const std::string& why, const std::vector<std::string>& entry) {
  progress_.Erase();
  Say("tallyman: " + why + "; the entry it would have held:");
  for (const std::string& line : entry) {
    if (!line.empty()) Say(Cp437ToUtf8(line));
  }
}

std::string FinishCommandFor(const std::string& undo_command) {
  const std::string undo = "tallyman undo";
  // rfind with position 0 is a test for a prefix. "tallyman undo FILE" keeps its tail " FILE" and
  // gives "tallyman finish FILE"; text that begins otherwise comes back unchanged.
  return undo_command.rfind(undo, 0) == 0 ? "tallyman finish" + undo_command.substr(undo.size()) : undo_command;
}

namespace {

// A part of the error line, without the full stop a text may end with.
void AddPart(std::string& line, std::string part) {
  // One full stop goes from each side of the joint, so "Disk full." and "2 updated." become "Disk
  // full; 2 updated".
  if (!line.empty() && line.back() == '.') line.pop_back();
  if (!part.empty() && part.back() == '.') part.pop_back();
  line += "; " + part;
}

}  // namespace

void CliRoads::Finish(RunState& run) {
  progress_.Erase();
  if (message_.empty() && detail_.empty()) return;
  // A detail without a message takes the message's place, so the line never opens with an empty
  // part before the parentheses.
  std::string line = message_.empty() ? detail_ : message_;
  if (!message_.empty() && !detail_.empty()) line += " (" + detail_ + ")";
  // A run stopped once its journal holds records says how many and what
  // comes next, on a line of its own where the command gave one.
  const bool stopped = !run.Pass.undo_command.empty();
  if (stopped && !run.Pass.note.empty()) AddPart(line, run.Pass.note);
  // With at_stop_ set, the count and the next command are left to its summary below. Otherwise
  // they are added here, and an empty count_ is replaced by a text made from the pass's own tally.
  if (stopped && !at_stop_) {
    AddPart(line, count_.empty() ? UpdatedBeforeErrorText(run.Pass.updated) : count_);
    AddPart(line, run.Pass.undoing ? "'" + run.Pass.undo_command + "' finishes this undo"
                                   : "run '" + run.Pass.undo_command + "' to put back the records changed, or '" +
                                         FinishCommandFor(run.Pass.undo_command) + "' to change the rest");
  } else if (!stopped && !count_.empty()) {
    AddPart(line, count_);
  }
  // The parts are joined as CP437 and converted once here. The at_stop_ summary is printed without
  // conversion, so it must already be in the output's encoding.
  Say("tallyman: " + Cp437ToUtf8(line));
  if (stopped && at_stop_) Say("tallyman: " + at_stop_(run));
  // Emptied so that a later error starts afresh: ShowFileError chooses its place by whether
  // message_ is empty, and an old detail or count would otherwise join the new line.
  message_.clear();
  detail_.clear();
  count_.clear();
}

void SayWhichBbs(const CliSession& session) {
  Say("BBS: " + Cp437ToUtf8(session.bbs.Config.BbsName));
  Say("User file: " + MapDosPath(session.bbs.User.path).path);
}

namespace {

CommandEnd EndOfKind(CommandEnd::Kind kind) {
  CommandEnd end;
  end.kind = kind;
  return end;
}

}  // namespace

CommandEnd UsageEnd(const std::string& message) {
  CommandEnd end = EndOfKind(CommandEnd::Kind::Usage);
  end.message = message;
  return end;
}

// The dereference relies on a failed step not counting as done, since EndOf gives nothing for a
// done outcome. InterruptedEnd relies on the same.
CommandEnd FailedEnd(const std::string& message) { return *EndOf(FailedStep(HostTextAsCp437(message))); }

CommandEnd InterruptedEnd() { return *EndOf(InterruptedStep()); }

CommandEnd StatusEnd(int status) {
  CommandEnd end = EndOfKind(CommandEnd::Kind::Status);
  end.status = status;
  return end;
}

StepOutcome EndOf(const Outcome& outcome) {
  if (outcome.done()) return std::nullopt;
  CommandEnd end = EndOfKind(CommandEnd::Kind::Step);
  end.step = outcome;
  return end;
}

// Terminate does not return, which is why the Usage case needs no break before Step. EndOn does
// return for an outcome that is done, and that path leaves the switch for the last line.
void EndCommand(CliSession& session, const CommandEnd& end) {
  switch (end.kind) {
    case CommandEnd::Kind::Usage:
      session.progress.Erase();
      Say("tallyman: " + end.message);
      Terminate(session.run, kExitUsage);
    case CommandEnd::Kind::Step:
      session.progress.Erase();
      EndOn(session.run, end.step);
      break;
    case CommandEnd::Kind::Status: Terminate(session.run, end.status);
  }
  // A pass or a step that was done is no end: nothing should hand one here.
  Terminate(session.run, kExitFailure);
}

StepOutcome FinishOutput(DataOutput& out, const std::string& done) {
  if (out.Finish()) return std::nullopt;
  return FailedEnd(out.FailureText() + (done.empty() ? "" : "; " + done));
}

StepOutcome LoadBbs(CliSession& session) {
  session.bbs.VersionText = kVersionText;
  StepOutcome loaded = EndOf(LoadBbsFiles(session.run, session.bbs, BbsSearch::WchomeFinal, [&] {
    // The command line names a configuration too short for its fields.
    if (ConfigCoversItsFields(session.bbs.Config)) return DoneStep();
    return FailedStep("MAKEWILD.DAT is shorter than its record: " +
                                       std::to_string(session.bbs.Config.ConfigLength) + " bytes");
  }));
  // Said once, whether or not the BBS was found further on.
  for (const std::string& entry : session.bbs.Config.long_path_entries) {
    Say("tallyman: the PATH entry " + entry + " is longer than a DOS path (66 characters) and was not searched");
  }
  // An empty `loaded` means success, as StepOutcome holds a value only when the command must end.
  // The log is therefore guarded only for a run that goes on.
  if (!loaded) GuardLog(session.run, WorkingFilePath(kReportFileName), kReportFileName);
  return loaded;
}

RunEnded RunOnBbs(const std::function<void(CliSession&)>& body) {
  // Declared outside the guarded body because RunGuarded works on session.run, whose front_end
  // points at this session's own error roads; both must outlive the body.
  CliSession session;
  return RunGuarded(session.run, [&] {
    GoOnOrEnd(session, LoadBbs(session));
    body(session);
  });
}

namespace {

// A level name as a sysop may mistype it: without blanks and case.
std::string Folded(const std::string& text) {
  std::string folded;
  for (char c : text) {
    // Only the space character is dropped. The cast matters for CP437 letters above 127, which are
    // negative where char is signed and would be undefined input to tolower.
    if (c != ' ') folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return folded;
}

}  // namespace

// Names are matched exactly, in CP437, and added in the order given with repeats kept. The first
// unknown name ends the search, so `names` may be partly filled when an end is returned. With
// all_levels set, any listed names are ignored.
StepOutcome ResolveSelection(const CliSession& session, const Selection& selection, std::vector<std::string>& names) {
  std::vector<std::string> known = LevelNames(session.bbs.Levels);
  names.clear();
  if (selection.all_levels) {
    names = known;
    return std::nullopt;
  }
  for (const std::string& argument : selection.levels) {
    std::optional<std::string> name = ArgumentAsCp437(argument);
    if (name && std::find(known.begin(), known.end(), *name) != known.end()) {
      names.push_back(*name);
      continue;
    }
    std::string message = "no security level is named '" + argument + "'";
    for (const std::string& level : known) {
      // For a level "NEW USER", the argument "newuser" folds to the same text and brings the
      // suggestion. An argument that CP437 cannot hold has no `name` and gets none. The first
      // level that matches is the one suggested.
      if (name && Folded(level) == Folded(*name)) {
        message += "; did you mean '" + Cp437ToUtf8(level) + "'?";
        break;
      }
    }
    return UsageEnd(message + " ('tallyman levels' lists them)");
  }
  return std::nullopt;
}

}  // namespace tallyman
