#!/usr/bin/env bash
# make test-windows: the Windows build's tests under Wine, then its installer installed silently
# into a fresh Wine prefix and the installed window run against the scoring-server simulator and
# the results-site double, both Linux programs on loopback (a Linux program started from inside
# Wine never tells Wine it has ended, so they are started from here), through the session's end;
# then the installed kestro-relay.exe against the Windows builds of both. Everything runs on a
# virtual display; the screenshot is saved as <windows build>/main-window.png.
# $1: the Windows build folder, $2: the Linux build folder (its tools).
# Knobs: KESTRO_WINDOWS_SITE_PORT (18080), KESTRO_WINDOWS_SERVER_PORT (18093),
# KESTRO_WINDOWS_TEST_JOBS (ctest's jobs, 4).
set -euo pipefail
win=$(realpath "$1")
linux=$(realpath "$2")
work=$win/wine
site_port=${KESTRO_WINDOWS_SITE_PORT:-18080}
server_port=${KESTRO_WINDOWS_SERVER_PORT:-18093}
jobs=${KESTRO_WINDOWS_TEST_JOBS:-4}

say() { echo "test-windows: $*"; }
fail() {
    echo "test-windows: $*" >&2
    exit 1
}

pids=
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    for prefix in "$work"/*/; do WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

rm -rf "$work"
mkdir -p "$work"

# Wine passes on no QT_* variable but gives the programs those named WINEQT_* without the
# prefix; QtTest writes to the console only when told to.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8 \
    WINEQT_FORCE_STDERR_LOGGING=1
# Where the test programs find Qt and the other libraries: the folders they were built with.
winepath=
IFS=';' read -r -a prefixes <<<"$(sed -n 's/^KESTRO_WINDOWS_PREFIXES:[A-Z]*=//p' "$win/CMakeCache.txt")"
for dir in "${prefixes[@]/%//bin}" \
    "$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")" \
    "$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")"; do
    winepath="$winepath;Z:${dir//\//\\}"
done

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids="$! $pids"
for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
xdpyinfo >/dev/null 2>&1 || fail "the virtual display did not start; see $work/xvfb.log"

# $1: a prefix folder; makes it, as Windows 10. Its desktop process stays, with the display.
new_prefix() {
    WINEPREFIX=$1 wineboot -i >"$1.log" 2>&1
    WINEPREFIX=$1 wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >>"$1.log" 2>&1
}

say "the tests, under Wine"
new_prefix "$work/tests"
(cd "$win" && WINEPREFIX=$work/tests WINEPATH="${winepath#;}" WINEQT_QPA_PLATFORM=offscreen \
    ctest --output-on-failure -j "$jobs") || fail "tests failed under Wine"

say "installing $win/kestro-internet-1.5-setup.exe silently"
export WINEPREFIX=$work/install
new_prefix "$WINEPREFIX"
# Wine returns once the installer has ended; the desktop it started stays.
wine "$win/kestro-internet-1.5-setup.exe" /S >"$work/setup.log" 2>&1
user_dir=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
installed="$user_dir/AppData/Local/Programs/KESTRO Internet"
for file in kestro-internet.exe kestro-relay.exe uninstall.exe Qt5Core.dll plugins/platforms/qwindows.dll \
    translations/qtbase_fr.qm; do
    [ -f "$installed/$file" ] || fail "the installer did not put $file in $installed"
done
[ -f "$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/KESTRO Internet.lnk" ] ||
    fail "no Start-menu entry"
wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\KESTRO Internet' \
    /v UninstallString >/dev/null || fail "no uninstall entry"

# The settings, in the registry under the keys the Linux build keeps in its file: the double's
# address and demo account, and the server of a last connection to take up again. The password
# is where earlier versions kept it, so that the window moves it to the credential store.
key='HKCU\Software\KESTRO\KESTRO Internet'
password="Tir à l'arc & co = 100% +#1"
for pair in "address=http://127.0.0.1:$site_port" username=demo \
    "password=$password" "eventname=Grand Prix de démonstration" \
    host=127.0.0.1 "port=$server_port" resume=true; do
    wine reg add "$key" /v "${pair%%=*}" /d "${pair#*=}" /f >>"$work/setup.log" 2>&1
done

say "the installed window against the simulator and the site double"
"$linux/tools/kestro-results-site" --port "$site_port" --log "$work/site-requests.jsonl" \
    >"$work/site.log" 2>&1 &
site=$!
pids="$site $pids"
"$linux/tools/kestro-scoring-sim" --port "$server_port" --rate 4 >"$work/simulator.log" 2>&1 &
simulator=$!
pids="$simulator $pids"
(cd "$installed" && exec wine ./kestro-internet.exe) >"$work/app.log" 2>&1 &
app=$!
pids="$app $pids"
window=
for _ in $(seq 600); do
    window=$(xdotool search --name '^KESTRO Cloud' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || fail "the window did not appear; see $work/app.log"
for _ in $(seq 600); do
    grep -q 'All documents sent' "$work/simulator.log" && break
    sleep 0.5
done
grep -q 'All documents sent' "$work/simulator.log" || fail "the simulator did not send everything"
journal_dir="$user_dir/AppData/Roaming/KESTRO/KESTRO Internet"
sent=$(sed -n 's|^Sent document [0-9]*/\([0-9]*\).*|\1|p' "$work/simulator.log" | tail -n 1)
for _ in $(seq 120); do
    answered=$(cat "$journal_dir"/journal-*.txt 2>/dev/null | grep -c 'Réponse du site web KESTRO: OK' || true)
    [ "${answered:-0}" -ge "${sent:-1}" ] && break
    sleep 0.5
