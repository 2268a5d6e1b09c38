// The checks and options several commands share.
#include "cli/command_options.h"

#include "platform/host.h"

namespace tallyman {

OutputFormat FormatNamed(const std::string& name) {
  if (name == "csv") return OutputFormat::Csv;
  if (name == "json") return OutputFormat::Json;
  return OutputFormat::Text;
}

void AddSelectionOptions(CLI::App& command, Selection& selection) {
  command.add_option("-l,--level", selection.levels, "a level, as 'tallyman levels' names it (repeatable)")
      ->allow_extra_args(false)
      ->check(NotAnOption(command))
      ->type_name("NAME");
  command.add_flag("-a,--all-levels", selection.all_levels, "every level");
}

void AddFormatOption(CLI::App& command, std::string& format) {
  command.add_option("--format", format, "what standard output gets: text, csv or json")
      ->check(CLI::IsMember({"text", "csv", "json"}))
      ->type_name("text|csv|json");
}

CLI::Validator NotAnOption(CLI::App& command) {
  return CLI::Validator(
      [&command](std::string& value) -> std::string {
        for (const CLI::Option* option : command.get_options()) {
          for (const std::string& name : option->get_lnames()) {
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
  TheHost().WriteError("tallyman: " + message + "\n");
  return {kExitUsage, 0};
}

}  // namespace tallyman
