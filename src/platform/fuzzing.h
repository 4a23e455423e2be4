// The one switch of the fuzz build (SFX_FUZZING, the fuzz preset only). A fuzz target sets
// g_fuzzSkipChecks for an input to let mutated data past the checks that would stop it early (a password's
// check byte or verifier, a CRC-32, an authentication code), so that the code behind them is reached too.
// In every other build FUZZ_SKIP_CHECKS is the constant 0 and the checks are exactly as written.
#pragma once

#ifdef SFX_FUZZING
extern int g_fuzzSkipChecks;
#define FUZZ_SKIP_CHECKS (g_fuzzSkipChecks != 0)
#else
#define FUZZ_SKIP_CHECKS 0
#endif
