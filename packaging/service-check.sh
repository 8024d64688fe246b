#!/usr/bin/env bash
# The relay's packages and units under a real service manager: a minimal Debian 12 root (made once
# with debootstrap from the host's mirror and kept in a cache outside the build), the packages
# installed there with apt, systemd booted in it by systemd-nspawn on a private network, and the
# site's and the scoring server's doubles run as units beside the relay.
#
# nspawn runs inside a cgroup of this check's own: on a host whose PID 1 is not systemd, it would
# otherwise put its cgroups at the root of the host's hierarchies.
#
# Usage: service-check.sh BUILD_FOLDER (the packages and the doubles built there). Needs root,
# debootstrap, systemd-nspawn and python3. KESTRO_MIRROR overrides the mirror,
# KESTRO_SERVICE_CACHE the cache folder (~/.cache/kestro-internet/service-root by default).
set -euo pipefail
build=$(realpath "$1")
here=$(realpath "$(dirname "$0")")
cache=${KESTRO_SERVICE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestro-internet/service-root}
work="$build/service-check"
root="$work/root"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
relay_deb="$build/kestro-relay_${version}_$arch.deb"
window_deb="$build/kestro-internet_${version}_$arch.deb"
mirror=${KESTRO_MIRROR:-$(apt-get indextargets --format '$(REPO_URI)' 'Codename: bookworm' \
    'Created-By: Packages' 2>/dev/null | head -n 1)}
