// NetBSD's signal numbers and the constants of its memory calls, over the host's headers: forced
// into each POSIX source, compiled with -fsyntax-only, so that the static_asserts and the feature
// tests see the numbers NetBSD has, and the table of signals the one it needs there. A check of
// the constants, not a NetBSD build: the declarations are still the host's. Values from NetBSD 10's
// NetBSD/src: sys/sys/signal.h (signals 1-31 as 4.4BSD's, SIGPWR 32, _NSIG and NSIG 64, the
// real-time signals 33-63), sys/sys/signalvar.h (SIGPWR is ignored by default: SA_IGNORE) and
// sys/sys/mman.h (MAP_ANON, MAP_ANONYMOUS; no core-dump advice).
#pragma once

#include <signal.h>
#include <sys/mman.h>

#include "portability/bsd-signals.h"

#define __NetBSD__ 1
#define SIGPWR 32
#define _NSIG 64
#define NSIG _NSIG
#define SIGRTMIN 33
#define SIGRTMAX 63
