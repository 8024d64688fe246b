#!/bin/sh
# Installs the two Debian packages into a fresh, minimal Debian 12 root with apt, so that apt
# resolves the computed dependencies, then starts the installed programs there without a display.
# Needs root, debootstrap and access to the Debian mirror. The root is removed after a success
# and kept for inspection after a failure.
# Usage: root-check.sh RELAY.deb WINDOW.deb ROOT_FOLDER (KESTRO_MIRROR in the environment
# overrides the mirror, the host's own for the release by default)
set -eu
relay_deb=$(realpath "$1")
deb=$(realpath "$2")
root=$3
case $root in
'' | /) echo "root check: refusing the root folder '$root'" >&2; exit 1 ;;
esac
here=$(realpath "$(dirname "$0")")
mirror=${KESTRO_MIRROR:-$(apt-get indextargets --format '$(REPO_URI)' 'Codename: bookworm' \
    'Created-By: Packages' 2>/dev/null | head -n 1)}
mirror=${mirror:-http://deb.debian.org/debian}

rm -rf "$root"
echo "== debootstrap bookworm from $mirror into $root"
start=$(date +%s)
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    { tail -n 20 "$root.debootstrap.log" >&2; exit 1; }
echo "   done in $(($(date +%s) - start)) s"

cp "$relay_deb" "$deb" "$here/startup-check.sh" "$root/tmp/"
chmod 644 "$root/tmp/$(basename "$relay_deb")" "$root/tmp/$(basename "$deb")"
echo "== apt-get install ./$(basename "$relay_deb") ./$(basename "$deb")"
start=$(date +%s)
chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    sh -c 'apt-get update -q &&
        apt-get install -y -q -o Dpkg::Use-Pty=0 --no-install-recommends "/tmp/$1" "/tmp/$2"' \
    sh "$(basename "$relay_deb")" "$(basename "$deb")"
echo "   done in $(($(date +%s) - start)) s"

echo "== installed files"
chroot "$root" dpkg -L kestro-relay kestro-internet
echo "== start of the installed program"
# In a network namespace of its own, so that it neither hears nor disturbs the host's network.
unshare --net chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root sh /tmp/startup-check.sh kestro-internet
echo "== the relay without a window"
chroot "$root" env -i PATH=/usr/bin:/bin kestro-relay --version

rm -rf "$root" "$root.debootstrap.log"
echo "package check: passed"
