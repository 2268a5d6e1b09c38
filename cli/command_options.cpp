// The checks and options several commands share.
#include "cli/command_options.h"

#include <algorithm>

#include "platform/host.h"

namespace tallyman {

// Declares the options that commands have in common and tests the combinations that the parser is
// not asked to judge. The Add functions bind the caller's variables by reference, so those must
// outlive the parse. The later checks run on the parsed values and return nothing when all is
// well; otherwise UsageError has already written the message and the caller only has to return the
// result. Here, allow_extra_args(false) makes each -l take one value, since a vector option would
// otherwise also swallow the words after it, such as an operand of the command.
void AddSelectionOptions(CLI::App& command, Selection& selection) {
  command.add_option("-l,--level", selection.levels, "a level, as 'tallyman levels' names it (repeatable)")
      ->allow_extra_args(false)
      ->check(NotAnOption(command))
      ->type_name("NAME");
  command.add_flag("-a,--all-levels", selection.all_levels, "every level");
}

// One loop builds the names the check accepts, the type shown as "a|b", and the description, as in
// "x, y or z". The option's callback dereferences FormatOfName without a test, which holds because
// the check runs first and refuses names outside the list. `format` keeps its earlier value when
// the option is not given.
void AddFormatOption(CLI::App& command, OutputFormat& format, const std::vector<OutputFormat>& formats) {
  std::vector<std::string> names;
  std::string what, list;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    names.push_back(FormatName(formats[i]));
    list += (i == 0 ? "" : "|") + names.back();
    for (const FormatInfo& info : AllFormats()) {
      if (info.format != formats[i]) continue;
      what += std::string(i == 0 ? "" : i + 1 == formats.size() ? " or " : ", ") + info.what;
    }
  }
  // The check lets only the names of `formats` through, and lists them when it refuses one.
  command
      .add_option_function<std::string>(
          "--format", [&format](const std::string& name) { format = *FormatOfName(name); },
          "what standard output gets: " + what)
      ->check(CLI::IsMember(names))
      ->type_name(list);
}

void AddOutputOption(CLI::App& command, std::string& output, const std::string& what) {
  // The "-" for standard output passes the check, as a short option has a letter after its dash.
  command.add_option("-o,--output", output, "write " + what + " to FILE instead ('-': standard output)")
      ->check(NotAnOption(command))
      ->type_name("FILE");
}

CLI::Validator NotAnOption(CLI::App& command) {
  // The command is held by reference and its options are read when a value is checked, so options
  // declared later count too. An empty result means the value is accepted.
  return CLI::Validator(
      [&command](std::string& value) -> std::string {
        for (const CLI::Option* option : command.get_options()) {
          for (const std::string& name : option->get_lnames()) {
            // With "-l --yes" the value is refused if the command has --yes, and "--yes=1" is
            // caught by the prefix. Other text that starts with a dash is let through.
            if (value == "--" + name || value.rfind("--" + name + "=", 0) == 0) return "'" + value + "' is an option, not a value";
          }
          for (const std::string& name : option->get_snames()) {
            if (value == "-" + name) return "'" + value + "' is an option, not a value";
          }
        }
        return {};
      },
      "");
}

RunEnded UsageError(const std::string& message) {
  // Written directly to the console's error output, as there is no session yet to carry it.
  TheConsole().WriteError("tallyman: " + message + "\n");
  return {kExitUsage, 0};
}

std::optional<RunEnded> BothSelections(const Selection& selection) {
  if (selection.levels.empty() || !selection.all_levels) return std::nullopt;
  return UsageError("--level and --all-levels do not go together: name the levels, or take them all");
}

std::optional<RunEnded> NoSelection(const Selection& selection, const std::string& needs) {
  if (!selection.levels.empty() || selection.all_levels) return std::nullopt;
  return UsageError(needs + ": --level=NAME (repeatable) or --all-levels; 'tallyman levels' lists the names");
}

std::optional<RunEnded> DryRunWithYes(bool dry_run, bool yes, const std::string& what) {
  if (!dry_run || !yes) return std::nullopt;
  return UsageError("--dry-run and --yes do not go together: --dry-run writes nothing, --yes applies " + what);
}

std::optional<RunEnded> WhenClosedSeconds(const std::string& text, bool refuse_if_open, int& seconds) {
  // Zero means that no wait was asked for. It also stays zero on each refusal, since the value is
  // stored only after the range test.
  seconds = 0;
  if (text.empty()) return std::nullopt;
  if (refuse_if_open) {
    return UsageError("--when-closed and --refuse-if-open do not go together: --when-closed waits until the user file "
                      "is closed, --refuse-if-open refuses the run while it is open");
  }
  // At most five digits keeps stoi far from overflow, the largest being 99999, and still admits
  // 86400. Longer text such as "000600", or text with a sign, becomes 0 and fails the range test
  // below.
  const bool digits = text.size() <= 5 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  const int value = digits ? std::stoi(text) : 0;
  if (value < 1 || value > kLongestCloseWaitS) {
    return UsageError("--when-closed=" + text + " is not a wait: give the seconds after '=', 1 to 86400 seconds "
                      "(--when-closed alone waits 600)");
  }
  seconds = value;
  return std::nullopt;
}

std::optional<RunEnded> NoTerminalToAsk(bool dry_run, bool yes, const std::string& to_apply) {
  // A terminal matters only when a question would be asked, so --yes and --dry-run both pass
  // without one.
  if (yes || dry_run || CanAsk()) return std::nullopt;
  return UsageError("there is no terminal to ask for confirmation on: add --yes " + to_apply +
                    ", or --dry-run to preview it");
}

}  // namespace tallyman
