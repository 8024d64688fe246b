#!/bin/sh
# Checks a built Debian package without installing it: the computed dependencies, the file list,
# the names that tie the menu entry, the icon and the metainfo together, and a start of the
# unpacked program.
# Usage: deb-check.sh PACKAGE.deb APP_ID QT_MAJOR
set -eu
deb=$1
app_id=$2
qt_major=$3
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "deb check: $*" >&2
    exit 1
}

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
printf '%s\n' "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/[ (].*//' >"$work/depends"
case $qt_major in
5) qt_libraries="libqt5core5a libqt5gui5 libqt5widgets5 libqt5network5 libqt5keychain1
    qttranslations5-l10n" other=6 ;;
6) qt_libraries="libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6keychain1
    qt6-translations-l10n" other=5 ;;
*) fail "Qt major version '$qt_major' is neither 5 nor 6" ;;
esac
for library in libc6 libstdc++6 libsystemd0 $qt_libraries; do
    grep -qx "$library" "$work/depends" || fail "no dependency on $library"
done
if grep -q "^libqt$other" "$work/depends"; then
    fail "the Qt $qt_major build depends on Qt $other libraries"
fi

recommends=$(dpkg-deb -f "$deb" Recommends)
printf '%s\n' "$recommends" | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | grep -qx xdg-utils ||
    fail "xdg-utils is not recommended (Recommends: $recommends)"

dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$work/files"
cat >"$work/expected" <<EOF
./usr/bin/kestro-internet
./usr/bin/kestro-relay
./usr/lib/systemd/system/kestro-relay.service
./usr/lib/systemd/user/kestro-relay.service
./usr/share/applications/$app_id.desktop
./usr/share/icons/hicolor/64x64/apps/$app_id.png
./usr/share/metainfo/$app_id.metainfo.xml
EOF
sort -o "$work/expected" "$work/expected"
if ! diff -u "$work/expected" "$work/files"; then
    fail "the package does not hold exactly the application's files"
fi

root="$work/root"
dpkg -x "$deb" "$root"
desktop="$root/usr/share/applications/$app_id.desktop"
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
[ -x "$root/usr/bin/$exec_line" ] || fail "Exec=$exec_line is not the packaged program"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$root/usr/share/icons/hicolor/64x64/apps/$icon.png" ] || fail "Icon=$icon is not packaged"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" \
    "$root/usr/share/metainfo/$app_id.metainfo.xml" || fail "the metainfo launches another entry"

# The relay without a window needs no display: neither Qt's GUI nor its widgets.
if objdump -p "$root/usr/bin/kestro-relay" | grep -E 'NEEDED +libQt[56](Gui|Widgets)'; then
    fail "kestro-relay links Qt's GUI libraries"
fi
"$root/usr/bin/kestro-relay" --version | grep -qx "kestro-relay [0-9.]*" ||
    fail "the packaged kestro-relay does not start"
# Installed, the services stay disabled: no maintainer script enables or starts them.
dpkg-deb -e "$deb" "$work/control"
if grep -rs 'systemctl\|deb-systemd' "$work/control"; then
    fail "a maintainer script enables or starts the services"
fi
# Each unit as systemd reads it, its program the one unpacked; any complaint fails.
for manager in system user; do
    unit="$work/$manager/kestro-relay.service"
    mkdir -p "$work/$manager"
    sed "s#^ExecStart=/usr/bin/#ExecStart=$root/usr/bin/#" \
        "$root/usr/lib/systemd/$manager/kestro-relay.service" >"$unit"
    grep -q '^Type=notify$' "$unit" || fail "the $manager unit does not wait for the ready notification"
    grep -q '^WatchdogSec=' "$unit" || fail "the $manager unit has no watchdog"
    grep -q '^# .*LoadCredential' "$unit" || fail "the $manager unit does not show how to give the password"
    complaints=$(systemd-analyze verify "$unit" 2>&1) || fail "$manager unit: $complaints"
    [ -z "$complaints" ] || fail "$manager unit: $complaints"
done

"$here/startup-check.sh" "$root/usr/bin/kestro-internet"
