#!/bin/sh
# The demo must neither read nor write the user's own settings, password, outbox or journal. A
# fake user home is filled with them, the demo runs for a few seconds with that home and its XDG
# folders in the environment, once without a display and once with one (a virtual display of this
# test's own), and every file of the home must be as it was, byte for byte, with none added. The
# demo's own folder must show that the application did run.
# Usage: demo-sealed.sh DEMO_SCRIPT BUILD_DIR
set -eu
demo_script=$1
build=$2
work=$(mktemp -d)
xvfb=
trap '[ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT

user="$work/home"
data="$user/.local/share/KESTRO/KESTRO Internet"
today=$(date +%Y-%m-%d)
mkdir -p "$user/.config/KESTRO" "$data" "$user/.cache" "$user/.run"
chmod 700 "$user/.run"
printf '[General]\naddress=http://127.0.0.1:9\nusername=utilisateur\npassword=secret-utilisateur\n' \
    >"$user/.config/KESTRO/KESTRO Internet.conf"
printf 'SQLite format 3\000posts waiting for the site\n' >"$data/outbox.sqlite"
printf '08:00:00.000 Une ligne du journal de l'\''utilisateur\n' >"$data/journal-$today.txt"

snapshot() {
    (cd "$user" && find . -printf '%y %m %s %T@ %p\n' | sort && find . -type f -exec sha256sum {} + | sort)
}
before=$(snapshot)

# $1: what the run is called; $2: the display, or nothing; $3: what its journal must hold.
run_demo() {
    demo="$work/demo-$1"
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY -u DBUS_SESSION_BUS_ADDRESS \
        ${2:+DISPLAY=$2} \
        HOME="$user" XDG_CONFIG_HOME="$user/.config" XDG_DATA_HOME="$user/.local/share" \
        XDG_CACHE_HOME="$user/.cache" XDG_RUNTIME_DIR="$user/.run" \
        KESTRO_DEMO_DIR="$demo" KESTRO_DEMO_SECONDS=4 \
        KESTRO_DEMO_SITE_PORT=18180 KESTRO_DEMO_SERVER_PORT=18193 \
        "$demo_script" "$build" >"$work/$1.out" 2>&1 || status=$?

    after=$(snapshot)
    if [ "$before" != "$after" ]; then
        echo "$1: the demo changed the user's files:" >&2
        printf '%s\n' "$before" >"$work/before"
        printf '%s\n' "$after" >"$work/after"
        diff "$work/before" "$work/after" >&2 || true
        exit 1
    fi
    if [ "$status" != 0 ]; then
        echo "$1: the demo failed ($status)" >&2
        cat "$work/$1.out" "$demo"/*.log >&2 || true
        exit 1
    fi
    grep -q "$3" "$demo/data/KESTRO/KESTRO Internet/journal-$today.txt" ||
        { echo "$1: the demo's own journal lacks \"$3\"" >&2; exit 1; }
    echo "$1: the user's files are untouched"
}

run_demo headless "" "Envoi des données sur internet"

# With a display, the application runs in front until the demo's time is over; its journal gets
# a line at the start.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "the virtual display did not start" >&2; exit 1; }
run_demo display ":$(cat "$work/display")" "démarre"