done
sleep 2
import -window "$window" "$win/main-window.png"
say "documents sent by the simulator: ${sent:-?}; answered OK by the site: $answered"
[ "${answered:-0}" -ge "${sent:-1}" ] || fail "not every document was answered; see $journal_dir"

# What the window has read and not yet delivered must outlive the session's end: the site stops
# answering, and a second run of the simulator's documents waits in the outbox. Each run ends
# with the simulator's own end, which the window sees only after the documents before it.
journal() { cat "$journal_dir"/journal-*.txt 2>/dev/null; }
# $1: how many disconnections the journal must show; waits for them.
await_disconnections() {
    for _ in $(seq 300); do
        [ "$(journal | grep -c '^[0-9:.]* Déconnecté de ' || true)" -ge "$1" ] && return 0
        sleep 0.1
    done
    fail "the window did not see the simulator end; see $journal_dir"
}
say "the site stops answering; the simulator's documents again, kept in the outbox"
kill "$site"
wait "$site" || true
"$linux/tools/kestro-results-site" --port "$site_port" --mode silent \
    --log "$work/site-silent-requests.jsonl" >"$work/site-silent.log" 2>&1 &
silent_site=$!
pids="$silent_site $pids"
ended=$(($(journal | grep -c '^[0-9:.]* Déconnecté de ' || true) + 1))
kill "$simulator"
wait "$simulator" || true
await_disconnections "$ended"
"$linux/tools/kestro-scoring-sim" --port "$server_port" --rate 20 >"$work/simulator-2.log" 2>&1 &
simulator=$!
pids="$simulator $pids"
for _ in $(seq 600); do
    grep -q 'All documents sent' "$work/simulator-2.log" && break
    sleep 0.1
done
grep -q 'All documents sent' "$work/simulator-2.log" || fail "the second run did not send everything"
kept=$(sed -n 's|^Sent document [0-9]*/\([0-9]*\).*|\1|p' "$work/simulator-2.log" | tail -n 1)
kill "$simulator"
wait "$simulator" || true
await_disconnections $((ended + 1))

# The end of the session: the window commits what it read and ends by itself.
say "ending the Wine session with $kept documents undelivered"
wine wineboot --end-session >>"$work/setup.log" 2>&1 || true
for _ in $(seq 300); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$app" 2>/dev/null && fail "the window did not end at the session's end"
status=0
wait "$app" || status=$?
[ "$status" = 0 ] || fail "the window ended with status $status at the session's end"
stop_line=$(journal | grep "s'arrête" | tail -n 1)
[ -n "$stop_line" ] || fail "the window did not stop in order at the session's end"
waiting=$(echo "$stop_line" | sed -n "s/.*s'arrête : \([0-9]*\) envois\? en attente.*/\1/p")
in_outbox=$(sqlite3 "$journal_dir/outbox.sqlite" 'SELECT COUNT(*) FROM posts')
say "at the end: $waiting waiting by the stop line, $in_outbox posts in the outbox"
[ "$waiting" = "$kept" ] && [ "$in_outbox" = "$kept" ] ||
    fail "of $kept documents read, the outbox keeps $in_outbox after the session's end"

