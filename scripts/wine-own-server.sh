#!/bin/sh
# Runs a Windows program under wine with a wine server of its own, started
# here, in a fresh wine prefix that is removed at the end. Wine's server makes
# the program's sockets: a server started inside a network namespace
# (scripts/in-netns.sh) keeps them there, whereas one already running for
# another prefix outside it (scripts/windows-suite.sh's) would not.
#   scripts/in-netns.sh scripts/wine-own-server.sh PROGRAM [ARGS...]
prefix=$(mktemp -d /tmp/qbx-wine-own.XXXXXX) || exit 1
WINEPREFIX=$prefix
WINEDEBUG=${WINEDEBUG:--all}
WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
unset DISPLAY
wine "$@"
rc=$?
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
rm -rf "$prefix"
exit $rc
