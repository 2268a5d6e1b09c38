// Assembling the commands on CLI11, the full help, the version, and the
// dispatch to the command that was named.
#include "cli/command_line.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "core/operations.h"
#include "platform/host.h"
#include "platform/interrupts.h"
#include "sys/error_trap.h"

#ifndef TALLYMAN_VERSION
#error "TALLYMAN_VERSION comes from the build"
#endif

namespace tallyman {
namespace {

// Builds the CLI11 parser and a table with one row for each command, then uses that table for the
// help's synopsis, the list of names in usage errors and the dispatch. RunCommandLine first checks
// the raw words for mistakes it can explain better than the parser, then parses, which fills the
// option structs, and only then calls the worker of the chosen row. Help, the version and usage
// errors return before a worker starts. The workers read the same structs the parser filled, so
// all of them live together in one Commands object that cannot be copied.
constexpr char kScreensSynopsis[] = "tallyman                                   the full-screen program";
constexpr char kHelpSynopsis[] = "tallyman --help | --version";
constexpr char kWindowsHelp[] = "/?";
// The width a command's name is padded to in the synopsis.
constexpr std::size_t kSynopsisNameWidth = 9;

// The nightly event as each host's shell writes it.
const char kNightlyPosix[] =
    "Example, a nightly event that gives every MEMBER a dollar, keeps a log and writes the balances as a page:\n"
    "  cd /srv/dosbox/c/WC && TALLYMAN_DRIVE_C=/srv/dosbox/c \\\n"
    "    tallyman increase account 1.00 --level=MEMBER --yes --when-closed >> /var/log/tallyman.log 2>&1\n"
    "  cd /srv/dosbox/c/WC && TALLYMAN_DRIVE_C=/srv/dosbox/c \\\n"
    "    tallyman report -a --format=html --output=/srv/www/balances.html\n";
const char kNightlyWindows[] =
    "Example, a nightly event (a .BAT file) that gives every MEMBER a dollar, keeps a log and writes\n"
    "the balances as a page:\n"
    "  set TALLYMAN_DRIVE_C=D:\\dosbox\\c\n"
    "  cd /d D:\\dosbox\\c\\WC\n"
    "  tallyman increase account 1.00 --level=MEMBER --yes --when-closed >> D:\\dosbox\\tallyman.log 2>&1\n"
    "  tallyman report -a --format=html --output=D:\\dosbox\\balances.html\n";
const char kExample[] =
    "Preview it first with --dry-run, or see what it would do as csv:\n"
    "  tallyman increase account 1.00 -l MEMBER --dry-run --format=csv\n"
    "Preview, apply, undo:\n"
    "  tallyman set netmail 5 -l GUEST -n && tallyman set netmail 5 -l GUEST -y && tallyman undo -y\n";

// A command's usage line shows its selection as required: "Usage: tallyman
// report SELECTION [OPTIONS]", with what SELECTION is on the next line.
class UsageFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, name);
    bool has_selection = false;
    // A selection is recognised by its long option name, so a command with --all-levels gets the
    // extra text without being listed here. Renaming that option would silently drop it.
    for (const CLI::Option* option : app->get_options()) has_selection |= option->check_lname("all-levels");
    if (!has_selection) return usage;
    const std::string label = "Usage: " + name;
    const bool optional = std::find(optional_.begin(), optional_.end(), app) != optional_.end();
    // The word goes in directly after the command's name, and only if the base formatter's text
    // starts with the expected label. Otherwise the usage line stays as it was and just the
    // explanation is added.
    if (usage.rfind(label, 0) == 0) usage.insert(label.size(), optional ? " [SELECTION]" : " SELECTION");
    return usage + "SELECTION: -l NAME / --level=NAME (repeatable) or -a / --all-levels\n";
  }
  // A command whose selection may be left out.
  void SelectionIsOptional(const CLI::App* command) { optional_.push_back(command); }

 private:
  // Compared by address only; the commands themselves belong to the parser.
  std::vector<const CLI::App*> optional_;
};

// The commands in the order the help lists them: each as declared on the
// parser, what its synopsis line gives after its name, and its worker on the
// options the parser filled.
struct CommandRow {
  // Not owned: the parser keeps its subcommands, and RunCommandLine finds the row by comparing
  // this pointer with the one the parse chose.
  CLI::App* command;
  std::string arguments;
  std::function<RunEnded()> run;
};

struct Commands {
  CLI::App app{"TALLYMAN: balances of Wildcat BBS users, in one pass over the user file", "tallyman"};
  LevelsOptions levels;
  ReportOptions report;
  TotalsOptions totals;
  ChangeOptions change;
  // Undo and finish are both run by RunUndoCommand, so whatever tells the two apart has to travel
  // in these separate option objects.
  UndoOptions undo;
  UndoOptions finish;
  HistoryOptions history;
  std::vector<CommandRow> rows;
  std::shared_ptr<UsageFormatter> formatter = std::make_shared<UsageFormatter>();

