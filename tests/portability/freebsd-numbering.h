// Linux's signals counted as FreeBSD counts them: NSIG is 32 there (freebsd/freebsd-src,
// sys/sys/signal.h: "number of old signals (counting 0)") while its real-time signals are 65-126,
// past NSIG, as Linux's 34-64 are past 32. Forced into every source of a Linux build, with
// _GLIBCXX_ASSERTIONS, so that an array indexed by signal number and sized by NSIG is caught
// when a signal past it is handled. A check of the constants, not a FreeBSD build.
#pragma once

#include <signal.h>

#undef NSIG
#define NSIG 32
