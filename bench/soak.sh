#!/usr/bin/env bash
# The soak run: the real window, offscreen, relays 100 000 documents of mixed kinds and sizes from
# the scoring-server simulator to the results-site double, while the site goes down twice and the
# simulator drops the connection every 25 000 documents. Prints the counts from end to end and the
# process's memory; the run's files (documents, site logs, memory samples) stay in BUILD/soak.
#
# Usage: bench/soak.sh [BUILD] [kestro-soak options, see --help]
set -euo pipefail
build=$(realpath "${1:-build}")
shift || true
exec "$build/bench/kestro-soak" --tools "$build/tools" --work "$build/soak" "$@"
