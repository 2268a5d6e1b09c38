// Fuzzes the user-file reader: the first byte chooses the version, the rest
// is ALLUSERS.DAT, walked as the record pass walks it.
#include "bbs/user_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  int version = (data[0] & 1) ? 3 : 4;
  tallyman::fuzz::WriteInput("ALLUSERS.DAT", data + 1, size - 1);
  tallyman::fuzz::RunReader([&](tallyman::ProgramContext& ctx) {
    ctx.Config.BbsVersion = static_cast<int16_t>(version);
    ctx.Config.UserFileDirectory = tallyman::fuzz::Folder() + "/";
    tallyman::CheckUserFile(ctx);
    tallyman::OpenUserFile(ctx, true);
    for (int32_t n = 1;; ++n) {
      tallyman::UserRecordState state = tallyman::ReadUserRecord(ctx, n);
      if (state == tallyman::UserRecordState::EndOfFile) break;
      if (state == tallyman::UserRecordState::InUse) tallyman::ReadUserIdentity(ctx);
    }
  });
  return 0;
}
