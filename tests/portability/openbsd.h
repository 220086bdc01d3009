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
#define MAP_CONCEAL 0x8000
