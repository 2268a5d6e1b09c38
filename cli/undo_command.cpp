// tallyman undo   [JOURNAL] [--run=N] [-n/--dry-run] [-y/--yes]
//                 [--format=text|csv|json]
// tallyman finish [JOURNAL] [--run=N] ... the same options
// finish completes a change that stopped or was killed part way, from its
// journal's plan, by the same steps: each planned record that still holds
// its old balance gets the new one; its journal names the run it finishes
// and holds that run's whole plan, so that one undo puts back both parts.
// Puts back the old balance of each entry of the journal (TALLYMAN.UND by
// default, or journal N of its history) whose record still holds that user
// and level and whose field still holds the new balance, under the same
// locks as a change; every other entry is left alone and listed on standard
// error as it is met (exit 3). The journal is checked whole in one streamed
// pass and applied in a second. The undo keeps its own journal in the
// history it undoes from, so undoing an undo redoes; an undo that did
// not complete is finished instead, by undoing its run again.
#include <algorithm>
#include <memory>
#include <utility>

#include "cli/change_listing.h"
#include "cli/commands.h"
#include "core/balance_rules.h"
#include "core/journal_chain.h"
#include "core/journal_history.h"
#include "core/undo_journal.h"
#include "platform/host.h"
#include "platform/path_map.h"
#include "sys/error_trap.h"
#include "sys/text_format.h"

