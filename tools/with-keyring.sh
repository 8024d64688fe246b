#!/usr/bin/env bash
# Runs a command on a private session bus with a fresh, unlocked Secret Service keyring kept
# under the given folder. No display: a keyring prompt could otherwise hang the command.
set -euo pipefail
home=$(realpath -m "$1")
shift
rm -rf "$home"
mkdir -p "$home/data" "$home/runtime"
chmod 700 "$home/runtime"
export XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime"
exec env -u DISPLAY dbus-run-session -- sh -c '
    printf %s kestro-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$@"' sh "$@"
