// FreeBSD's signal numbers and the constants of its memory calls, over the host's headers: forced
// into each POSIX source, compiled with -fsyntax-only, so that the static_asserts and the feature
// tests see the numbers FreeBSD has. A check of the constants, not a FreeBSD build: the
// declarations are still the host's. Values from freebsd/freebsd-src: sys/sys/signal.h at
// commit 039ea811636f (the signals, NSIG, SIGRTMIN, SIGRTMAX), sys/sys/_sigset.h at commit
// 0270d57aef32 (_SIG_MAXSIG, the largest signal number) and sys/sys/mman.h (MADV_NOCORE,
// MAP_ANON, MAP_ANONYMOUS).
#pragma once

#include <signal.h>
#include <sys/mman.h>

#include "portability/bsd-signals.h"

#define SIGTHR 32
#define NSIG 32
#define SIGRTMIN 65
#define SIGRTMAX 126
#define _SIG_MAXSIG 128
// glibc's own bounds of its real-time signals, which FreeBSD does not have.
#undef __SIGRTMIN
#undef __SIGRTMAX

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
