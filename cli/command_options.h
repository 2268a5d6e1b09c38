// What several commands share, below them and below the dispatcher: the
// output format's name, the selection and --format options, the check that
// no value is one of a command's options, and the usage error.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "cli/cli_session.h"
#include "sys/run_time_error.h"

namespace tallyman {

// The output format a --format value names.
OutputFormat FormatNamed(const std::string& name);

// Declares what several commands share: the selection, --format, and a
// check that no value is one of the command's own options.
void AddSelectionOptions(CLI::App& command, Selection& selection);
void AddFormatOption(CLI::App& command, std::string& format);
CLI::Validator NotAnOption(CLI::App& command);

// A usage error found before any file is opened.
RunEnded UsageError(const std::string& message);

}  // namespace tallyman
