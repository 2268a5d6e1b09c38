// tallyman remove   account|netmail        SELECTION [CHANGE OPTIONS]
// tallyman set      account|netmail AMOUNT SELECTION [CHANGE OPTIONS]
// tallyman increase account|netmail AMOUNT SELECTION [CHANGE OPTIONS]
// tallyman decrease account|netmail AMOUNT SELECTION [CHANGE OPTIONS]
// CHANGE OPTIONS: -n/--dry-run, -y/--yes, --format=text|csv|json,
// --journal=FILE. Without --yes or --dry-run it counts, then asks on a
// terminal, and refuses when there is none to ask on.
#include <nlohmann/json.hpp>

#include "bbs/user_file.h"
#include "cli/commands.h"
#include "core/balance_pass.h"
#include "core/balance_rules.h"
#include "platform/cp437.h"
#include "sys/error_trap.h"
#include "sys/text_file.h"
#include "sys/text_format.h"

namespace tallyman {
namespace {

std::string ChangeLine(const BalanceChange& change, OutputFormat format) {
  switch (format) {
    case OutputFormat::Text: {
      char record[16];
      std::snprintf(record, sizeof record, "%7d", change.record);
      return std::string(record) + "  " + Cp437ToUtf8(PadOrCut(change.name, 25)) + "  " +
             Cp437ToUtf8(PadOrCut(change.level, 10)) + "  " + FieldName(change.field) + "  " +
             MoneyText(change.old_balance) + " -> " + MoneyText(change.new_balance) + "\n";
    }
    case OutputFormat::Csv:
      return CsvLine({std::to_string(change.record), Cp437ToUtf8(change.name), Cp437ToUtf8(change.level),
                      FieldName(change.field), PlainDecimal(change.old_balance), PlainDecimal(change.new_balance)});
    case OutputFormat::Json:
      return nlohmann::ordered_json{{"record", change.record},         {"name", Cp437ToUtf8(change.name)},
                            {"level", Cp437ToUtf8(change.level)}, {"field", FieldName(change.field)},
                            {"old", change.old_balance},         {"new", change.new_balance}}
                 .dump() +
             "\n";
  }
  return {};
}

// Lists each change (planned or made) and keeps the progress counter.
class ChangeObserver : public PassObserver {
 public:
  ChangeObserver(CliSession& session, OutputFormat format, DataOutput* out) : session_(session), format_(format), out_(out) {}

  void PassBegins(BbsSession&, int64_t records) override {
    session_.progress.Begin(records);
    if (out_ && format_ == OutputFormat::Csv) out_->Write(CsvLine({"record", "name", "level", "field", "old", "new"}));
  }
  void RecordRead(int32_t record, const std::string&, const std::string&) override { session_.progress.Update(record); }
  void ChangePlanned(const BalanceChange& change) override { Listed(change); }
  void RecordChanged(const BalanceChange& change) override { Listed(change); }
  int64_t count() const { return count_; }

 private:
  void Listed(const BalanceChange& change) {
    ++count_;
    if (out_) out_->Write(ChangeLine(change, format_));
  }

  CliSession& session_;
  OutputFormat format_;
  DataOutput* out_;
  int64_t count_ = 0;
};

std::string CountText(int64_t count, const char* verb) {
  return std::to_string(count) + " user record" + (count == 1 ? " " : "s ") + verb + " updated.";
}

}  // namespace

CLI::App* AddChangeCommand(CLI::App& app, const char* name, OperationKind kind, ChangeOptions& options) {
  static const char* const kWhat[] = {"set the balance to 0.00", "set the balance to AMOUNT",
                                      "increase the balance by AMOUNT", "decrease the balance by AMOUNT"};
  CLI::App* command = app.add_subcommand(name, kWhat[static_cast<int>(kind)]);
  command->callback([&options, kind] { options.kind = kind; });
  command->add_option("field", options.field, "the balance to change: account or netmail")
      ->required()
      ->check(CLI::IsMember({"account", "netmail"}));
  if (kind != OperationKind::Remove) {
    command->add_option("amount", options.amount_text, "dollars and cents, 0.01 to 99,999.99")->required();
  }
  AddSelectionOptions(*command, options.selection);
  command->add_flag("-n,--dry-run", options.dry_run, "list the records that would change; write nothing");
  command->add_flag("-y,--yes", options.yes, "apply without asking");
  AddFormatOption(*command, options.format);
  command->add_option("--journal", options.journal, "write the undo journal to FILE (default TALLYMAN.UND)")
      ->check(NotAnOption(*command))
      ->type_name("FILE");
  return command;
}

RunEnded RunChangeCommand(ChangeOptions& options) {
  if (options.kind != OperationKind::Remove) {
    std::optional<int32_t> amount = ParseDollarAmount(options.amount_text);
    if (!amount) {
      return UsageError("'" + options.amount_text +
                        "' is not an amount: give dollars and cents from 0.01 to 99,999.99, such as 5, 5.00, "
                        "0.05 or 1,234.56");
    }
    options.amount = *amount;
  }
  if (options.selection.levels.empty() && !options.selection.all_levels) {
    return UsageError("a change needs a selection: --level=NAME (repeatable) or --all-levels; 'tallyman levels' "
                      "lists the names");
  }
  if (!options.yes && !options.dry_run && !CanAsk()) {
    return UsageError("there is no terminal to ask for confirmation on: add --yes to apply the change, or "
                      "--dry-run to preview it");
  }
  const OutputFormat format = FormatNamed(options.format);
  // Data goes to standard output: every line in csv and json, and in text a
  // dry run's list; the count line goes with the data in text, else to
  // standard error.
  auto say_count = [&](const std::string& line) {
    if (format == OutputFormat::Text) {
      std::fputs((line + "\n").c_str(), stdout);
    } else {
      Say(line);
    }
  };
  CliSession session;
  return RunGuarded(session, [&] {
    LoadBbs(session);
    PassRequest request;
    request.levels = ResolveSelection(session, options.selection);
    request.kind = options.kind;
    request.field = options.field == "netmail" ? BalanceField::Netmail : BalanceField::Account;
    request.amount = options.amount;
    DataOutput out;
    session.ErrorContext = "ERROR writing " + out.name();

    if (options.dry_run) {
      request.mode = PassMode::DryRun;
      ChangeObserver observer(session, format, &out);
      RunBalancePass(session, request, observer);
      CloseUserFile(session);
      session.progress.Erase();
      if (!out.Finish()) throw RunTimeError(RunTimeErrorForErrno(errno));
      say_count(CountText(observer.count(), "would be"));
      return;
    }
    if (!options.yes) {
      request.mode = PassMode::DryRun;
      ChangeObserver counter(session, format, nullptr);
      RunBalancePass(session, request, counter);
      CloseUserFile(session);
      session.progress.Erase();
      if (counter.count() > 0) {
        Answer answer = AskToProceed(CountText(counter.count(), "will be") + " OK to proceed [Y/n]: ");
        if (answer == Answer::Interrupted) CheckInterrupt(session);
        if (answer == Answer::Refuse) {
          Say("No changes made.");
          return;
        }
      }
    }
    request.mode = PassMode::Change;
    request.journal = options.journal.empty() ? kJournalFileName : options.journal;
    ChangeObserver observer(session, format, format == OutputFormat::Text ? nullptr : &out);
    RunBalancePass(session, request, observer);
    CloseUserFile(session);
    session.progress.Erase();
    if (!out.Finish()) throw RunTimeError(RunTimeErrorForErrno(errno));
    say_count(CountText(session.UpdatedCount, session.UpdatedCount == 1 ? "was" : "were"));
  });
}

}  // namespace tallyman
