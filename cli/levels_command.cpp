// tallyman levels [--format=text|csv|json]
// Each level name once, in tag-screen order, with its number of in-use users;
// then each level the records hold that no security level names, as not
// selectable.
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
  OutputFormat format = options.format;
  return RunOnBbs([&](CliSession& session) {
    std::vector<LevelCount> counts;
    GoOnOrEnd(session, EndOf(CountLevelUsers(session.run, session.bbs, counts)));
    GoOnOrEnd(session, EndOf(CloseUserFile(session.run.Files, session.bbs.User)));
    DataOutput out;
    if (format == OutputFormat::Csv) out.Write(CsvLine({"name", "users", "selectable"}));
    for (const LevelCount& level : counts) {
      std::string name = Cp437ToUtf8(level.name);
      const char* selectable = level.selectable ? "true" : "false";
      switch (format) {
        case OutputFormat::Text:
          // A level no selection reaches is quoted, so that its blanks show.
          out.Write((level.selectable ? Cp437ToUtf8(PadOrCut(level.name, 10))
                                      : Cp437ToUtf8(PadOrCut("'" + level.name + "'", 10))) +
                    "  " + std::to_string(level.users) + (level.selectable ? "" : "  not selectable") + "\n");
          break;
        case OutputFormat::Csv: out.Write(CsvLine({name, std::to_string(level.users), selectable})); break;
        case OutputFormat::Html: break;  // not a format this command writes here
        case OutputFormat::Json:
          out.Write(nlohmann::ordered_json{{"name", name}, {"users", level.users}, {"selectable", level.selectable}}
                        .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                    "\n");
          break;
      }
    }
    GoOnOrEnd(session, FinishOutput(out));
  });
}

}  // namespace tallyman