  Commands(const Commands&) = delete;  // the rows' workers hold `this`
  Commands& operator=(const Commands&) = delete;
  Commands() {
    // Set before the commands are added, which take it over.
    app.formatter(formatter);
    app.set_version_flag("--version", std::string("tallyman ") + TALLYMAN_VERSION);
    // Exactly one command is required. Without one the parse throws RequiredError, which
    // RunCommandLine turns into the list of commands.
    app.require_subcommand(1);
    rows.push_back({AddLevelsCommand(app, levels), FormatSynopsis(DataFormats()), [this] { return RunLevelsCommand(levels); }});
    rows.push_back({AddReportCommand(app, report), "SELECTION " + FormatSynopsis(ReportFormats()) +
                        " [--output=FILE] [--encoding=cp437|utf-8] [--no-users | --all-users] [--no-names]",
                    [this] { return RunReportCommand(report); }});
    CLI::App* totals_command = AddTotalsCommand(app, totals);
    // Recorded on the formatter the app already holds, so it takes effect when the help is made
    // later.
    formatter->SelectionIsOptional(totals_command);
    rows.push_back({totals_command, "[SELECTION] " + FormatSynopsis(DataFormats()) + " [--output=FILE]",
                    [this] { return RunTotalsCommand(totals); }});
    // The four changes share one set of options; the one named fills them.
    for (const OperationInfo& operation : AllOperations()) {
      // An operation without an amount gets seven blanks, the length of "AMOUNT ", so that
      // SELECTION stays in one column of the synopsis.
      rows.push_back({AddChangeCommand(app, operation, change),
                      std::string("account|netmail ") + (operation.takes_amount ? "AMOUNT " : "       ") +
                          " SELECTION [CHANGE OPTIONS]",
                      [this] { return RunChangeCommand(change); }});
    }
    rows.push_back({AddUndoCommand(app, undo),
                    "[JOURNAL] [--run=N [--with-newer]] [--dry-run] [--yes] [--refuse-if-open] " + FormatSynopsis(DataFormats()),
                    [this] { return RunUndoCommand(undo); }});
    rows.push_back({AddFinishCommand(app, finish),
                    "[JOURNAL] [--run=N]     [--dry-run] [--yes] [--refuse-if-open] " + FormatSynopsis(DataFormats()),
                    [this] { return RunUndoCommand(finish); }});
    rows.push_back({AddHistoryCommand(app, history), "[JOURNAL]               " + FormatSynopsis(DataFormats()),
                    [this] { return RunHistoryCommand(history); }});
  }

  // "levels, report, ..., undo or history".
  std::string Names() const {
    std::string names;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The first name gets no separator and the last gets " or ", so three rows give "a, b or c".
      // Testing for the first row before the last keeps a single name bare.
      names += (i == 0 ? "" : i + 1 == rows.size() ? " or " : ", ") + rows[i].command->get_name();
    }
    return names;
  }

  // The help's synopsis, a line for each way to run the program.
  std::string Synopsis() const {
    std::string text = std::string("  ") + kScreensSynopsis + "\n";
    for (const CommandRow& row : rows) {
      std::string name = row.command->get_name();
      // A short name is padded to nine characters; "undo" gets five blanks. The size + 1 keeps at
      // least one blank after a name of nine letters or more, which resize would otherwise cut or
      // leave touching its arguments.
      name.resize(std::max(name.size() + 1, kSynopsisNameWidth), ' ');
      text += "  tallyman " + name + row.arguments + "\n";
    }
    return text + "  " + kHelpSynopsis + "\n";
  }
};

std::string OptionLine(const CLI::Option* option) {
  // The arguments ask for all the option's names without a positional one, joined by commas, such
  // as "-l,--level".
  std::string names = option->get_name(false, true);
  // A flag expects no items and is shown without "=VALUE".
  if (option->get_items_expected_max() != 0) {
    // The type without the list of choices a check adds after a colon.
    std::string type = option->get_type_name();
    // A type without a colon stays whole, because find then gives npos and substr takes
    // everything.
    type = type.substr(0, type.find(':'));
    names += "=" + (type.empty() ? std::string("VALUE") : type);
  }
  std::string line = "    " + names;
  // "    -l,--level=NAME" has 19 characters and is filled up to 30. A longer line is not cut; its
  // description follows after the two blanks and starts further right.
  if (line.size() < 30) line.resize(30, ' ');
  return line + "  " + option->get_description() + "\n";
}

