// OpenBSD's signal numbers and the constants of its memory calls, over the host's headers: forced
// into each POSIX source, compiled with -fsyntax-only, so that the static_asserts and the feature
// tests see the numbers OpenBSD has. A check of the constants, not an OpenBSD build: the
// declarations are still the host's. Values from openbsd/src: sys/sys/signal.h at commit
// 00caae4baf9e (the signals, NSIG; no real-time signals, so no SIGRTMIN or SIGRTMAX) and
// sys/sys/mman.h at commit 02dbcf75add5 (MAP_ANON, MAP_ANONYMOUS, MAP_CONCEAL; no core-dump
// advice).
#pragma once

#include <signal.h>
#include <sys/mman.h>

#include "portability/bsd-signals.h"

#define NSIG 32
#undef SIGRTMIN
#undef SIGRTMAX
// glibc's own bounds of its real-time signals, which OpenBSD does not have.
#undef __SIGRTMIN
#undef __SIGRTMAX

#undef MADV_DONTDUMP
#undef MADV_DODUMP
#undef MADV_HUGEPAGE
#undef MREMAP_MAYMOVE
#undef MAP_ANON
#undef MAP_ANONYMOUS
#define MAP_ANON 0x1000
#define MAP_ANONYMOUS MAP_ANON
#define MAP_CONCEAL 0x8000
