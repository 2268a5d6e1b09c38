// What the fuzz targets share: a private working folder, and a run of one
// reader under the error trap on the headless console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "ui/program_context.h"

namespace tallyman::fuzz {

// The folder the targets write their input into (also the working directory).
const std::string& Folder();
void WriteInput(const std::string& name, const uint8_t* data, std::size_t size);
// Runs `reader` with a fresh context; every ending is fine, a crash is not.
void RunReader(const std::function<void(ProgramContext&)>& reader);

}  // namespace tallyman::fuzz
