// Fuzzes the undo journal reader with arbitrary journal contents: the header,
// a first pass to the end, and a second pass entry by entry, as an undo reads
// it. Every ending is fine; a crash, a hang or memory that grows is not.
#include "core/undo_journal.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  tallyman::fuzz::WriteInput("TALLYMAN.UND", data, size);
  tallyman::JournalReader journal;
  std::string problem;
  if (!journal.Open(tallyman::fuzz::Folder() + "/TALLYMAN.UND", problem) || !journal.ReadToEnd(problem)) return 0;
  journal.Rewind();
  tallyman::JournalEntry entry;
  while (journal.Next(entry, problem) == tallyman::JournalReader::Step::Entry) {
  }
  return 0;
}
