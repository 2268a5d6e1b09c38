// Fuzzes the security-level loader: the first four bytes choose the version,
// MaxConf and MaxFile, the rest is SECLEVEL.DAT.
#include "bbs/bbs_config.h"
#include "bbs/security_levels.h"
#include "fuzz/fuzz_support.h"
#include "sys/error_trap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  int version = (data[0] & 1) ? 3 : 4;
  // The mask holds the two bytes to 0 through 32767; the remainder plus one then gives 1 to 32760,
  // so the limit is never zero. Bytes FF FF wrap to 7 and give 8.
  int max_conf = 1 + (data[1] | ((data[2] & 0x7F) << 8)) % 32760;
  // A single byte in steps of 97 reaches from 1 to 24736 (255 * 97 + 1).
  int max_file = 1 + (data[3] * 97) % 32760;
  tallyman::fuzz::WriteInput("SECLEVEL.DAT", data + 4, size - 4);
  tallyman::fuzz::RunReader([&](tallyman::ProgramContext& ctx) {
    ctx.session.Config.BbsHome = tallyman::fuzz::Folder() + "/";
    ctx.session.Config.BbsVersion = static_cast<int16_t>(version);
    ctx.session.Config.MaxConf = max_conf;
    ctx.session.Config.MaxFile = max_file;
    // Worked out from the values just stored, so the record size agrees with them.
    ctx.session.Config.SecLevelRecordSize = tallyman::ComputeSecLevelRecordSize(version, max_conf, max_file);
    tallyman::EndOn(ctx.run, tallyman::LoadSecurityLevels(ctx.run, ctx.session));
  });
  return 0;
}
