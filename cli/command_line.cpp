// Assembling the commands on CLI11, the full help, the version, and the
// dispatch to the command that was named.
#include "cli/command_line.h"

#include <algorithm>
#include <cstdio>

#include "cli/commands.h"
#include "core/operations.h"
#include "platform/interrupts.h"
#include "sys/error_trap.h"

#ifndef TALLYMAN_VERSION
#error "TALLYMAN_VERSION comes from the build"
#endif

namespace tallyman {
namespace {

const char* const kSynopsis[] = {
    "tallyman                                   the full-screen program",
    "tallyman levels   [--format=text|csv|json]",
    "tallyman report   SELECTION [--format=text|csv|json] [--output=FILE]",
    "tallyman remove   account|netmail         SELECTION [CHANGE OPTIONS]",
    "tallyman set      account|netmail AMOUNT  SELECTION [CHANGE OPTIONS]",
    "tallyman increase account|netmail AMOUNT  SELECTION [CHANGE OPTIONS]",
    "tallyman decrease account|netmail AMOUNT  SELECTION [CHANGE OPTIONS]",
    "tallyman undo     [JOURNAL] [--run=N]     [--dry-run] [--yes] [--refuse-if-open] [--format=text|csv|json]",
    "tallyman history  [JOURNAL]               [--format=text|csv|json]",
    "tallyman --help | --version",
};

const char kExample[] =
    "Example, a nightly event that gives every MEMBER a dollar and keeps a log:\n"
    "  cd /srv/dosbox/c/WC && TALLYMAN_DRIVE_C=/srv/dosbox/c \\\n"
    "    tallyman increase account 1.00 --level=MEMBER --yes >> /var/log/tallyman.log 2>&1\n"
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
    for (const CLI::Option* option : app->get_options()) has_selection |= option->check_lname("all-levels");
    if (!has_selection) return usage;
    const std::string label = "Usage: " + name;
    if (usage.rfind(label, 0) == 0) usage.insert(label.size(), " SELECTION");
    return usage + "SELECTION: -l NAME / --level=NAME (repeatable) or -a / --all-levels\n";
  }
};

struct Commands {
  CLI::App app{"TALLYMAN: balances of Wildcat BBS users, in one pass over the user file", "tallyman"};
  LevelsOptions levels;
  ReportOptions report;
  ChangeOptions change;
  UndoOptions undo;
  HistoryOptions history;
  CLI::App* undo_command = nullptr;
  CLI::App* history_command = nullptr;
  CLI::App* levels_command = nullptr;
  CLI::App* report_command = nullptr;

  Commands() {
    // Set before the commands are added, which take it over.
    app.formatter(std::make_shared<UsageFormatter>());
    app.set_version_flag("--version", std::string("tallyman ") + TALLYMAN_VERSION);
    app.require_subcommand(1);
    levels_command = AddLevelsCommand(app, levels);
    report_command = AddReportCommand(app, report);
    // The four changes share one set of options; the one named fills them.
    for (const OperationInfo& operation : AllOperations()) AddChangeCommand(app, operation, change);
    undo_command = AddUndoCommand(app, undo);
    history_command = AddHistoryCommand(app, history);
  }
};

std::string OptionLine(const CLI::Option* option) {
  std::string names = option->get_name(false, true);
  if (option->get_items_expected_max() != 0) {
    // The type without the list of choices a check adds after a colon.
    std::string type = option->get_type_name();
    type = type.substr(0, type.find(':'));
    names += "=" + (type.empty() ? std::string("VALUE") : type);
  }
  std::string line = "    " + names;
  if (line.size() < 30) line.resize(30, ' ');
  return line + "  " + option->get_description() + "\n";
}

std::string HelpOf(const CLI::App& app) {
  std::string text = "Usage:\n";
  for (const char* line : kSynopsis) text += std::string("  ") + line + "\n";
  text +=
      "\nSELECTION: -l NAME / --level=NAME (repeatable) or -a / --all-levels.\n"
      "AMOUNT: dollars and cents, from 0.01 to 99,999.99 (5, 5.00, 0.05, 1,234.56, $12).\n"
      "CHANGE OPTIONS: --dry-run, --yes, --format, --journal.\n"
      "JOURNAL: an undo journal; TALLYMAN.UND by default, with the ten before it as TALLYMAN.UND.1 to .10.\n"
      "\nCommands and their options:\n";
  for (const CLI::App* command : app.get_subcommands({})) {
    text += "  " + command->get_name() + "  " + command->get_description() + "\n";
    for (const CLI::Option* option : command->get_options()) {
      if (option->get_name() == "--help" || option->get_positional() || option->get_group().empty()) continue;
      text += OptionLine(option);
    }
  }
  text += "  --help                      this text; 'tallyman COMMAND --help' for one command\n";
  text += "  --version                   the program name and version\n\n";
  text += kExample;
  text += "\nExit status: 0 done (also a dry run or a refused confirmation), 1 an error, 2 a usage error,\n"
          "3 an undo that left some records alone; after a signal, that signal.\n";
  return text;
}

const char* const kCommandNames = "levels, report, remove, set, increase, decrease, undo or history";

}  // namespace

RunEnded RunCommandLine(int argc, char** argv) {
  Commands commands;
  CLI::App& app = commands.app;
  const std::string first = argc > 1 ? argv[1] : "";
  const std::vector<CLI::App*> all = app.get_subcommands({});
  bool known = std::any_of(all.begin(), all.end(), [&](const CLI::App* command) { return command->get_name() == first; });
  if (!first.empty() && first[0] != '-' && !known) {
    return UsageError("'" + first + "' is not a command; the commands are " + kCommandNames +
                      " (see 'tallyman --help')");
  }
  if (first.size() > 1 && first[0] == '-' && first != "-h" && first != "--help" && first != "--version") {
    return UsageError("'" + first + "' is not an option of tallyman itself; name a command first: " + kCommandNames +
                      " (see 'tallyman --help')");
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::vector<CLI::App*> chosen = app.get_subcommands();
    // The app's own help hands over to the command named, with "tallyman" before it.
    std::fputs(chosen.empty() ? HelpOf(app).c_str() : app.help().c_str(), stdout);
    return {kExitNormal, 0};
  } catch (const CLI::CallForVersion&) {
    std::printf("tallyman %s\n", TALLYMAN_VERSION);
    return {kExitNormal, 0};
  } catch (const CLI::RequiredError& error) {
    if (app.get_subcommands().empty()) {
      return UsageError(std::string("a command is needed: ") + kCommandNames + " (see 'tallyman --help')");
    }
    std::string what = error.what();
    if (what.rfind("amount", 0) == 0) what += ": dollars and cents from 0.01 to 99,999.99, such as 5 or 1,234.56";
    return UsageError(what + " (see 'tallyman " + app.get_subcommands().front()->get_name() + " --help')");
  } catch (const CLI::ParseError& error) {
    std::vector<CLI::App*> chosen = app.get_subcommands();
    std::string help = chosen.empty() ? "tallyman --help" : "tallyman " + chosen.front()->get_name() + " --help";
    return UsageError(std::string(error.what()) + " (see '" + help + "')");
  }

  InstallInterruptHandlers();
  CLI::App* chosen = app.get_subcommands().front();
  if (chosen == commands.levels_command) return RunLevelsCommand(commands.levels);
  if (chosen == commands.report_command) return RunReportCommand(commands.report);
  if (chosen == commands.undo_command) return RunUndoCommand(commands.undo);
  if (chosen == commands.history_command) return RunHistoryCommand(commands.history);
  return RunChangeCommand(commands.change);
}

}  // namespace tallyman
