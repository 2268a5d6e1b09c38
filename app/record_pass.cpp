// The screens' side of the record pass.
#include "app/record_pass.h"

#include "core/balance_pass.h"
#include "core/balance_report.h"
#include "core/balance_rules.h"
#include "core/journal_history.h"
#include "core/level_count.h"
#include "platform/host.h"
#include "platform/path_map.h"
#include "sys/error_trap.h"
#include "ui/keyboard.h"
#include "ui/progress_fields.h"
#include "ui/screen.h"

namespace tallyman {
namespace {

// Paints the progress fields and the waiting line; for a report, writes
// each matching user to TALLYMAN.RPT.
class ScreenPassObserver : public PassObserver {
 public:
  ScreenPassObserver(ProgramContext& ctx, bool report_run) : ctx_(ctx), report_run_(report_run) {}

  void PassBegins(BbsSession&, int64_t) override {
    if (report_run_) report_.Open(kReportFileName, ctx_.session.Config.BbsName, TheClock().LocalNow());
  }
  // The fields show a record read now and then (the screen is drawn at most
  // about 30 times a second); every record changed, waited for or failing
  // is shown as it comes.
  bool WantsRecordRead() override { return ++reads_ % 16 == 0; }
  void RecordRead(int32_t record, const std::string& name, const std::string& level) override {
    KeepRecordInHand(ctx_, record, name, level);
    PaintRecordInHand(ctx_);
    ctx_.out.console->Present(false);
  }
  void RecordMatched(const MatchedUser& user) override {
    report_.Write(user.name, user.level, user.account, user.netmail);
  }
  // Painted when the screen is next drawn: at a wait, on an error road, or
  // with the next record read that is shown.
  void RecordInHand(int32_t record, const std::string& name, const std::string& level) override {
    KeepRecordInHand(ctx_, record, name, level);
  }
  // The waiting line is drawn at once; it goes when the wait ends.
  void WaitBegins(int32_t record) override {
    PaintRecordInHand(ctx_);
    ShowMessageOnRow(ctx_.out, 20, "Waiting for record " + std::to_string(record) + ", locked by another program");
    ctx_.out.console->Present(true);
  }
  void WaitEnds(int32_t, bool) override { ClearStatusArea(ctx_.out, 20, 20); }
  // Another run holds the journal history: the pass has locked nothing yet.
  void HistoryWaitBegins(const std::string&) override {
    ShowMessageOnRow(ctx_.out, 20, "Waiting for another TALLYMAN run to finish");
    ctx_.out.console->Present(true);
    history_wait_shown_ = true;
  }
  void HistoryWaitEnds() override {
    if (history_wait_shown_) ClearStatusArea(ctx_.out, 20, 20);
    history_wait_shown_ = false;
  }

  // A report that cannot be written stops the pass as a run-time error.
  std::optional<Outcome> OutputEnded() override {
    if (!report_.Ended().done()) return report_.Ended();
    return std::nullopt;
  }
  // The report's last lines, and how it ended.
  Outcome CloseReportFile() { return report_.Close(); }

 private:
  ProgramContext& ctx_;
  bool report_run_;
  bool history_wait_shown_ = false;
  uint32_t reads_ = 0;
  ReportWriter report_;
};

}  // namespace

Outcome RunRecordPass(ProgramContext& ctx) {
  const bool report_run = ctx.Operation.report;
  ClearStatusArea(ctx.out, rows::kStatusTop, rows::kStatusBottom);
  PassRequest request;
  request.use = report_run ? PlanUse::Report : PlanUse::Store;
  request.kind = ctx.Operation.kind;
  request.field = ctx.Operation.field;
  request.amount = ctx.Operation.TakesAmount() ? ctx.Amount : 0;
  if (!report_run) {
    // The history lives beside the user file, whatever the current folder.
    request.journal = HistoryBesideUserFile(MapDosPath(ctx.session.User.path).path);
    request.journal_beside_user_file = true;
  }
  request.waits = ctx.Waits;
  request.levels = TaggedLevelNames(ctx.session.Levels);

  GotoRowColumn(ctx.out, rows::kHeading, 1);
  SetColours(ctx.out, palette::kText);
  ShowMessage(ctx.out, "Operating on User Records");
  SetColours(ctx.out, palette::kDone);
  GotoRowColumn(ctx.out, 12, 24);
  WriteText(ctx.out, " Record Number: ");
  GotoRowColumn(ctx.out, 14, 24);
  WriteText(ctx.out, "   User's Name: ");
  GotoRowColumn(ctx.out, 16, 24);
  WriteText(ctx.out, "Security Level: ");
  SetColours(ctx.out, palette::kText);

  ScreenPassObserver observer(ctx, report_run);
  Outcome outcome = RunBalancePass(ctx.run, ctx.session, request, observer);
  if (!outcome.done()) return outcome;
  if (Outcome closed = observer.CloseReportFile(); !closed.done()) return closed;
  ForgetRecordInHand(ctx);

  ClearStatusArea(ctx.out, 12, 23);
  GotoRowColumn(ctx.out, rows::kHeading, 1);
  SetColours(ctx.out, palette::kDone);
  ShowMessage(ctx.out, "Operating on User Records");
  GotoRowColumn(ctx.out, rows::kOutcome, 1);
  SetColours(ctx.out, palette::kText);
  // The screens count every record of the selection, as the DOS program
  // did, whether or not its balance had to change.
  ShowMessage(ctx.out, report_run ? "Operation is complete, please read TALLYMAN.RPT."
                              : "Operation is complete - " + RecordsUpdatedText(outcome.updated + outcome.already));
  // A Ctrl+C or signal in this last wait stays pending for the main sequence.
  Keys(*ctx.out.console).WaitSecondsOrKey(1);
  return outcome;
}

}  // namespace tallyman
