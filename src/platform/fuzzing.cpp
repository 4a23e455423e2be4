// The fuzz build's switch (fuzzing.h); other builds have none and this file is empty for them.
#include "platform/fuzzing.h"

#ifdef SFX_FUZZING
int g_fuzzSkipChecks;
#endif
