// FreeBSD's signal numbers and the constants of its memory calls, over the host's headers: forced
// into each POSIX source, compiled with -fsyntax-only, so that the static_asserts and the feature
// tests see the numbers FreeBSD has. A check of the constants, not a FreeBSD build: the
// declarations are still the host's. Values from FreeBSD 14's freebsd/freebsd-src:
// sys/sys/signal.h (signals 1-31 as 4.4BSD's, SIGTHR 32, SIGLIBRT 33, NSIG 32 "old signals",
// SIGRTMIN 65, SIGRTMAX 126), sys/sys/_sigset.h (_SIG_MAXSIG 128, the largest signal number) and
// sys/sys/mman.h (MADV_NOCORE, MAP_ANON, MAP_ANONYMOUS).
#pragma once

#include <signal.h>
#include <sys/mman.h>

#include "portability/bsd-signals.h"

#define SIGTHR 32
#define SIGLIBRT 33
#define NSIG 32
#define SIGRTMIN 65
#define SIGRTMAX 126
#define _SIG_MAXSIG 128
#define MADV_NOCORE 8