std::string HelpOf(const Commands& commands) {
  const CLI::App& app = commands.app;
  std::string text = "Usage:\n" + commands.Synopsis();
  text +=
      "\nSELECTION: -l NAME / --level=NAME (repeatable) or -a / --all-levels.\n"
      "AMOUNT: dollars and cents, from 0.01 to 99,999.99 (5, 5.00, 0.05, 1,234.56, $12).\n"
      "CHANGE OPTIONS: --dry-run, --yes, --verbose, --format, --journal.\n"
      "JOURNAL: an undo journal; by default TALLYMAN.UND beside the user file, with the thirty before it as "
      "TALLYMAN.UND.1 to .30.\n"
      "\nCommands and their options:\n";
  // The empty filter gives all declared commands. Calling get_subcommands without an argument
  // gives only those found by a parse, as RunCommandLine does further down.
  for (const CLI::App* command : app.get_subcommands({})) {
    text += "  " + command->get_name() + "  " + command->get_description() + "\n";
    for (const CLI::Option* option : command->get_options()) {
      // Help has a line of its own at the end, positionals already stand in the synopsis, and an
      // empty group is how CLI11 marks an option as hidden.
      if (option->get_name() == "--help" || option->get_positional() || option->get_group().empty()) continue;
      text += OptionLine(option);
    }
  }
  text += "  --help                      this text; 'tallyman COMMAND --help' for one command\n";
  text += "  --version                   the program name and version\n\n";
  text += TheEnvironment().Family() == HostFamily::Windows ? kNightlyWindows : kNightlyPosix;
  text += kExample;
  text += "\nExit status: 0 done (also a dry run or a refused confirmation), 1 an error, 2 a usage error,\n"
          "3 an undo that left some records alone; after a signal, that signal.\n";
  return text;
}

}  // namespace

RunEnded RunCommandLine(int argc, char** given) {
  // "/?" asks for help on Windows, as every Windows program takes it.
  std::vector<std::string> words(given, given + argc);
  if (TheEnvironment().Family() == HostFamily::Windows) {
    // min(argc, 1) leaves the program's name alone and keeps the range valid when there are no
    // words at all. Only a word that is exactly "/?" is replaced.
    std::replace(words.begin() + std::min(argc, 1), words.end(), std::string(kWindowsHelp), std::string("--help"));
  }
  std::vector<char*> pointers;
  // Taken after the replacement, since changing a string may move its characters. `words` must
  // stay unchanged as long as argv is in use.
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  char** argv = pointers.data();
  Commands commands;
  CLI::App& app = commands.app;
  const std::string first = argc > 1 ? argv[1] : "";
  const std::vector<CLI::App*> all = app.get_subcommands({});
  bool known = std::any_of(all.begin(), all.end(), [&](const CLI::App* command) { return command->get_name() == first; });
  // An empty first word passes this check and is left to the parser, as are words beginning with a
  // dash, which the next check handles.
  if (!first.empty() && first[0] != '-' && !known) {
    return UsageError("'" + first + "' is not a command; the commands are " + commands.Names() +
                      " (see 'tallyman --help')");
  }
  // "tallyman --yes undo" ends here, because the options belong to the commands and must follow
  // one. A lone "-" is left to the parser.
  if (first.size() > 1 && first[0] == '-' && first != "-h" && first != "--help" && first != "--version") {
    return UsageError("'" + first + "' is not an option of tallyman itself; name a command first: " + commands.Names() +
                      " (see 'tallyman --help')");
  }
  // --when-closed takes its seconds after "=": a number after it alone is
  // no operand of the command.
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string next = argv[i + 1];
    // "--when-closed 30" is two words and is refused with the right spelling, "--when-closed=30",
    // which is one word and passes. The test for empty is needed because all_of is true for an
    // empty word.
    if (std::string(argv[i]) == "--when-closed" && !next.empty() &&
        std::all_of(next.begin(), next.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return UsageError("--when-closed takes its seconds after '=': --when-closed=" + next + " (1 to 86400 seconds)");
    }
  }
  // CLI11 reports help and version by exceptions too. They derive from ParseError, as
  // RequiredError does, so that general handler has to come last or it would take them as usage
  // errors.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::vector<CLI::App*> chosen = app.get_subcommands();
    // The app's own help hands over to the command named, with "tallyman" before it.
    std::fputs(chosen.empty() ? HelpOf(commands).c_str() : app.help().c_str(), stdout);
    return {kExitNormal, 0};
  } catch (const CLI::CallForVersion&) {
    std::printf("tallyman %s\n", TALLYMAN_VERSION);
    return {kExitNormal, 0};
  } catch (const CLI::RequiredError& error) {
    // With no command parsed, the missing item is the command itself. Otherwise it is something
    // the chosen command requires, and the message points to that command's help.
    if (app.get_subcommands().empty()) {
      return UsageError("a command is needed: " + commands.Names() + " (see 'tallyman --help')");
    }
    std::string what = error.what();
    if (what.rfind("amount", 0) == 0) what += ": dollars and cents from 0.01 to 99,999.99, such as 5 or 1,234.56";
    return UsageError(what + " (see 'tallyman " + app.get_subcommands().front()->get_name() + " --help')");
  } catch (const CLI::ParseError& error) {
    std::vector<CLI::App*> chosen = app.get_subcommands();
    std::string help = chosen.empty() ? "tallyman --help" : "tallyman " + chosen.front()->get_name() + " --help";
    return UsageError(std::string(error.what()) + " (see '" + help + "')");
  }

  // Installed only once a command is certain to be run.
  InstallInterruptHandlers();
  // front() has an element here, because a parse without a command has thrown already.
  const CLI::App* chosen = app.get_subcommands().front();
  for (const CommandRow& row : commands.rows) {
    if (row.command == chosen) return row.run();
  }
  return UsageError("a command is needed: " + commands.Names() + " (see 'tallyman --help')");
}

}  // namespace tallyman
