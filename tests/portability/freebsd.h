// FreeBSD's signal numbers and the constants of its memory calls, over the host's headers: forced
// into each POSIX source, compiled with -fsyntax-only, so that the static_asserts and the feature
// tests see the numbers FreeBSD has. A check of the constants, not a FreeBSD build: the
// declarations are still the host's. Values from freebsd/freebsd-src at commit 039ea811636f:
// sys/sys/signal.h (the signals, NSIG, SIGRTMIN, SIGRTMAX) and sys/sys/mman.h (MADV_NOCORE,
// MAP_ANON, MAP_ANONYMOUS).
#pragma once

#include <signal.h>
#include <sys/mman.h>

#include "portability/bsd-signals.h"

#define SIGTHR 32
#define NSIG 32
#define SIGRTMIN 65
#define SIGRTMAX 126

// Linux's names that FreeBSD does not have.
#undef MADV_DONTDUMP
#undef MADV_DODUMP
#undef MADV_HUGEPAGE
#undef MREMAP_MAYMOVE
#define MADV_NOCORE 8
#undef MAP_ANON
#undef MAP_ANONYMOUS
#define MAP_ANON 0x1000
#define MAP_ANONYMOUS MAP_ANON
