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
#define MADV_NOCORE 8