namespace tallyman {
namespace {

CommandEnd UndoRefused(const std::string& why) { return FailedEnd("Undo refused: " + why); }

// The journal at `path`, read to its end once; anything else is refused.
StepOutcome ReadWholeJournal(JournalReader& journal, const std::string& path) {
  std::string problem;
  if (!journal.Open(path, problem) || !journal.ReadToEnd(problem)) return UndoRefused(problem);
  return std::nullopt;
}

// Takes the lock of the history an undo reads and writes (its own journal
// goes into the history it undoes from), waiting as a change waits; a lock
// not had is a failure in the words of the pass's own wait.
StepOutcome TakeHistory(HistoryLock& lock, const std::string& newest) {
  const Outcome held = lock.Take(newest, kHistoryLockWaitMs, [&] {
    Say("tallyman: waiting for another TALLYMAN run to finish (it holds the journal history of " + newest + ")");
  });
  switch (held.end) {
    case Outcome::End::Done: return std::nullopt;
    case Outcome::End::Cancelled: return InterruptedEnd();
    case Outcome::End::FileError:
      return FailedEnd("ERROR writing " + newest + ": another TALLYMAN run is using this history");
    default: return FailedEnd("ERROR writing " + newest + ": " + held.message);
  }
}

// The run identity of a history's newest journal, or "" without one.
std::string NewestRun(const std::string& newest) {
  JournalReader reader;
  std::string problem;
  return reader.Open(newest, problem) ? reader.summary().header.run : std::string{};
}

// The journal numbers the history of `newest` holds, in words.
std::string HeldNumbers(const std::vector<int>& kept) {
  std::string held;
  for (int n : kept) held += (held.empty() ? "" : ", ") + std::to_string(n);
  return held.empty() ? "it holds no journal" : "it holds " + held;
}

// For an undo that did not complete: the journal of the run it undoes,
// found by that run's identity in the history beside it or in the history
// of the path its header names. False when it is gone; a journal found that
// cannot be read whole is refused.
bool FindUndoneRun(const JournalHeader& undo, const std::string& newest, JournalReader& original,
                   StepOutcome& refused) {
  if (undo.undoes_run.empty()) return false;
  std::vector<std::string> places = HistoryFiles(newest);
  std::vector<std::string> named = HistoryFiles(undo.undoes_path);
  places.insert(places.end(), named.begin(), named.end());
  for (const std::string& place : places) {
    JournalReader candidate;
    std::string problem;
    if (!candidate.Open(place, problem) || candidate.summary().header.run != undo.undoes_run) continue;
    refused = ReadWholeJournal(original, place);
    if (!refused) TakeTheChain(original, newest);
    return true;
  }
  return false;
}

// Which journal the undo undoes: the newest of the history, or journal
// `run` of it (-1 for the newest), into `path`; a journal that is not there
// is refused, saying what the history holds.
StepOutcome ChooseJournal(const std::string& named, const std::string& newest, int run, std::string& path) {
  path = newest;
  if (run < 0) {
    if (!TheFiles().NameExists(newest)) {
      // A run stopped while it moved its history leaves the newest name empty.
      const std::vector<int> kept = KeptJournals(newest);
      if (!kept.empty()) {
        return UndoRefused(named + " is missing (a run was stopped while it moved its history); the history " +
                           HeldNumbers(kept) + ": 'tallyman undo --run=" + std::to_string(kept.front()) +
                           "' undoes the newest of them");
      }
    }
    return std::nullopt;
  }
  const std::vector<int> kept = KeptJournals(newest);
  if (std::find(kept.begin(), kept.end(), run) == kept.end()) {
    return UndoRefused("the history of " + named + " holds no journal " + std::to_string(run) + "; " +
                       HeldNumbers(kept));
  }
  path = HistoryMember(newest, run);
  return std::nullopt;
}

// What an undo puts back, read whole: the journal chosen or, when that is an
// undo that did not complete, the run that undo undid, which it finishes.
struct UndoPlan {
  UndoPlan() = default;
  UndoPlan(const UndoPlan&) = delete;  // the pointers are into itself
  UndoPlan& operator=(const UndoPlan&) = delete;
  JournalReader journal, original;
  JournalReader* to_undo = &journal;
  JournalReader* finishes = nullptr;
  // What is unusual about the journal, said once the pass has begun: a
  // journal the pass refuses gets its one line of refusal alone.
  std::vector<std::string> notes;
};

// Reads the journal at `path` into the plan and notes what is unusual about
// it: an undo it finishes, or a run that did not complete.
StepOutcome PlanUndo(const std::string& path, const std::string& newest, UndoPlan& plan) {
  if (StepOutcome refused = ReadWholeJournal(plan.journal, path)) return refused;
  const JournalSummary& summary = plan.journal.summary();
  if (summary.header.operation.undo && !summary.complete && summary.header.format >= 2) {
    // An undo cut short is finished: the run it undid is undone again, and
    // the records it already put back are as they were.
    // Failing that, its own journal's plan says what its run changed.
    std::string plan_problem;
    StepOutcome refused;
    const bool found = FindUndoneRun(summary.header, newest, plan.original, refused) ||
                       (summary.plan_entries > 0 && plan.original.OpenPlan(path, plan_problem) &&
                        plan.original.ReadToEnd(plan_problem));
    if (refused) return refused;
    if (!found) {
      return UndoRefused(path + " is an undo that did not complete, and the journal of the run it undoes (run " +
                         (summary.header.undoes_run.empty() ? "-" : summary.header.undoes_run) + ", at " +
                         summary.header.undoes_path + ") is gone");
    }
    plan.to_undo = &plan.original;
    plan.finishes = &plan.journal;
    plan.notes.push_back("tallyman: " + path + " is an undo that did not complete; it is finished by undoing run " +
                         summary.header.undoes_run + " (" + plan.original.path() + ") again");
  } else if (!summary.complete) {
    std::string holds = "it holds " + std::to_string(summary.entries) + " entr" +
                        (summary.entries == 1 ? "y" : "ies") + ", and those are what is put back";
    if (!summary.header.finishes_run.empty()) {
      // A finish's plan is its whole chain's: what the runs it finishes
      // changed is put back with what it changed itself.
      TakeTheChain(plan.journal, newest);
      holds = "it finishes run " + summary.header.finishes_run + ", and what it and the runs it finishes changed is put back";
    } else if (summary.stopped_at >= 0) {
      // Its plan lists every record it may have written; none after this one was.
      holds = "no record after record " + std::to_string(summary.stopped_at) +
              " was written, and those of its plan up to it are what is put back";
    }
    if (summary.cut) {
      plan.notes.push_back("tallyman: the journal " + path + " was cut in its last line, as a kill leaves it: its "
                           "run did not complete; " + holds);
    } else {
      std::string why = summary.stopped ? "its run stopped: " + StopWhyShown(summary.stopped_why) : "its run did not complete";
      plan.notes.push_back("tallyman: the journal " + path + " has no completion line (" + why + "); " + holds);
    }
  }
  return std::nullopt;
}

// A finish reads the journal of the change it finishes whole, and refuses
// what it cannot finish: a run that completed, an undo, a journal without a
// plan (of an earlier release).
StepOutcome PlanFinish(const std::string& path, UndoPlan& plan) {
  std::string problem;
  JournalReader& journal = plan.journal;
  // What the header says refuses first: the rest is read only for a run
  // that can be finished.
  if (!journal.Open(path, problem)) return FailedEnd("Finish refused: " + problem);
  const JournalHeader& header = journal.summary().header;
  if (header.operation.undo) {
    return FailedEnd("Finish refused: " + path + " is an undo; 'tallyman undo' finishes an undo that did not complete");
  }
  if (header.format < 4) {
    return FailedEnd("Finish refused: " + path + " is of an earlier release, which kept no plan of its run: run the "
                     "change again after 'tallyman undo'");
  }
  if (!journal.ReadToEnd(problem)) return FailedEnd("Finish refused: " + problem);
  const JournalSummary& summary = journal.summary();
  const std::string run = summary.header.run.empty() ? std::string("-") : summary.header.run;
  if (summary.complete) return FailedEnd("Finish refused: run " + run + " completed; there is nothing to finish");
  // A line cut short may be any line of the plan: what follows it is not
  // known, so nothing is finished from it.
  if (summary.cut) {
    return FailedEnd("Finish refused: " + path + " is cut short in its last line, so its plan may not be whole; "
                     "'tallyman undo' puts back what it holds");
  }
  return std::nullopt;
}

// Before an undo of an older run of the history (`run` > 0): the records of
// it that a newer kept run changed again, run by run, said in one line
// ("379 of run 1's records were changed again by run 0 (increase account
// 0.25); undo run 0 first"), since the undo leaves those alone; empty when
// none did.
std::string WhatIsInTheWay(const std::string& newest, int run, JournalReader& undone) {
  std::vector<int32_t> records;
  JournalEntry entry;
  std::string problem;
  undone.Rewind();
  while (undone.Next(entry, problem) == JournalReader::Step::Entry) records.push_back(entry.record);
  const JournalHeader& of = undone.summary().header;
  // Each newer run of the same user file and balance that changed any of them.
  struct InTheWay {
    int number;
    int64_t records;
    std::string what;
  };
  std::vector<InTheWay> newer;
  for (int n : KeptJournals(newest)) {
    if (n >= run) continue;
    JournalReader later;
    if (!later.Open(HistoryMember(newest, n), problem) || !later.ReadToEnd(problem)) continue;
    const JournalHeader& h = later.summary().header;
    if (h.user_file != of.user_file || h.field != of.field) continue;
    int64_t again = 0;
    later.Rewind();
    while (later.Next(entry, problem) == JournalReader::Step::Entry) {
      if (std::binary_search(records.begin(), records.end(), entry.record)) ++again;
    }
    if (again > 0) newer.push_back({n, again, OperationInWords(h.operation, h.field, h.amount)});
  }
  if (newer.empty()) return {};
  std::string line, runs;
  for (std::size_t i = 0; i < newer.size(); ++i) {
    const std::string by = "run " + std::to_string(newer[i].number) + " (" + newer[i].what + ")";
    line += i == 0 ? GroupedCount(newer[i].records) + " of run " + std::to_string(run) +
                         "'s records were changed again by " + by
                   : ", " + GroupedCount(newer[i].records) + " by " + by;
    runs += (i == 0 ? "" : i + 1 == newer.size() ? " and " : ", ") + std::to_string(newer[i].number);
  }
  return "tallyman: " + line + "; undo run" + (newer.size() == 1 ? " " : "s ") + runs +
         " first, or add --with-newer (else those records are left alone)";
}

// The plan of an undo of runs 0 to `run` of the history of `newest` at
// once, newest first: for each record any of them changed (of run `run`'s
// balance), the balance the newest left it at becomes the one the oldest
// found. Written as the journal of an undo of them (`merged`, beside the
// history, removed once the run ends) and read as the run it undoes, so
// that the undo of it, and its redo, are one run with one journal.
class MergedRuns {
 public:
  explicit MergedRuns(std::string path) : path_(std::move(path)) {}
  ~MergedRuns() {
    if (written_) TheFiles().Remove(path_);
  }
  MergedRuns(const MergedRuns&) = delete;
  MergedRuns& operator=(const MergedRuns&) = delete;
  StepOutcome Write(const std::string& newest, int run, std::vector<std::string>& notes);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool written_ = false;
};

StepOutcome MergedRuns::Write(const std::string& newest, int run, std::vector<std::string>& notes) {
  std::string problem;
  // Runs 0 to `run`, each read whole; those of the other balance stay.
  std::vector<std::unique_ptr<JournalReader>> runs;
  std::vector<int> numbers;
  JournalReader oldest;
  if (!oldest.Open(HistoryMember(newest, run), problem) || !oldest.ReadToEnd(problem)) return UndoRefused(problem);
  const JournalHeader of = oldest.summary().header;
  for (int n : KeptJournals(newest)) {
    if (n > run) continue;
    auto reader = std::make_unique<JournalReader>();
    if (!reader->Open(HistoryMember(newest, n), problem) || !reader->ReadToEnd(problem)) return UndoRefused(problem);
    const JournalHeader& h = reader->summary().header;
    if (h.user_file != of.user_file) {
      return UndoRefused("run " + std::to_string(n) + " of the history is of another user file (" + h.user_file + ")");
    }
    if (h.field != of.field) {
      notes.push_back("tallyman: run " + std::to_string(n) + " (" + OperationInWords(h.operation, h.field, h.amount) +
                      ") is of the other balance and stays as it is");
      continue;
    }
    // A stopped finish stands for its chain up to the furthest stop line.
    TakeTheChain(*reader, newest);
    reader->Rewind();
    runs.push_back(std::move(reader));
    numbers.push_back(n);
  }
  // Newest first: runs[0] is the newest kept run.
  std::vector<JournalEntry> at(runs.size());
  std::vector<bool> more(runs.size(), false);
  auto next = [&](std::size_t i) {
    const JournalReader::Step step = runs[i]->Next(at[i], problem);
    more[i] = step == JournalReader::Step::Entry;
    return step != JournalReader::Step::Damaged;
  };
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (!next(i)) return UndoRefused(problem);
  }
  JournalHeader header;
  header.run = NewRunIdentity(TheClock().LocalNow());
  header.user_file = of.user_file;
  header.record_length = of.record_length;
  header.bbs_version = of.bbs_version;
  header.operation = kUndoRun;
  header.field = of.field;
  header.levels = of.levels;
  header.time = FormatTimestamp(TheClock().LocalNow());
  header.undoes_run = of.run + "+newer";
  header.undoes_operation = of.operation;
  header.undoes_amount = of.amount;
  header.undoes_path = TheFiles().AbsolutePath(HistoryMember(newest, run));
  header.rule.known = false;  // the runs follow rules of their own
  TheFiles().Remove(path_);
  UndoJournalWriter writer;
  written_ = true;
  // A journal that cannot be written ends the run as a run-time error.
  auto failed = [&](Outcome written) {
    written.message = "ERROR writing " + path_;
    return EndOf(written);
  };
  if (Outcome begun = writer.Begin(path_, header); !begun.done()) return failed(begun);
  while (true) {
    std::size_t first = runs.size();
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (more[i] && (first == runs.size() || at[i].record < at[first].record)) first = i;
    }
    if (first == runs.size()) break;
    // The newest run of the record says what it holds now and whose it is;
    // the oldest, what it held before them all.
    const int32_t record = at[first].record;
    JournalEntry newest_entry = at[first];
    int32_t before = at[first].old_balance;
    for (std::size_t i = first; i < runs.size(); ++i) {
      if (!more[i] || at[i].record != record) continue;
      before = at[i].old_balance;
      if (!next(i)) return UndoRefused(problem);
    }
    if (before != newest_entry.new_balance) {
      if (std::optional<Outcome> not_added = writer.AddPlan(record, newest_entry.field, newest_entry.new_balance,
                                                            before, newest_entry.name, newest_entry.level)) {
        return failed(*not_added);
      }
    }
  }
  if (Outcome placed = writer.Place(); !placed.done()) return failed(placed);
  if (Outcome completed = writer.Complete(); !completed.done()) return failed(completed);
  std::string runs_said;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    runs_said += (i == 0 ? "" : i + 1 == numbers.size() ? " and " : ", ") + std::to_string(numbers[i]);
  }
  notes.push_back("tallyman: runs " + runs_said + " are undone newest first, as one undo with one journal");
  return std::nullopt;
}