# The relay without a screen, from the same folder, with the window's settings and the password
# in a file (the window moves it to the credential store only once the user saves it): what the
# window left in the outbox goes out, then a third run of the documents. Wine does not send a
# console's control events to a program run from a pipe: it is ended from outside.
say "kestro-relay.exe: the outbox left by the window, then the simulator's, all three under Wine"
kill "$silent_site"
wait "$silent_site" || true
# This run's site double and simulator are the Windows build's, under Wine too.
WINEPATH="${winepath#;}" wine "$win/tools/kestro-results-site.exe" --port "$site_port" \
    --log "$(winepath -w "$work/site-relay-requests.jsonl")" >"$work/site-relay.log" 2>&1 &
pids="$! $pids"
WINEPATH="${winepath#;}" wine "$win/tools/kestro-scoring-sim.exe" --port "$server_port" --rate 20 \
    >"$work/simulator-3.log" 2>&1 &
pids="$! $pids"
printf '%s\n' "$password" >"$user_dir/kestro-password.txt"
password_file=$(winepath -w "$user_dir/kestro-password.txt" 2>/dev/null)
(cd "$installed" && exec wine ./kestro-relay.exe --password-file "$password_file") \
    >"$work/relay.log" 2>&1 &
relay=$!
pids="$relay $pids"
for _ in $(seq 600); do
    grep -q 'All documents sent' "$work/simulator-3.log" && break
    sleep 0.1
done
third=$(sed -n 's|^Sent document [0-9]*/\([0-9]*\).*|\1|p' "$work/simulator-3.log" | tail -n 1)
expected=$((kept + ${third:-0}))
for _ in $(seq 600); do
    [ "$(grep -c . "$work/site-relay-requests.jsonl" 2>/dev/null || true)" -ge "$expected" ] && break
    sleep 0.1
done
received=$(grep -c . "$work/site-relay-requests.jsonl" 2>/dev/null || true)
say "the site received ${received:-0} posts from kestro-relay.exe, of $kept left and ${third:-?} read"
[ "${received:-0}" -ge "$expected" ] || fail "kestro-relay.exe did not deliver everything; see $work/relay.log"
wine taskkill /f /im kestro-relay.exe >>"$work/setup.log" 2>&1 || true
wait "$relay" || true

say "uninstalling silently: the program goes, the data stay"
# The uninstaller runs from a copy of itself, which Wine does not wait for.
wine "$installed/uninstall.exe" /S >>"$work/setup.log" 2>&1
for _ in $(seq 300); do [ -e "$installed" ] || break; sleep 0.1; done
[ ! -e "$installed" ] || fail "the uninstaller left $(ls -A "$installed") in $installed"
[ -n "$(ls "$journal_dir"/journal-*.txt)" ] || fail "the uninstaller removed the user's data"
say "installing for all users, then uninstalling"
wine "$win/kestro-internet-1.5-setup.exe" /S /AllUsers >>"$work/setup.log" 2>&1
everyone="$WINEPREFIX/drive_c/Program Files/KESTRO Internet"
[ -f "$everyone/kestro-internet.exe" ] || fail "the installer for all users did not fill $everyone"
[ -f "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/KESTRO Internet.lnk" ] ||
    fail "no Start-menu entry for all users"
wine "$everyone/uninstall.exe" /S >>"$work/setup.log" 2>&1
for _ in $(seq 300); do [ -e "$everyone" ] || break; sleep 0.1; done
[ ! -e "$everyone" ] || fail "the uninstaller left $(ls -A "$everyone") in $everyone"
say "installing again, then uninstalling with the data"
wine "$win/kestro-internet-1.5-setup.exe" /S >>"$work/setup.log" 2>&1
[ -f "$installed/uninstall.exe" ] || fail "the second install did not fill $installed"
wine "$installed/uninstall.exe" /S /SUPPRIMER-DONNEES >>"$work/setup.log" 2>&1
for _ in $(seq 300); do [ -e "$journal_dir" ] || break; sleep 0.1; done
[ ! -e "$journal_dir" ] || fail "/SUPPRIMER-DONNEES left $journal_dir"
! wine reg query "$key" >/dev/null 2>&1 || fail "/SUPPRIMER-DONNEES left the settings"
say "passed; screenshot in $win/main-window.png"
