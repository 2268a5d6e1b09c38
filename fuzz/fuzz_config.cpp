// Fuzzes the configuration reader with arbitrary MAKEWILD.DAT contents.
#include "bbs/bbs_config.h"
#include "fuzz/fuzz_support.h"
#include "sys/error_trap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  tallyman::fuzz::WriteInput("MAKEWILD.DAT", data, size);
  tallyman::fuzz::RunReader([](tallyman::ProgramContext& ctx) { tallyman::EndOn(ctx.run, tallyman::ReadBbsConfig(ctx.run, ctx.session)); });
  return 0;
}