// Where the undo's journal comes from: `named`, the newest of its history
// as the user named it (or beside the user file), `newest` its path here.
// The undo keeps its own journal in that same history, so that a journal
// kept away from the user file's folder (`journal_named`) is undone, and
// redone, where it is.
struct UndoSource {
  std::string named, newest;
  bool journal_named = false;
};

// Asks (unless --yes), then puts the plan's records back under the held
// history (with `when_closed_s`, once no other program has the user file
// open), listing what it leaves alone; a dry run only lists. How it ended
// when it did not simply complete.
StepOutcome ApplyUndo(CliSession& session, const UndoOptions& options, int when_closed_s, const UndoSource& source,
                      UndoPlan& plan, HistoryLock& held) {
  const OutputFormat format = options.format;
  SayWhichBbs(session);
  std::string open_elsewhere;
  if (StepOutcome ended = SayWhoElseHasItOpen(session, options.refuse_if_open, open_elsewhere)) return ended;
  PassRequest request;
  request.undo = plan.to_undo;
  request.finishes = plan.finishes;
  request.finish = options.finish;
  request.journal = source.named;
  // A journal named keeps the undo's own in its history, with what redoes it.
  request.journal_beside_user_file = !source.journal_named;
  if (source.journal_named) request.undo_command = "tallyman undo " + source.named;
  request.history_held = &held;
  if (StepOutcome ended = RefuseBbsFiles(session, HistoryFiles(WorkingFilePath(request.journal)),
                                         "the undo's journal " + request.journal)) {
    return ended;
  }
  DataOutput out;
  const RunWords& words = options.finish ? kChangeWords : kUndoWords;
  const JournalHeader& undone = plan.to_undo->summary().header;
  // The entries left alone were listed as they came; their total is last,
  // and with any the status is 3.
  auto end = [&](const ChangeObserver& observer, const std::string& count_line, const std::string& done = {},
                 const std::string& summary = {}) -> StepOutcome {
    if (StepOutcome ended = EndListing(out, format, count_line, done)) return ended;
    observer.SayUnlisted();
    if (!summary.empty()) Say("tallyman: " + summary);
    if (observer.left_alone() == 0) return std::nullopt;
    Say("tallyman: " + GroupedCount(observer.left_alone()) + " record" + (observer.left_alone() == 1 ? " was" : "s were") +
        " left alone.");
    return StatusEnd(kExitSomeLeftAlone);
  };

  if (options.dry_run || !options.yes) {
    request.use = PlanUse::List;
    ChangeObserver planned(session, format, options.dry_run ? &out : nullptr, options.dry_run, options.verbose);
    planned.SayWhenBegun(std::exchange(plan.notes, {}));
    if (StepOutcome ended = RunListedPass(session, request, planned)) return ended;
    if (options.dry_run) return end(planned, CountLines(words, planned.count(), planned.already(), true));
    // With nothing to put back there is nothing to ask; the undo still
    // lists what it leaves alone.
    const std::string what = std::string(options.finish ? "Finish " : "Undo ") +
                             OperationInWords(undone.operation, undone.field, undone.amount) + " of " +
                             (undone.time.empty() ? std::string("an earlier run") : undone.time) + " for " +
                             LevelsInWords(undone.levels, false);
    if (planned.count() > 0) {
      // Nobody waits while the sysop decides: the history goes, and when
      // it is had again the newest run must be the one the question
      // was about.
      const std::string asked_about = NewestRun(source.newest);
      held.Release();
      const Answer answer = Confirmed(session, what, planned.count(), words);
      if (answer == Answer::Interrupted) return InterruptedEnd();
      if (answer == Answer::Refuse) return std::nullopt;
      if (StepOutcome ended = TakeHistory(held, source.newest)) return ended;
      request.history_held = &held;
      // Another program may have opened the file while the question waited.
      if (StepOutcome ended = SayWhoElseHasItOpen(session, options.refuse_if_open, open_elsewhere)) return ended;
      if (NewestRun(source.newest) != asked_about) {
        return UndoRefused("the history of " + source.named + " changed while the question was asked (another run "
                           "wrote it); nothing was written: ask again");
      }
    }
  }
  request.use = PlanUse::Store;
  request.when_closed_s = when_closed_s;
  ChangeObserver observer(session, format, format == OutputFormat::Text ? nullptr : &out, true, options.verbose);
  observer.SayWhenBegun(std::exchange(plan.notes, {}));  // unless the dry run said them
  const std::string what = UndoInWords(undone, options.finish);
  const std::string undo = UndoCommand(request);
  // Copies: the line may be said once this frame is gone (a run-time error
  // ends the run from the trap around it).
  session.cli_roads.SayAtStop([what, undo, words, finish = options.finish](const RunState& run) {
    return StoppedSummary(run, what, words,
                          finish ? StoppedChangeHint(run, undo) : "'" + undo + "' finishes this undo");
  });
  if (StepOutcome ended = RunListedPass(session, request, observer)) return ended;
  const std::string run_id = session.run.Pass.run_id;
  // Standard output may fail only now, at its flush: the undo is made. Its
  // count is of the records it wrote.
  const std::string made = GroupedCount(observer.count()) + (observer.count() == 1 ? " record " : " records ") + words.done;
  // An undo that put nothing back has nothing to redo.
  const std::string hint = options.finish        ? "'" + undo + "' puts back the whole run"
                           : observer.count() > 0 ? "'" + undo + "' redoes it"
                                                  : std::string();
  return end(observer, CountLines(words, observer.count(), observer.already()),
             (options.finish ? "the run was finished: " : "the undo was made: ") + made + (hint.empty() ? "" : "; " + hint),
             RunSummary(run_id, what, words, observer, hint));
}

}  // namespace

