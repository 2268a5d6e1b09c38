// tallyman levels [--format=text|csv|json]
// Each level name once, in tag-screen order, with its number of in-use users.
#include <nlohmann/json.hpp>

#include "bbs/user_file.h"
#include "cli/commands.h"
#include "core/level_count.h"
#include "platform/cp437.h"
#include "sys/error_trap.h"
#include "sys/text_file.h"
#include "sys/text_format.h"

namespace tallyman {

CLI::App* AddLevelsCommand(CLI::App& app, LevelsOptions& options) {
  CLI::App* command = app.add_subcommand("levels", "list each level name and how many in-use users it has");
  AddFormatOption(*command, options.format);
  return command;
}

RunEnded RunLevelsCommand(const LevelsOptions& options) {
  CliSession session;
  OutputFormat format = FormatNamed(options.format);
  return RunGuarded(session, [&] {
    LoadBbs(session);
    std::vector<LevelCount> counts = CountLevelUsers(session);
    CloseUserFile(session);
    DataOutput out;
    if (format == OutputFormat::Csv) out.Write(CsvLine({"name", "users"}));
    for (const LevelCount& level : counts) {
      std::string name = Cp437ToUtf8(level.name);
      switch (format) {
        case OutputFormat::Text:
          out.Write(Cp437ToUtf8(PadOrCut(level.name, 10)) + "  " + std::to_string(level.users) + "\n");
          break;
        case OutputFormat::Csv: out.Write(CsvLine({name, std::to_string(level.users)})); break;
        case OutputFormat::Json: out.Write(nlohmann::ordered_json{{"name", name}, {"users", level.users}}.dump() + "\n"); break;
      }
    }
    FinishOutput(session, out);
  });
}

}  // namespace tallyman
