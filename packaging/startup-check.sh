#!/bin/sh
# Starts the application without a display, with empty settings and data folder (an instance
# already open on the user's own would keep it from starting), and checks that it is still
# running after five seconds and that its log holds only the lines a normal start writes.
# Usage: startup-check.sh COMMAND [ARGUMENT...]
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"

XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" \
    QT_QPA_PLATFORM=offscreen timeout 5 "$@" >"$work/log" 2>&1
status=$?
cat "$work/log"

if [ "$status" -ne 124 ]; then
    echo "startup check: the application ended with status $status before the time-out" >&2
    exit 1
fi
if ! grep -q '^DEBUG|[^|]*|[^|]*|UDP listener started$' "$work/log"; then
    echo "startup check: the discovery of the scoring server did not start" >&2
    exit 1
fi
# Expected at every start: the message curtain's placement, the offscreen platform's
# limitation, and a machine without a keyring.
if grep -v -E \
    -e '^DEBUG\|' \
    -e '^WARNING\|[^|]*\|[^|]*\|QMainWindowLayout::addItem: Please use the public QMainWindow API instead$' \
    -e '^WARNING\|[^|]*\|[^|]*\|This plugin does not support propagateSizeHints\(\)$' \
    -e '^WARNING\|[^|]*\|[^|]*\|Cannot read the password from the keyring: ' \
    "$work/log" >"$work/unexpected"; then
    echo "startup check: unexpected log lines:" >&2
    cat "$work/unexpected" >&2
    exit 1
fi
echo "startup check: still running after 5 s, log clean"
