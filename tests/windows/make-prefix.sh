#!/bin/sh
# Makes the build's Wine prefix: make-prefix.sh WINE_RUN PREFIX. wineboot leaves Wine's services
# running, and they keep the output they were given: left on the build's pipe, the build would
# wait for them to end.
"$1" wineboot --init </dev/null >/dev/null 2>&1
test -f "$2/system.reg"
