// tallyman remove   account|netmail        SELECTION [CHANGE OPTIONS]
// tallyman set      account|netmail AMOUNT SELECTION [CHANGE OPTIONS]
// tallyman increase account|netmail AMOUNT SELECTION [CHANGE OPTIONS]
// tallyman decrease account|netmail AMOUNT SELECTION [CHANGE OPTIONS]
// CHANGE OPTIONS: -n/--dry-run, -y/--yes, --verbose, --refuse-if-open,
// --format=text|csv|json, --journal=FILE. Without --yes or --dry-run it counts, then asks on a
// terminal, and refuses when there is none to ask on.
#include "cli/change_listing.h"
#include "cli/commands.h"
#include "core/balance_pass.h"
#include "core/balance_rules.h"
#include "core/journal_history.h"
#include "core/operations.h"
#include "platform/path_map.h"
#include "sys/error_trap.h"
#include "sys/text_format.h"

namespace tallyman {

CLI::App* AddChangeCommand(CLI::App& app, const OperationInfo& operation, ChangeOptions& options) {
  const OperationKind kind = operation.kind;
  CLI::App* command = app.add_subcommand(operation.word, operation.help);
  command->callback([&options, kind] { options.kind = kind; });
  command->add_option("field", options.field, "the balance to change: account or netmail")
      ->required()
      ->check(CLI::IsMember({"account", "netmail"}));
  if (operation.takes_amount) {
    command->add_option("amount", options.amount_text, "dollars and cents, 0.01 to 99,999.99")->required();
  }
  AddSelectionOptions(*command, options.selection);
  AddChangeOptions(*command, options.dry_run, options.yes, options.verbose, options.refuse_if_open, options.format, &options.journal);
  AddWhenClosedOption(*command, options.when_closed);
  return command;
}

namespace {

// Whether an amount as written is zero: digits that are all 0, with the
// dollar sign, commas and point a sysop may write.
bool WrittenAsZero(const std::string& text) {
  bool digit = false;
  for (char c : text) {
    if (c == '0') digit = true;
    else if (c != '$' && c != ',' && c != '.') return false;
  }
  return digit;
}

// The change in words, for the confirmation.
std::string WhatChanges(const PassRequest& request, const Selection& selection) {
  const std::string field = std::string("the ") + FieldWord(request.field) + " balance";
  const std::string amount = PlainDecimal(request.amount);
  std::string what;
  switch (request.kind) {
    case OperationKind::Remove: what = "Remove " + field + " (set it to 0.00)"; break;
    case OperationKind::Set: what = "Set " + field + " to " + amount; break;
    case OperationKind::Increase: what = "Increase " + field + " by " + amount; break;
    case OperationKind::Decrease: what = "Decrease " + field + " by " + amount; break;
  }
  return what + " for " + LevelsInWords(request.levels, selection.all_levels);
}

}  // namespace

RunEnded RunChangeCommand(ChangeOptions& options) {
  if (auto usage = BothSelections(options.selection)) return *usage;
  if (auto usage = DryRunWithYes(options.dry_run, options.yes, "the change")) return *usage;
  int when_closed_s = 0;
  if (auto usage = WhenClosedSeconds(options.when_closed, options.refuse_if_open, when_closed_s)) return *usage;
  if (options.kind == OperationKind::Set && WrittenAsZero(options.amount_text)) {
    return UsageError("setting a balance to 0.00 is 'tallyman remove " + options.field + "'");
  }
  if (OperationOf(options.kind).takes_amount) {
    std::optional<int32_t> amount = ParseDollarAmount(options.amount_text);
    if (!amount) {
      return UsageError("'" + options.amount_text +
                        "' is not an amount: give dollars and cents from 0.01 to 99,999.99, such as 5, 5.00, "
                        "0.05 or 1,234.56");
    }
    options.amount = *amount;
  }
  if (auto usage = NoSelection(options.selection, "a change needs a selection")) return *usage;
  if (auto usage = NoTerminalToAsk(options.dry_run, options.yes, "to apply the change")) return *usage;
  if (const std::string own = TextFileNamedBy(options.journal); !options.journal.empty() && !own.empty()) {
    return UsageError("--journal=" + options.journal + " would write over " + own + ", the program's own file: "
                      "name another file");
  }
  const OutputFormat format = options.format;
  return RunOnBbs([&](CliSession& session) {
    SayWhichBbs(session);
    std::string open_elsewhere;
    GoOnOrEnd(session, SayWhoElseHasItOpen(session, options.refuse_if_open, open_elsewhere));
    PassRequest request;
    GoOnOrEnd(session, ResolveSelection(session, options.selection, request.levels));
    request.kind = options.kind;
    request.field = options.field == "netmail" ? BalanceField::Netmail : BalanceField::Account;
    request.amount = options.amount;
    DataOutput out;

    if (options.dry_run) {
      request.use = PlanUse::List;
      ChangeObserver observer(session, format, &out, true, options.verbose);
      GoOnOrEnd(session, RunListedPass(session, request, observer));
      GoOnOrEnd(session, EndListing(out, format, CountLines(kChangeWords, observer.count(), observer.already(), true)));
      return;
    }
    // The journal and its history may not be the BBS's own files.
    GoOnOrEnd(session, KeepJournal(session, options.journal, request));
    GoOnOrEnd(session,
              RefuseBbsFiles(session, HistoryFiles(WorkingFilePath(request.journal)), "the journal " + request.journal));
    // A journal named keeps its undo's and redo's journals in its history too.
    if (!options.journal.empty()) {
      if (const int error = HistoryCanBeKept(WorkingFilePath(options.journal)); error != 0) {
        GoOnOrEnd(session, FailedEnd(CannotKeepText(options.journal, error)));
      }
    }
    if (!options.yes) {
      request.use = PlanUse::List;
      ChangeObserver counter(session, format, nullptr);
      GoOnOrEnd(session, RunListedPass(session, request, counter));
      if (counter.count() > 0) {
        const Answer answer = Confirmed(session, WhatChanges(request, options.selection), counter.count());
        if (answer == Answer::Interrupted) EndCommand(session, InterruptedEnd());
        if (answer == Answer::Refuse) return;
        // Another program may have opened the file while the question waited.
        GoOnOrEnd(session, SayWhoElseHasItOpen(session, options.refuse_if_open, open_elsewhere));
      }
    }
    request.use = PlanUse::Store;
    request.when_closed_s = when_closed_s;
    ChangeObserver observer(session, format, format == OutputFormat::Text ? nullptr : &out, true, options.verbose);
    const std::string what = ChangeInWords(request);
    const std::string undo = UndoCommand(request);
    // A run that stops part way ends with how far it got and what is next.
    // Copies: the line may be said once this frame is gone (a run-time
    // error ends the run from the trap around it).
    session.cli_roads.SayAtStop([what, undo](const RunState& run) {
      return StoppedSummary(run, what, kChangeWords, StoppedChangeHint(run, undo));
    });
    Outcome made_by;
    GoOnOrEnd(session, RunListedPass(session, request, observer, &made_by));
    const std::string run_id = session.run.Pass.run_id;
    // Standard output may fail only now, at its flush: the change is made.
    GoOnOrEnd(session, EndListing(out, format, CountLines(kChangeWords, observer.count(), observer.already()),
                                  "the change was made: " + GroupedCount(observer.count()) +
                                      (observer.count() == 1 ? " record changed" : " records changed") +
                                      (observer.count() == 0 ? std::string() : "; run '" + undo + "' to put them back")));
    Say("tallyman: " + RunSummary(run_id, what, kChangeWords, observer, "'" + undo + "' puts them back"));
  });
}

}  // namespace tallyman
