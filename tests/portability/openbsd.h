// OpenBSD's signal numbers and the constants of its memory calls, over the host's headers: forced
// into each POSIX source, compiled with -fsyntax-only, so that the static_asserts and the feature
// tests see the numbers OpenBSD has. A check of the constants, not an OpenBSD build: the
// declarations are still the host's. Values from OpenBSD 7's openbsd/src: sys/sys/signal.h
// (signals 1-31 as 4.4BSD's, SIGTHR 32, _NSIG 33 "counting 0" and NSIG its other name; no
// real-time signals, so no SIGRTMIN or SIGRTMAX) and sys/sys/mman.h (MAP_ANON, MAP_ANONYMOUS,
// MAP_CONCEAL; no core-dump advice).
#pragma once

#include <signal.h>
#include <sys/mman.h>

#include "portability/bsd-signals.h"

#define SIGTHR 32
#define _NSIG 33
#define NSIG _NSIG
#define MAP_CONCEAL 0x8000
