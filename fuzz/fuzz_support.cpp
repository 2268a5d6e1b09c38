// Shared set-up of the fuzz targets.
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/headless_console.h"
#include "sys/error_trap.h"

namespace tallyman::fuzz {

const std::string& Folder() {
  // The static's initialiser runs on the first call alone, so the inputs of one process share a
  // folder and each replaces the file before it.
  static const std::string folder = [] {
    char pattern[] = "/tmp/tallyman-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    if (chdir(pattern) != 0) std::abort();
    setenv("WCHOME", pattern, 1);
    setenv("PATH", "", 1);
    return std::string(pattern);
  }();
  return folder;
}

void WriteInput(const std::string& name, const uint8_t* data, std::size_t size) {
  std::string path = Folder() + "/" + name;
  // Opening with "wb" empties the file first: a short input keeps no tail of a longer one, and an
  // empty input leaves an empty file.
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
}

void RunReader(const std::function<void(ProgramContext&)>& reader) {
  // Declared before the context, which keeps a pointer to it, so the console is destroyed last.
  HeadlessConsole console;
  ProgramContext ctx;
  ctx.out.console = &console;
  ctx.run.ErrorLogName = "TALLYMAN.ERR";
  ctx.session.VersionText = "2.01";
  RunGuarded(ctx.run, [&] { reader(ctx); });
}

}  // namespace tallyman::fuzz
