// GCC's <stddef.h> includes <machine/ansi.h> where __NetBSD__ is defined, as netbsd.h defines it.
// The host has none, and needs nothing from it: its own headers declare the types.
#pragma once