mirror=${mirror:-http://deb.debian.org/debian}
# The results site's account, with characters a form must encode.
identifier=club
password='Tir & co = 1+1 % é'

failures=0
checks=0
stage_started=$(date +%s.%N)
stages=()

stage() {
    local now
    now=$(date +%s.%N)
    stages+=("$(awk -v what="$1" -v a="$stage_started" -v b="$now" \
        'BEGIN { printf "%-28s %6.1f s", what, b - a }')")
    stage_started=$now
}
pass() {
    checks=$((checks + 1))
    echo "  ok   $1"
}
failed() {
    checks=$((checks + 1))
    failures=$((failures + 1))
    echo "  FAIL $1" >&2
}
# $1: what is checked; the rest: a command that succeeds when it holds.
check() {
    local what=$1
    shift
    if "$@"; then pass "$what"; else failed "$what"; fi
}
die() {
    echo "service check: $*" >&2
    exit 1
}

for file in "$relay_deb" "$window_deb" "$build/tools/kestro-scoring-sim" \
    "$build/tools/kestro-results-site"; do
    [ -e "$file" ] || die "$file is missing: build and package first"
done
[ "$(id -u)" = 0 ] || die "needs root"

# The minimal system, with systemd as its init; made once, then reused.
mkdir -p "$(dirname "$cache")"
exec 9>"$cache.lock"
flock 9
if [ ! -e "$cache/.complete" ]; then
    rm -rf "$cache"
    echo "== debootstrap bookworm from $mirror into $cache"
    debootstrap --variant=minbase --include=systemd,systemd-sysv bookworm "$cache" "$mirror" \
        >"$cache.log" 2>&1 || { tail -n 20 "$cache.log" >&2; die "debootstrap failed"; }
    echo "deb $mirror bookworm main" >"$cache/etc/apt/sources.list"
    chroot "$cache" apt-get update -q >>"$cache.log" 2>&1 || die "apt-get update failed"
    touch "$cache/.complete"
fi
stage "minimal root (cache)"

# Each run on a copy of its own: the cache stays as debootstrap left it, but for the packages
# downloaded, kept for the next run.
# Every process of the check's cgroup, the container's included.
group_processes() {
    for group in "${cgroups[@]}"; do
        [ -d "$group" ] && find "$group" -name cgroup.procs -exec cat {} + 2>/dev/null
    done | sort -u
}
cleanup() {
    if [ -n "${nspawn_pid:-}" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
        # nspawn asks the container to power off.
        kill -TERM "$nspawn_pid" 2>/dev/null || true
        for _ in $(seq 100); do
            kill -0 "$nspawn_pid" 2>/dev/null || break
            sleep 0.2
        done
    fi
    for _ in 1 2 3; do
        processes=$(group_processes)
        [ -n "$processes" ] || break
        # shellcheck disable=SC2086
        kill -KILL $processes 2>/dev/null || true
        sleep 0.5
    done
    wait 2>/dev/null || true
    if mountpoint -q "$root"; then umount "$root"; fi
    # The packages downloaded for this run serve the next ones.
    cp -n "$work/upper/var/cache/apt/archives/"*.deb "$cache/var/cache/apt/archives/" 2>/dev/null || true
    for group in "${cgroups[@]}"; do
        [ -d "$group" ] && find "$group" -depth -type d -exec rmdir {} + 2>/dev/null || true
    done
}
cgroups=()
trap cleanup EXIT
if mountpoint -q "$root"; then umount "$root"; fi
rm -rf "$work"
mkdir -p "$root" "$work/upper" "$work/overlay-work"
mount -t overlay overlay -o "lowerdir=$cache,upperdir=$work/upper,workdir=$work/overlay-work" "$root"
mkdir -p "$root/opt/kestro-packages"
cp "$relay_deb" "$window_deb" "$root/opt/kestro-packages/"
chmod 644 "$root/opt/kestro-packages/"*

in_chroot() {
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}
# The system has no network once booted: what apt installs there is downloaded now.
relay=/opt/kestro-packages/$(basename "$relay_deb")
window=/opt/kestro-packages/$(basename "$window_deb")
in_chroot apt-get install -q -y --download-only --no-install-recommends \
    "$relay" "$window" libcpp-httplib0.11 >"$work/download.log" 2>&1 ||
    { cat "$work/download.log" >&2; die "the packages cannot be downloaded"; }
# What apt would bring with its defaults, the recommended packages included.
# $1: a package file; the packages apt would install and their installed size in kB.
with_recommends() {
    in_chroot apt-get install -s -q "$1" 2>/dev/null | awk '/^Inst / { print $2 }' >"$work/inst"
    printf '%s packages, %s kB' "$(wc -l <"$work/inst")" "$(xargs -r chroot "$root" \
        apt-cache show --no-all-versions <"$work/inst" 2>/dev/null |
        awk '/^Installed-Size:/ { s += $2 } END { print s + 0 }')"
}
relay_default=$(with_recommends "$relay")
stage "packages downloaded"

# The doubles, as units of the booted system.
install -m 755 "$build/tools/kestro-scoring-sim" "$build/tools/kestro-results-site" \
    "$root/usr/local/bin/"
printf '{"%s": "%s"}\n' "$identifier" "$password" >"$root/etc/kestro-test-accounts.json"
cat >"$root/etc/systemd/system/kestro-test-site.service" <<EOF
[Service]
ExecStart=/usr/local/bin/kestro-results-site --port 18080 --accounts /etc/kestro-test-accounts.json --log /run/kestro-test-site.jsonl
EOF
# %i: address:port the server listens on and announces.
cat >"$root/etc/systemd/system/kestro-test-scoring@.service" <<'EOF'
[Service]
Environment=ENDPOINT=%i
ExecStart=/bin/sh -c 'exec /usr/local/bin/kestro-scoring-sim --listen "$${ENDPOINT%%:*}" --host "$${ENDPOINT%%:*}" --port "$${ENDPOINT##*:}" --rate 20 --repeat 50'
EOF
install -d -m 700 "$root/etc/kestro-relay"
(umask 077 && printf '%s\n' "$password" >"$root/etc/kestro-relay/password")

# systemd boots in a cgroup of this check's own, in each hierarchy the host has.
name="kestro-service-check-$$"
if [ "$(stat -fc %T /sys/fs/cgroup)" = cgroup2fs ]; then
    cgroups=("/sys/fs/cgroup/$name")
else
    for hierarchy in /sys/fs/cgroup/systemd /sys/fs/cgroup/unified; do
        [ -d "$hierarchy" ] && cgroups+=("$hierarchy/$name")
    done
fi
[ ${#cgroups[@]} -gt 0 ] || die "no cgroup hierarchy for systemd"
for group in "${cgroups[@]}"; do mkdir "$group"; done
(
    for group in "${cgroups[@]}"; do echo "$BASHPID" >"$group/cgroup.procs"; done
    exec systemd-nspawn --quiet --boot --register=no --keep-unit --private-network \
        --link-journal=no --console=read-only -D "$root" --machine kestro-check
) >"$work/console.log" 2>&1 &
nspawn_pid=$!

# The container's init, once nspawn has started it.
leader=
for _ in $(seq 100); do
    leader=$(ps -o pid= --ppid "$nspawn_pid" | tr -d ' ' | head -n 1 || true)
    [ -n "$leader" ] && [ "$(cat "/proc/$leader/comm" 2>/dev/null)" = systemd ] && break
    leader=
    kill -0 "$nspawn_pid" 2>/dev/null || { cat "$work/console.log" >&2; die "nspawn ended"; }
    sleep 0.1
done
[ -n "$leader" ] || die "systemd did not start in the container"
inside() {
    nsenter -t "$leader" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}
booted=$(inside systemctl is-system-running --wait 2>&1 || true)
case $booted in
running | degraded) ;;
*) cat "$work/console.log" >&2; die "the system did not boot ($booted)" ;;
esac
echo "== booted: $(inside systemd-analyze time 2>/dev/null | head -n 1)"
stage "boot"

# Waits up to $1 seconds for the command to succeed.
wait_for() {
    local seconds=$1
    shift
    local end=$(($(date +%s) + seconds))
    until "$@"; do
        [ "$(date +%s)" -lt "$end" ] || return 1
        sleep 0.2
    done
}
property() {
    inside systemctl show -P "$2" "$1"
}
relay_property() {
    property kestro-relay.service "$1"
}
journal() {
    inside journalctl -q --no-pager -u kestro-relay.service "$@"
}
# Read whole before grep looks: an early match would end the reader by a broken pipe.
status_says() {
    local status
    status=$(relay_property StatusText)
    grep -qF -- "$1" <<<"$status"
}
journal_says() {
    local lines
    lines=$(journal -o cat)
    grep -qF -- "$1" <<<"$lines"
}
posts() {
    inside sh -c 'cat /run/kestro-test-site.jsonl 2>/dev/null | grep -c "\"path\":\"/update"' || true
}

echo "== install"
inside apt-get install -y -q --no-install-recommends "$relay" >"$work/install-relay.log" 2>&1 ||
    { cat "$work/install-relay.log" >&2; die "apt cannot install kestro-relay"; }
check "kestro-relay brings no display or keyring library" sh -c \
    "! nsenter -t $leader -a dpkg-query -W -f='\${Package}\n' | grep -E '^(libqt5gui5|libqt6gui6|libx11-6|libxcb1|gnome-keyring)\$'"
inside apt-get install -y -q --no-install-recommends "$window" >"$work/install-window.log" 2>&1 ||
    { cat "$work/install-window.log" >&2; die "apt cannot install kestro-internet"; }
inside apt-get install -y -q libcpp-httplib0.11 >"$work/install-doubles.log" 2>&1 ||
    { cat "$work/install-doubles.log" >&2; die "apt cannot install the site double's library"; }
size_of() {
    sed -n 's/.* \([0-9]*\) newly installed.*/\1 packages/p; s/^After this operation, \(.*\) of additional disk space will be used./\1/p' "$1" |
        paste -sd, | sed 's/,/, /'
}
echo "  kestro-relay: $(size_of "$work/install-relay.log") (with apt's defaults, recommended packages included: $relay_default)"
echo "  kestro-internet over it: $(size_of "$work/install-window.log")"
check "installed disabled" test "$(inside systemctl is-enabled kestro-relay.service 2>&1)" = disabled
check "installed not started" test "$(relay_property ActiveState)" = inactive
# A minimal system has no man: the page installed there is read with the host's.
check "man kestro-relay in French" sh -c "MANWIDTH=100 man -l '$root/usr/share/man/man1/kestro-relay.1.gz' 2>/dev/null | grep -q 'STATUT DE SORTIE'"
check "copyright and changelog" inside test -f /usr/share/doc/kestro-relay/copyright -a \
    -f /usr/share/doc/kestro-relay/changelog.gz -a -f /usr/share/doc/kestro-internet/copyright
stage "install"

echo "== the relay under systemd"
inside systemctl start kestro-test-site.service kestro-test-scoring@127.0.0.1:8093.service
mkdir -p "$root/etc/systemd/system/kestro-relay.service.d"
cat >"$root/etc/systemd/system/kestro-relay.service.d/site.conf" <<EOF
[Service]
ExecStart=
ExecStart=/usr/bin/kestro-relay --identifier $identifier --site http://127.0.0.1:18080
LoadCredential=kestro-password:/etc/kestro-relay/password
EOF
inside systemctl daemon-reload
inside systemctl start kestro-relay.service
check "ready once started (Type=notify)" test "$(relay_property ActiveState)/$(relay_property SubState)" = active/running
check "Status: the link and the site" wait_for 30 status_says "Serveur KESTRO : 127.0.0.1:8093 · Site web : tout est remis"
check "documents relayed" wait_for 30 sh -c "[ \$(nsenter -t $leader -a sh -c 'grep -c /update /run/kestro-test-site.jsonl') -ge 20 ]"
check "the password of the credential accepted by the site" sh -c \
    "! nsenter -t $leader -a grep -q '\"status\":401' /run/kestro-test-site.jsonl"
check "the credential named in the journal" journal_says \
    "Mot de passe lu dans /run/credentials/kestro-relay.service/kestro-password."
check "the password in no journal line" sh -c "! nsenter -t $leader -a journalctl -q -u kestro-relay -o cat | grep -qF '$password'"
check "no line in the log writer's format" sh -c "! nsenter -t $leader -a journalctl -q -u kestro-relay -o cat | grep -qE '^(DEBUG|WARNING|CRITICAL)\\|'"
journal -o json >"$work/journal.json"
priority_of() {
    python3 -c 'import json,sys
text=sys.argv[1]
for line in open(sys.argv[2]):
    entry=json.loads(line)
    if entry.get("MESSAGE")==text: print(entry["PRIORITY"]); break' "$1" "$work/journal.json"
}
check "a document's line at info" test "$(priority_of 'Envoi des données sur internet...')" = 6
check "the site's answer at debug" test "$(priority_of 'Réponse du site web KESTRO: OK')" = 7
check "the status line at info" test "$(priority_of 'Serveur KESTRO : 127.0.0.1:8093 · Site web : tout est remis')" = 6
check "nothing at warning or above after a normal start" test -z "$(journal -p warning -o cat)"
check "no complaint of a missing user or home" sh -c "! nsenter -t $leader -a journalctl -q -u kestro-relay -o cat | grep -qiE 'getpwuid|home directory'"
document_lines=$(journal -p info -o cat | grep -c 'Envoi des données sur internet' || true)
info_lines=$(journal -p info -o cat | wc -l)
check "one info line per document ($document_lines documents, $info_lines lines)" test "$document_lines" -ge 20 -a $((info_lines - document_lines)) -lt 20
main_pid=$(relay_property MainPID)
uid=$(inside stat -c %u "/proc/$main_pid")
check "state folder of the service's own user" sh -c "[ \"\$(nsenter -t $leader -a stat -c %u '/var/lib/private/kestro-relay/data/KESTRO/KESTRO Internet/outbox.sqlite')\" = $uid ] && nsenter -t $leader -a test -L /var/lib/kestro-relay"
check "the day journal in the state folder" inside sh -c 'ls "/var/lib/private/kestro-relay/data/KESTRO/KESTRO Internet/"journal-*.txt >/dev/null'
check "/dev/shm not writable by the relay" sh -c "! nsenter -t $leader -a nsenter -t $main_pid -m -S $uid -G $uid sh -c ': > /dev/shm/kestro-probe' 2>/dev/null"
check "/dev/mqueue not writable by the relay" sh -c "! nsenter -t $leader -a nsenter -t $main_pid -m -S $uid -G $uid sh -c ': > /dev/mqueue/kestro-probe' 2>/dev/null"
check "/dev/shm writable by others" inside sh -c ': > /dev/shm/kestro-probe && rm /dev/shm/kestro-probe'
stage "relaying"

echo "== one relayed document in the journal (priority, message)"
python3 - "$work/journal.json" <<'PY'
import json, sys
entries = [json.loads(line) for line in open(sys.argv[1])]
names = {"3": "err", "4": "warning", "6": "info", "7": "debug"}
at = next(i for i, e in enumerate(entries) if e.get("MESSAGE") == "Envoi des données sur internet...")
for entry in entries[at - 1:at + 5]:
    message = entry.get("MESSAGE")
    message = message if isinstance(message, str) else bytes(message).decode("utf-8", "replace")
    print("  %-7s %s" % (names.get(entry.get("PRIORITY"), entry.get("PRIORITY")), message[:150]))
PY
echo "== restarts"
restarts=$(relay_property NRestarts)
inside sh -c "kill -SEGV $main_pid"
check "restarted after a crash" wait_for 30 sh -c "[ \"\$(nsenter -t $leader -a systemctl show -P NRestarts kestro-relay.service)\" = $((restarts + 1)) ] && [ \"\$(nsenter -t $leader -a systemctl show -P ActiveState kestro-relay.service)\" = active ]"
cat >"$root/etc/systemd/system/kestro-relay.service.d/watchdog.conf" <<EOF
[Service]
WatchdogSec=3
TimeoutAbortSec=5
EOF
inside systemctl daemon-reload
inside systemctl restart kestro-relay.service
restarts=$(relay_property NRestarts)
main_pid=$(relay_property MainPID)
inside sh -c "kill -STOP $main_pid"
check "restarted when its watchdog is not fed" wait_for 40 sh -c "[ \"\$(nsenter -t $leader -a systemctl show -P NRestarts kestro-relay.service)\" = $((restarts + 1)) ] && [ \"\$(nsenter -t $leader -a systemctl show -P ActiveState kestro-relay.service)\" = active ]"
check "the watchdog's stop in the journal" journal_says "Watchdog timeout"
rm "$root/etc/systemd/system/kestro-relay.service.d/watchdog.conf"
inside systemctl daemon-reload
inside systemctl stop kestro-relay.service
check "stopped with status 0" test "$(relay_property ExecMainStatus)/$(relay_property Result)" = 0/success
check "its stop in the journal" journal_says "KESTRO Internet s'arrête"
stage "restarts and stop"

echo "== a missing password"
mv "$root/etc/systemd/system/kestro-relay.service.d/site.conf" "$work/site.conf"
sed '/LoadCredential/d' "$work/site.conf" >"$root/etc/systemd/system/kestro-relay.service.d/site.conf"
inside systemctl daemon-reload
restarts=$(relay_property NRestarts)
inside systemctl start kestro-relay.service 2>/dev/null || true
check "exit status 2" wait_for 20 sh -c "[ \"\$(nsenter -t $leader -a systemctl show -P ExecMainStatus kestro-relay.service)\" = 2 ]"
check "not restarted after status 2" sh -c "sleep 7; [ \"\$(nsenter -t $leader -a systemctl show -P NRestarts kestro-relay.service)\" = $restarts ] && [ \"\$(nsenter -t $leader -a systemctl show -P ActiveState kestro-relay.service)\" = failed ]"
check "one French line at err naming the password and where to give it" sh -c \
    "nsenter -t $leader -a journalctl -q -u kestro-relay -p err -o cat | grep -q '^Aucun mot de passe : .*LoadCredential=kestro-password'"
cp "$work/site.conf" "$root/etc/systemd/system/kestro-relay.service.d/site.conf"
inside systemctl daemon-reload
inside systemctl reset-failed kestro-relay.service
stage "missing password"

echo "== following a new scoring server"
settings="/var/lib/private/kestro-relay/config/KESTRO/KESTRO Internet.conf"
inside sh -c "grep -q '^host=127.0.0.1' '$settings'"
inside sed -i 's/^\[General\]$/[General]\nfollowServerAfterSeconds=5/' "$settings"
inside systemctl stop kestro-test-scoring@127.0.0.1:8093.service
inside systemctl start kestro-test-scoring@127.0.0.2:8094.service
inside systemctl start kestro-relay.service
check "reconnects to the remembered server first" wait_for 20 journal_says "La connexion à 127.0.0.1:8093 était ouverte à la fermeture : elle est rouverte."
check "follows the server that announces itself" wait_for 40 status_says "Serveur KESTRO : 127.0.0.2:8094"
check "says so in the journal" journal_says "Le serveur KESTRO 127.0.0.1:8093 ne répond plus depuis 5 secondes et 127.0.0.2:8094 s'annonce : le relais le suit"
check "says so in the Status line" status_says "le relais le suit"
# As the manual page gives it for the system service.
inside systemctl stop kestro-relay.service
inside env XDG_CONFIG_HOME=/var/lib/kestro-relay/config XDG_DATA_HOME=/var/lib/kestro-relay/data \
    kestro-relay --forget-server >"$work/forget.log" 2>&1 || true
check "--forget-server forgets the remembered server" sh -c "grep -q 'Le serveur de tir 127.0.0.2:8094 est oublié' '$work/forget.log' && ! nsenter -t $leader -a grep -q '^host=' '$settings'"
inside systemctl start kestro-relay.service
check "then waits for a server to announce itself" wait_for 20 status_says "Serveur KESTRO : 127.0.0.2:8094"
stage "following"

echo "== upgrade, removal, purge"
old_pid=$(relay_property MainPID)
inside apt-get install -y -q --reinstall "$relay" >"$work/upgrade.log" 2>&1 ||
    { cat "$work/upgrade.log" >&2; die "apt cannot reinstall kestro-relay"; }
new_pid=$(relay_property MainPID)
check "an upgrade restarts the running relay" test "$new_pid" != "$old_pid" -a "$(relay_property ActiveState)" = active
check "the running program is the installed one" sh -c "! nsenter -t $leader -a readlink /proc/$new_pid/exe | grep -q deleted"
inside systemctl enable kestro-relay.service 2>/dev/null
inside apt-get remove -y -q kestro-internet kestro-relay >"$work/remove.log" 2>&1 ||
    { cat "$work/remove.log" >&2; die "apt cannot remove the packages"; }
check "a removal stops it" test "$(relay_property ActiveState)" = inactive
check "a removal takes its enable link away" inside test ! -e /etc/systemd/system/multi-user.target.wants/kestro-relay.service -a ! -L /etc/systemd/system/multi-user.target.wants/kestro-relay.service
check "no unit left to reload" sh -c "! nsenter -t $leader -a systemctl status kestro-relay.service 2>&1 | grep -q 'changed on disk'"
check "a removal keeps the state folder" inside test -d /var/lib/private/kestro-relay
inside apt-get purge -y -q kestro-relay >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; die "apt cannot purge"; }
check "a purge removes the state folder" inside test ! -e /var/lib/private/kestro-relay -a ! -e /var/lib/kestro-relay
stage "upgrade, removal, purge"

inside systemctl poweroff >/dev/null 2>&1 || true
wait "$nspawn_pid" 2>/dev/null || true
nspawn_pid=
stage "shutdown"

echo "== stages"
printf '  %s\n' "${stages[@]}"
if [ "$failures" -ne 0 ]; then
    echo "service check: $failures of $checks checks failed (kept in $work)" >&2
    exit 1
fi
echo "service check: $checks checks passed"
