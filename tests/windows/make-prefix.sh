#!/bin/sh
# Makes the build's Wine prefix: make-prefix.sh WINE_RUN WINESERVER PREFIX STAMP.
# wineboot leaves Wine's services running, and they keep the output they were given: left on the
# build's pipe, the build would wait for them to end. The server that saw the prefix made gives
# a console on a terminal no keys, so it is ended; the next program starts one that knows the
# prefix. The registry files appear only when a server saves them: the stamp says it is made.
"$1" wineboot --init </dev/null >/dev/null 2>&1 || exit 1
WINEPREFIX="$3" "$2" -k 2>/dev/null
WINEPREFIX="$3" "$2" -w
touch "$4"
