// The processor instructions that the hot paths (CRC-32, Inflate's copies, AES,
// SHA-1) may choose at run time, asked of the processor once, and the mask
// through which every choice is made: a test clears it to send every hot path
// down its portable code, so both ways are proved on the same machine.
#pragma once

#include "platform/platform.h"

enum {
  CPU_SSE2 = 1u << 0,
  CPU_SSSE3 = 1u << 1,
  CPU_SSE41 = 1u << 2,
  CPU_PCLMULQDQ = 1u << 3,
  CPU_AESNI = 1u << 4,
  CPU_SHA = 1u << 5,
};

// Starts with every bit set; what the processor lacks is never reported,
// whatever the mask says.
extern DWORD g_cpuFeatureMask;

// The CPU_* bits that this processor has and the mask allows. The processor is
// asked on the first call only, so the test in a hot path is a load and an AND.
DWORD CpuFeatures(void);

// Windows promises a 32-bit thread no more than 4-byte stack alignment, while the
// compiler spills 16-byte vectors to the stack with instructions that demand 16
// (sha1nexte with a memory operand faults on the worker thread otherwise). Every
// function entered from portable code that uses vector registers carries this
// mark, so that it aligns its own frame; the helpers it inlines share that frame.
#if defined(__i386__)
#define CPU_VECTOR_ENTRY __attribute__((force_align_arg_pointer))
#else
#define CPU_VECTOR_ENTRY
#endif
