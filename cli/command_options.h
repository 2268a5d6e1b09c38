// What several commands share, below them and below the dispatcher: the
// output format's name, the selection and --format options, the check that
// no value is one of a command's options, and the usage error.
#pragma once

#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/cli_session.h"
#include "sys/run_time_error.h"

namespace tallyman {

// Declares what several commands share: the selection, --format, and a
// check that no value is one of the command's own options.
void AddSelectionOptions(CLI::App& command, Selection& selection);
// --format, taking `formats` (an unknown name is a usage error that lists them).
void AddFormatOption(CLI::App& command, OutputFormat& format, const std::vector<OutputFormat>& formats = DataFormats());
// --output: `what` ("the report") goes to FILE instead, '-' for standard output.
void AddOutputOption(CLI::App& command, std::string& output, const std::string& what);
CLI::Validator NotAnOption(CLI::App& command);

// A usage error found before any file is opened.
RunEnded UsageError(const std::string& message);

// The usage error of a selection that names levels and takes them all.
std::optional<RunEnded> BothSelections(const Selection& selection);
// The usage error of a command that needs a selection and has none;
// `needs` begins it: "report needs a selection".
std::optional<RunEnded> NoSelection(const Selection& selection, const std::string& needs);
// The usage errors of a command that asks before it writes: --dry-run with
// --yes (`what` is what --yes applies: "the change"), and a question with no
// terminal to ask on (`to_apply` is how --yes would do it: "to undo").
std::optional<RunEnded> DryRunWithYes(bool dry_run, bool yes, const std::string& what);
std::optional<RunEnded> NoTerminalToAsk(bool dry_run, bool yes, const std::string& to_apply);
// --when-closed[=SECONDS] as given (empty when not): its seconds, 1 to
// 86400 (600 when it is given bare), into `seconds`; anything else, or the
// option beside --refuse-if-open, is a usage error.
std::optional<RunEnded> WhenClosedSeconds(const std::string& text, bool refuse_if_open, int& seconds);
// The longest wait --when-closed takes, and its wait when given bare.
constexpr int kLongestCloseWaitS = 86400, kCloseWaitS = 600;

}  // namespace tallyman
