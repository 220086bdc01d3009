#!/bin/sh
# Makes the build's Wine prefix: make-prefix.sh WINE_RUN STAMP. wineboot leaves Wine's services
# running, and they keep the output they were given: left on the build's pipe, the build would
# wait for them to end. The registry files appear only when the server next saves them, so the
# stamp says the prefix is made.
"$1" wineboot --init </dev/null >/dev/null 2>&1 || exit 1
touch "$2"
