#!/usr/bin/env bash
# The soak run, the real window offscreen between the scoring-server simulator and the
# results-site double, in two phases:
#   relay    100 000 documents of mixed kinds and sizes, while the site goes down twice for 5 s
#            and the simulator drops the connection every 25 000 documents;
#   waiting  the site stays down while 100 000 documents of 10 KiB pile up in the outbox, the
#            process's memory staying under 100 MiB, then it comes up.
# Each phase checks, from the site's own request log, that it accepted every document of a known
# kind in the order the simulator sent them ("Lost: 0", "Out of order: 0"), and prints the memory
# figures. The files of a phase (documents, the application's settings, outbox and journal, the
# site's logs, memory samples) stay in BUILD/soak/PHASE; the site's request logs, which hold every
# document, only when something was wrong. Ends with 1 when a phase found a fault.
#
# The simulator announces itself on UDP port 5433 of this computer, where other programs may
# listen and announce too: where the system allows it, the run gets a network of its own.
#
# Usage: bench/soak.sh [BUILD] [relay|waiting] [kestro-soak options, see --help]
# e.g. bench/soak.sh build waiting --waiting-documents 20000
set -euo pipefail
if [ -z "${KESTRO_SOAK_NETWORK:-}" ] && command -v ip >/dev/null &&
    unshare --net --map-root-user true 2>/dev/null; then
    exec env KESTRO_SOAK_NETWORK=own unshare --net --map-root-user "$0" "$@"
fi
if [ "${KESTRO_SOAK_NETWORK:-}" = own ]; then
    ip link set lo up
else
    echo "soak: no network of its own; UDP port 5433 is shared with this computer" >&2
fi

build=$(realpath "${1:-build}")
shift || true
phases=(relay waiting)
if [ "${1:-}" = relay ] || [ "${1:-}" = waiting ]; then
    phases=("$1")
    shift
fi

status=0
for phase in "${phases[@]}"; do
    "$build/bench/kestro-soak" --tools "$build/tools" --work "$build/soak/$phase" \
        --phase "$phase" "$@" || status=1
done
exit $status
