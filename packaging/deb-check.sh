#!/bin/sh
# Checks the two built Debian packages without installing them: the computed dependencies, the
# file lists, the names that tie the menu entry, the icon and the metainfo together, the units,
# lintian's verdict and a start of the unpacked programs.
# Usage: deb-check.sh RELAY.deb WINDOW.deb APP_ID QT_MAJOR
set -eu
relay_deb=$1
deb=$2
app_id=$3
qt_major=$4
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "deb check: $*" >&2
    exit 1
}

# $1: a package; the names of its dependencies, one a line, in $work/depends.
depends_of() {
    depends=$(dpkg-deb -f "$1" Depends)
    echo "$(dpkg-deb -f "$1" Package) depends: $depends"
    printf '%s\n' "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/[ (].*//' >"$work/depends"
}

# $1: a package; fails unless it holds exactly the files listed on the standard input.
holds() {
    sort >"$work/expected"
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sort >"$work/files"
    diff -u "$work/expected" "$work/files" || fail "$1 does not hold exactly its files"
}

case $qt_major in
5) relay_libraries="libqt5core5a libqt5network5 libqt5keychain1"
    window_libraries="libqt5core5a libqt5gui5 libqt5widgets5 qttranslations5-l10n" other=6 ;;
6) relay_libraries="libqt6core6 libqt6network6 libqt6keychain1"
    window_libraries="libqt6core6 libqt6gui6 libqt6widgets6 qt6-translations-l10n" other=5 ;;
*) fail "Qt major version '$qt_major' is neither 5 nor 6" ;;
esac

depends_of "$relay_deb"
for library in libc6 libstdc++6 libsystemd0 libcurl4 libsqlite3-0 $relay_libraries; do
    grep -qx "$library" "$work/depends" || fail "kestro-relay does not depend on $library"
done
# A box beside the scoring server gets neither a display's libraries nor a desktop's keyring.
if grep -E '^(libqt[56](gui|widgets|opengl)|libx11|libxcb|libgl|libegl|gnome-keyring|kwallet)' \
    "$work/depends" || grep -E 'translations' "$work/depends"; then
    fail "kestro-relay depends on a graphical library, a keyring or Qt's translations"
fi
[ -z "$(dpkg-deb -f "$relay_deb" Recommends)" ] || fail "kestro-relay recommends packages"

depends_of "$deb"
for library in libc6 libstdc++6 kestro-relay $window_libraries; do
    grep -qx "$library" "$work/depends" || fail "kestro-internet does not depend on $library"
done
for package in "$relay_deb" "$deb"; do
    dpkg-deb -f "$package" Depends | grep -q "libqt$other" &&
        fail "the Qt $qt_major build of $package depends on Qt $other libraries"
done

recommends=$(dpkg-deb -f "$deb" Recommends)
printf '%s\n' "$recommends" | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | grep -qx xdg-utils ||
    fail "xdg-utils is not recommended (Recommends: $recommends)"

holds "$relay_deb" <<EOF
./lib/systemd/system/kestro-relay.service
./usr/bin/kestro-relay
./usr/lib/systemd/user/kestro-relay.service
./usr/share/doc/kestro-relay/changelog.gz
./usr/share/doc/kestro-relay/copyright
./usr/share/man/man1/kestro-relay.1.gz
EOF
holds "$deb" <<EOF
./usr/bin/kestro-internet
./usr/share/applications/$app_id.desktop
./usr/share/doc/kestro-internet/changelog.gz
./usr/share/doc/kestro-internet/copyright
./usr/share/icons/hicolor/64x64/apps/$app_id.png
./usr/share/metainfo/$app_id.metainfo.xml
EOF

root="$work/root"
dpkg -x "$relay_deb" "$root"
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
# The manual page reads without a complaint and documents every option.
manual=$(MANWIDTH=100 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/kestro-relay.1.gz" \
    2>"$work/man-warnings")
[ ! -s "$work/man-warnings" ] || fail "the manual page: $(cat "$work/man-warnings")"
"$root/usr/bin/kestro-relay" --help | sed -n 's/^ *\(-[a-z-]*, \)\{0,1\}\(--[a-z-]*\).*/\2/p' |
    while read -r option; do
        printf '%s\n' "$manual" | grep -q -- "$option" || fail "the manual page lacks $option"
    done

# The window's package leaves the services to the relay's.
dpkg-deb -e "$deb" "$work/control"
if grep -rs 'systemctl\|deb-systemd' "$work/control"; then
    fail "a maintainer script of kestro-internet deals with the services"
fi
# Each unit as systemd reads it, its program the one unpacked; any complaint fails.
for manager in system user; do
    unit="$work/$manager/kestro-relay.service"
    mkdir -p "$work/$manager"
    case $manager in
    system) installed="$root/lib/systemd/system/kestro-relay.service" ;;
    user) installed="$root/usr/lib/systemd/user/kestro-relay.service" ;;
    esac
    sed "s#^ExecStart=/usr/bin/#ExecStart=$root/usr/bin/#" "$installed" >"$unit"
    grep -q '^Type=notify$' "$unit" || fail "the $manager unit does not wait for the ready notification"
    grep -q '^WatchdogSec=' "$unit" || fail "the $manager unit has no watchdog"
    grep -q '^# .*LoadCredential' "$unit" || fail "the $manager unit does not show how to give the password"
    complaints=$(systemd-analyze verify "$unit" 2>&1) || fail "$manager unit: $complaints"
    [ -z "$complaints" ] || fail "$manager unit: $complaints"
done

# Lintian's errors fail; its warnings are shown.
for package in "$relay_deb" "$deb"; do
    status=0
    lintian --tag-display-limit 0 "$package" >"$work/lintian" 2>&1 || status=$?
    cat "$work/lintian"
    if grep -q '^E: ' "$work/lintian"; then
        fail "lintian reports errors on $package"
    fi
    [ "$status" -eq 0 ] ||
        fail "lintian could not check $package (status $status)"
done

"$here/startup-check.sh" "$root/usr/bin/kestro-internet"
