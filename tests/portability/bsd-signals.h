// What FreeBSD, OpenBSD and NetBSD share, in place of the host's: the signal numbers from 4.4BSD
// (sys/sys/signal.h of FreeBSD 14's freebsd/freebsd-src, OpenBSD 7's openbsd/src and NetBSD 10's
// NetBSD/src give each the same number), and MAP_ANON 0x1000 with MAP_ANONYMOUS its other name
// (their sys/sys/mman.h). Included by freebsd.h, openbsd.h and netbsd.h after the host's
// <signal.h> and <sys/mman.h>; the names Linux alone has are taken away (SIGPOLL, SIGPWR,
// SIGSTKFLT, the real-time signals, glibc's own bounds of them, the core-dump and huge-page
// advice, mremap's flag).
#pragma once

#undef SIGHUP
#undef SIGINT
#undef SIGQUIT
#undef SIGILL
#undef SIGTRAP
#undef SIGABRT
#undef SIGIOT
#undef SIGEMT
#undef SIGFPE
#undef SIGKILL
#undef SIGBUS
#undef SIGSEGV
#undef SIGSYS
#undef SIGPIPE
#undef SIGALRM
#undef SIGTERM
#undef SIGURG
#undef SIGSTOP
#undef SIGTSTP
#undef SIGCONT
#undef SIGCHLD
#undef SIGTTIN
#undef SIGTTOU
#undef SIGIO
#undef SIGXCPU
#undef SIGXFSZ
#undef SIGVTALRM
#undef SIGPROF
#undef SIGWINCH
#undef SIGINFO
#undef SIGUSR1
#undef SIGUSR2
#undef SIGPOLL
#undef SIGPWR
#undef SIGSTKFLT
#undef SIGCLD
#undef SIGUNUSED
#undef NSIG
#undef _NSIG
#undef SIGRTMIN
#undef SIGRTMAX
#undef __SIGRTMIN
#undef __SIGRTMAX

#define SIGHUP 1
#define SIGINT 2
#define SIGQUIT 3
#define SIGILL 4
#define SIGTRAP 5
#define SIGABRT 6
#define SIGIOT SIGABRT
#define SIGEMT 7
#define SIGFPE 8
#define SIGKILL 9
#define SIGBUS 10
#define SIGSEGV 11
#define SIGSYS 12
#define SIGPIPE 13
#define SIGALRM 14
#define SIGTERM 15
#define SIGURG 16
#define SIGSTOP 17
#define SIGTSTP 18
#define SIGCONT 19
#define SIGCHLD 20
#define SIGTTIN 21
#define SIGTTOU 22
#define SIGIO 23
#define SIGXCPU 24
#define SIGXFSZ 25
#define SIGVTALRM 26
#define SIGPROF 27
#define SIGWINCH 28
#define SIGINFO 29
#define SIGUSR1 30
#define SIGUSR2 31

#undef MADV_DONTDUMP
#undef MADV_DODUMP
#undef MADV_HUGEPAGE
#undef MREMAP_MAYMOVE
#undef MAP_ANON
#undef MAP_ANONYMOUS
#define MAP_ANON 0x1000
#define MAP_ANONYMOUS MAP_ANON
