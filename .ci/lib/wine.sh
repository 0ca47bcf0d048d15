# Sourced by the Windows steps: start_wine sets up a throwaway wine prefix with
# one server for all the step's runs; stop_wine ends it and removes the prefix.

WINESERVER=/usr/lib/wine/wineserver64
WINE=/usr/lib/wine/wine64

start_wine() {
    # No debug chatter, and no offer to fetch Mono or Gecko.
    WINEPREFIX=$(mktemp -d)
    export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    # One server for every run instead of one per run. It and the services
    # wineboot starts outlive the step's commands: they must not hold its output open.
    "$WINESERVER" -p </dev/null >/dev/null 2>&1
    "$WINE" wineboot --init </dev/null >/dev/null 2>&1
}

stop_wine() {
    [ -n "${WINEPREFIX:-}" ] || return 0
    "$WINESERVER" -k >/dev/null 2>&1 || true
    "$WINESERVER" -w >/dev/null 2>&1 || true  # gone before its prefix is
    rm -rf "$WINEPREFIX"
}