namespace {

// What undo and finish take: the journal (or the newest of a history), a
// journal of its history, and a change's options beside a running BBS.
CLI::App* AddJournalCommand(CLI::App& app, const char* name, const char* help, const char* operand,
                            const char* operand_help, UndoOptions& options) {
  CLI::App* command = app.add_subcommand(name, help);
  command->add_option(operand, options.journal_in, operand_help)->type_name("JOURNAL");
  command
      ->add_option("--run", options.run_text, "journal N of the history instead: 0 the newest, 1 the one before, to 30")
      ->type_name("N");
  AddChangeOptions(*command, options.dry_run, options.yes, options.verbose, options.refuse_if_open, options.format, nullptr);
  AddWhenClosedOption(*command, options.when_closed);
  return command;
}

}  // namespace

CLI::App* AddUndoCommand(CLI::App& app, UndoOptions& options) {
  CLI::App* command = AddJournalCommand(app, "undo", "put back the balances a journal's run changed", "journal-to-undo",
                                        "the journal to undo, or the newest of its history (default TALLYMAN.UND beside the user file)",
                                        options);
  command->add_flag("--with-newer", options.with_newer,
                    "with --run=N: undo runs 0 to N of the history, newest first, in one run with one journal");
  // Taken only to say what to give instead.
  command->add_option("--journal", options.refused_journal)->group("");
  return command;
}

