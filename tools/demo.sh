#!/usr/bin/env bash
# Runs the application against the scoring-server simulator and the results-site double, on
# loopback. Without a display it runs everything on a virtual one, presses "Connecter" itself,
# lets the sample competition run and saves a screenshot.
#
# The demo is sealed from the user's own use of the application: it runs with a home, settings,
# data, cache and runtime folders of its own, on a session bus of its own with a keyring of its
# own, so it neither reads nor writes the user's settings, password, outbox or journal.
#
# Knobs: KESTRO_DEMO_DIR (its folder, <build>/demo), KESTRO_DEMO_SECONDS (how long the demo runs
# at most: without a display the competition gets 300 s unless told otherwise; with one, the
# window stays until closed unless told otherwise), KESTRO_DEMO_SITE_PORT and
# KESTRO_DEMO_SERVER_PORT.
set -euo pipefail
build=$(realpath "${1:-build}")
demo=$(realpath -m "${KESTRO_DEMO_DIR:-$build/demo}")
tools="$build/tools"
site_port=${KESTRO_DEMO_SITE_PORT:-18080}
server_port=${KESTRO_DEMO_SERVER_PORT:-18093}
seconds=${KESTRO_DEMO_SECONDS:-}

if [ -z "${KESTRO_DEMO_INNER:-}" ]; then
    rm -rf "$demo"
    mkdir -p "$demo/home" "$demo/config/KESTRO" "$demo/data" "$demo/cache" "$demo/runtime"
    chmod 700 "$demo/runtime"
    # The demo's own settings point the application at the results-site double, with its demo
    # account. The password is left where earlier versions kept it, so the application picks it
    # up (and would move it to the demo's keyring at the first save). QSettings escapes
    # non-ASCII text.
    cat >"$demo/config/KESTRO/KESTRO Internet.conf" <<CONF
[General]
address=http://127.0.0.1:$site_port
username=demo
password="Tir \\xe0 l'arc & co = 100% +#1"
eventname=Grand Prix de d\\xe9monstration
CONF
    # The user's display stays reachable once the home and the runtime folder are the demo's.
    if [ -n "${DISPLAY:-}" ]; then
        export XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}"
    fi
    case ${WAYLAND_DISPLAY:-} in
    '' | /*) ;;
    *) export WAYLAND_DISPLAY="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$WAYLAND_DISPLAY" ;;
    esac
    # The window needs no OpenGL, and a virtual display has no graphics card: Qt does not load
    # the software renderer, which only takes memory (and leaks a little as it is unloaded).
    export HOME="$demo/home" XDG_CONFIG_HOME="$demo/config" XDG_DATA_HOME="$demo/data" \
        XDG_CACHE_HOME="$demo/cache" XDG_RUNTIME_DIR="$demo/runtime" KESTRO_DEMO_INNER=1 \
        KESTRO_DEMO_DIR="$demo" QT_XCB_GL_INTEGRATION=none
    exec dbus-run-session -- sh -c '
        printf %s kestro-demo | gnome-keyring-daemon --unlock --components=secrets >/dev/null
        exec "$0" "$@"' "$0" "$build"
fi

pids=
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

"$tools/kestro-results-site" --port "$site_port" --log "$demo/site-requests.jsonl" \
    >"$demo/site.log" 2>&1 &
pids="$! $pids"
"$tools/kestro-scoring-sim" --port "$server_port" --rate 4 >"$demo/simulator.log" 2>&1 &
simulator=$!
pids="$simulator $pids"

if [ -n "${DISPLAY:-}" ]; then
    echo "Results site: http://127.0.0.1:$site_port/ (identifier demo, password: see the README)"
    echo "Starting KESTRO Internet; press \"Connecter\", then close the window to end."
    if [ -z "$seconds" ]; then
        "$build/kestro-internet"
    else
        # Ended by SIGTERM when the time is over (timeout then says 124), as when it is closed.
        timeout "$seconds" "$build/kestro-internet" || [ $? = 124 ]
    fi
    exit 0
fi

# Xvfb takes a free display number and writes it once it accepts clients, which may take some
# seconds on a busy machine.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$demo/display" >"$demo/xvfb.log" 2>&1 &
pids="$! $pids"
for _ in $(seq 300); do [ -s "$demo/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$demo/display")"
xdpyinfo >/dev/null 2>&1 || { echo "the virtual display did not start; see $demo/xvfb.log" >&2; exit 1; }

"$build/kestro-internet" >"$demo/app.log" 2>&1 &
app=$!
pids="$app $pids"
window=
for _ in $(seq 100); do
    window=$(xdotool search --name '^KESTRO Cloud' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "the window did not appear; see $demo/app.log" >&2; exit 1; }

# Wait for the announcement, then press "Connecter". Qt 6 lays the window out a little tighter
# than Qt 5, so the button sits higher in the Qt 6 build.
for _ in $(seq 100); do grep -q 'KESTRO server address' "$demo/app.log" && break; sleep 0.1; done
connect_y=321
grep -qx 'KESTRO_QT_MAJOR:STRING=6' "$build/CMakeCache.txt" && connect_y=302
xdotool mousemove --window "$window" 86 "$connect_y" click 1

# Let the sample competition run to its end, or for the time given.
for _ in $(seq $((${seconds:-300} * 2))); do
    grep -q 'All documents sent' "$demo/simulator.log" && break
    sleep 0.5
done
sleep 2
import -window "$window" "$demo/main-window.png"
kill "$simulator" "$app" 2>/dev/null || true
wait "$simulator" "$app" 2>/dev/null || true

echo
echo "Simulator:"
sed -n '/^Documents sent/,$p' "$demo/simulator.log" | sed 's/^/  /'
echo "Results site, requests received per endpoint:"
grep -o '"path":"[^"]*"' "$demo/site-requests.jsonl" | cut -d'"' -f4 | sort | uniq -c |
    sed 's/^ */  /'
echo
echo "Screenshot of the window: $demo/main-window.png"
echo "Requests received by the results site: $demo/site-requests.jsonl"
echo "Application log: $demo/app.log"
