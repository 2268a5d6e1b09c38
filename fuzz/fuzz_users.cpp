// Fuzzes the user-file reader: the first byte chooses the version, the rest
// is ALLUSERS.DAT, walked by the record pass itself (reading only).
#include "bbs/user_file.h"
#include "core/balance_pass.h"
#include "fuzz/fuzz_support.h"
#include "sys/error_trap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  int version = (data[0] & 1) ? 3 : 4;
  tallyman::fuzz::WriteInput("ALLUSERS.DAT", data + 1, size - 1);
  tallyman::fuzz::RunReader([&](tallyman::ProgramContext& ctx) {
    ctx.session.Config.BbsVersion = static_cast<int16_t>(version);
    ctx.session.Config.UserFileDirectory = tallyman::fuzz::Folder() + "/";
    tallyman::EndOn(ctx.run, tallyman::CheckUserFile(ctx.session));
    tallyman::PassRequest request;
    request.use = tallyman::PlanUse::Report;
    request.levels = {"SYSOP", ""};
    tallyman::PassObserver every_record;
    tallyman::EndOn(ctx.run, tallyman::RunBalancePass(ctx.run, ctx.session, request, every_record));
  });
  return 0;
}