CLI::App* AddFinishCommand(CLI::App& app, UndoOptions& options) {
  CLI::App* command = AddJournalCommand(
      app, "finish", "finish a change that stopped part way, from its journal", "journal-to-finish",
      "the journal of the stopped change, or the newest of its history (default TALLYMAN.UND beside the user file)", options);
  command->callback([&options] { options.finish = true; });
  return command;
}

RunEnded RunUndoCommand(const UndoOptions& options) {
  if (!options.refused_journal.empty()) {
    return UsageError("undo takes no --journal: the journal to undo is its operand (tallyman undo JOURNAL), an "
                      "older one of its history --run=N; the undo keeps its own journal in the history it undoes from");
  }
  if (auto usage = DryRunWithYes(options.dry_run, options.yes, options.finish ? "the finish" : "the undo")) return *usage;
  int when_closed_s = 0;
  if (auto usage = WhenClosedSeconds(options.when_closed, options.refuse_if_open, when_closed_s)) return *usage;
  // --run is a journal number of the history: anything else is answered,
  // once the history is found, with the numbers it holds.
  constexpr int kNotANumber = -2;
  int run = -1;
  if (!options.run_text.empty()) {
    const std::string& text = options.run_text;
    const bool digits = !text.empty() && text.size() <= 2 &&
                        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    run = digits ? std::stoi(text) : kNotANumber;
  }
  if (auto usage = NoTerminalToAsk(options.dry_run, options.yes, options.finish ? "to finish" : "to undo")) return *usage;
  if (options.with_newer && run <= 0) {
    return UsageError("--with-newer goes with --run=N of an older run: it undoes runs 0 to N, newest first");
  }
  CliSession session;
  return RunGuarded(session.run, [&] {
    // The history is the one beside the user file unless a journal is named.
    GoOnOrEnd(session, LoadBbs(session));
    const bool journal_named = !options.journal_in.empty();
    const std::string named = journal_named ? options.journal_in : HistoryBesideTheBbs(session);
    const std::string newest = WorkingFilePath(named);
    if (!journal_named) SayOlderHistoryHere(named);
    if (!options.dry_run) {
      if (const int error = HistoryCanBeKept(newest); error != 0) {
        EndCommand(session, FailedEnd(journal_named ? CannotKeepText(named, error) : CannotKeepBesideText(named, error)));
      }
    }
    if (run == kNotANumber || run > kKeptJournals) {
      EndCommand(session, UsageEnd("--run=" + options.run_text + " is not a journal number of the history of " + named +
                                   ": " + HeldNumbers(KeptJournals(newest)) + " ('tallyman history' lists them)"));
    }
    const UndoSource source{named, newest, journal_named};
    std::string path;
    GoOnOrEnd(session, ChooseJournal(named, newest, run, path));
    // An undo holds its history from before it reads the journal it
    // undoes: a change started with it is then undone whole, or waited for.
    HistoryLock held;
    // So does any run that writes the runs as one beside the history, a dry
    // run too: two of them never write it at once.
    if (!options.dry_run || options.with_newer) GoOnOrEnd(session, TakeHistory(held, newest));
    UndoPlan plan;
    MergedRuns merged(HistoryMergedPath(newest));
    if (options.with_newer) {
      // The runs as one, undone as the run its plan is of.
      GoOnOrEnd(session, merged.Write(newest, run, plan.notes));
      std::string problem;
      if (!plan.journal.OpenPlan(merged.path(), problem) || !plan.journal.ReadToEnd(problem)) {
        EndCommand(session, UndoRefused(problem));
      }
      GoOnOrEnd(session, ApplyUndo(session, options, when_closed_s, source, plan, held));
      return;
    }
    GoOnOrEnd(session, options.finish ? PlanFinish(path, plan) : PlanUndo(path, newest, plan));
    if (run > 0 && !options.finish && !plan.finishes) {
      // Said before the question, with what else the journal's reading found.
      if (std::string in_the_way = WhatIsInTheWay(newest, run, plan.journal); !in_the_way.empty()) {
        plan.notes.push_back(std::move(in_the_way));
      }
    }
    GoOnOrEnd(session, ApplyUndo(session, options, when_closed_s, source, plan, held));
  });
}

}  // namespace tallyman
