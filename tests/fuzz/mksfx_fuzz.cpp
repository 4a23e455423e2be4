// mksfx's checks of its inputs: a stub (a PE image without the local header signature and without an
// overlay) and an archive (end record, directory, offsets rebased for its place behind the stub). A
// refusal is a Failure with a message; anything else (a crash, a hang, a plan outside the archive) is a
// finding.
//
// Option byte in front: bit 0 the input is a stub, else an archive; bits 1-7 the shift of the archive
// (times 4093 bytes).
#include <cstdlib>

#include "fuzz_support.h"
#include "mksfx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Options options(data, size, 1);
  static fuzz::MemoryFile file = fuzz::MakeMemoryFile("mksfx-input");
  try {
    if (options.bytes[0] & 1) {
      mksfx::Bytes stub(options.data, options.data + options.size);
      mksfx::CheckStub(stub, "stub");
    } else {
      fuzz::Fill(file, options.data, options.size);
      mksfx::InputFile archive(file.linuxPath);
      mksfx::ArchivePlan plan = mksfx::PlanArchive(archive, (uint64_t)(options.bytes[0] >> 1) * 4093);
      // A plan names places inside the archive: the tail runs from the directory to the end of the file
      // and holds the end record.
      if (plan.size != options.size || plan.tailStart > plan.endRecord || plan.endRecord >= plan.size ||
          plan.tailStart + plan.tail.size() != plan.size)
        abort();
    }
  } catch (const mksfx::Failure &) {
  }
  return 0;
}
