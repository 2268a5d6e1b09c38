// tallyman undo [JOURNAL] [-n/--dry-run] [-y/--yes] [--format=text|csv|json]
//               [--journal=FILE]
// Puts back the old balance of each entry of the journal (TALLYMAN.UND by
// default) whose record still holds that user and level and whose field
// still holds the new balance, under the same locks as a change; every other
// entry is left alone and listed on standard error (exit 3). It writes its
// own journal, so undoing an undo redoes.
#include "cli/change_listing.h"
#include "cli/commands.h"
#include "core/undo_journal.h"
#include "platform/cp437.h"
#include "platform/path_map.h"
#include "sys/error_trap.h"

namespace tallyman {

CLI::App* AddUndoCommand(CLI::App& app, UndoOptions& options) {
  CLI::App* command = app.add_subcommand("undo", "put back the balances a journal's run changed");
  command->add_option("journal-to-undo", options.journal_in, "the journal to undo (default TALLYMAN.UND)")
      ->type_name("JOURNAL");
  AddChangeOptions(*command, options.dry_run, options.yes, options.format, options.journal);
  return command;
}

RunEnded RunUndoCommand(const UndoOptions& options) {
  if (!options.yes && !options.dry_run && !CanAsk()) {
    return UsageError("there is no terminal to ask for confirmation on: add --yes to undo, or --dry-run to preview it");
  }
  const OutputFormat format = FormatNamed(options.format);
  const std::string journal_path = WorkingFilePath(options.journal_in.empty() ? kJournalFileName : options.journal_in);
  UndoJournal journal;
  std::string problem;
  if (!ReadUndoJournal(journal_path, journal, problem)) {
    std::fprintf(stderr, "tallyman: %s; nothing was changed.\n", problem.c_str());
    return {kExitFailure, 0};
  }
  CliSession session;
  return RunGuarded(session, [&] {
    LoadBbs(session);
    PassRequest request;
    request.undo_header = journal.header;
    request.undo_entries = journal.entries;
    DataOutput out;
    session.ErrorContext = "ERROR writing " + out.name();
    // The entries left alone are listed last; with any, the status is 3.
    auto end = [&](const ChangeObserver& observer) {
      for (const LeftAlone& record : observer.left_alone()) Say("tallyman: " + Cp437ToUtf8(LeftAloneText(record)));
      if (!observer.left_alone().empty()) Terminate(session, kExitSomeLeftAlone);
    };

    if (options.dry_run || !options.yes) {
      request.mode = PassMode::UndoDryRun;
      ChangeObserver planned(session, format, options.dry_run ? &out : nullptr);
      RunListedPass(session, request, planned, out);
      if (options.dry_run || planned.count() == 0) {
        SayCount(format, options.dry_run ? CountText(planned.count(), "would be") : UpdatedCountText(0));
        end(planned);
        return;
      }
      if (!Confirmed(session, planned.count())) return;
    }
    request.mode = PassMode::Undo;
    request.journal = options.journal.empty() ? kJournalFileName : options.journal;
    ChangeObserver observer(session, format, format == OutputFormat::Text ? nullptr : &out);
    RunListedPass(session, request, observer, out);
    SayCount(format, UpdatedCountText(session.UpdatedCount));
    end(observer);
  });
}

}  // namespace tallyman
