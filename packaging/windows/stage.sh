#!/usr/bin/env bash
# Gathers what the installer puts in the program's folder: the window and the relay without a
# screen, every library they load (found by their imports, and theirs), Qt's plugins for the
# screen and the native style, Qt's French translation, qt.conf that tells Qt they are there, and
# the icon.
# $1: the folder to fill, $2: the window's program, $3: the relay's, $4: the C++ cross compiler,
# $5: Qt's French translation, $6: the icon (PNG), then the folders of the Windows libraries.
set -euo pipefail
stage=$1 program=$2 relay=$3 compiler=$4 translation=$5 icon=$6
shift 6
objdump=x86_64-w64-mingw32-objdump

search=()
for prefix in "$@"; do
    for dir in "$prefix/bin" "$prefix/lib"; do
        if [ -d "$dir" ]; then search+=("$dir"); fi
    done
done
# The compiler's own run-time libraries.
for runtime in libstdc++-6.dll libwinpthread-1.dll; do
    found=$("$compiler" -print-file-name=$runtime)
    if [ -f "$found" ]; then search+=("$(dirname "$found")"); fi
done

rm -rf "$stage"
mkdir -p "$stage/plugins/platforms" "$stage/plugins/styles" "$stage/translations"

# $1: a DLL's name as imported; its file among the search folders (names are case-insensitive),
# or nothing for the system's own.
find_dll() {
    local dir
    for dir in "${search[@]}"; do
        find "$dir" -maxdepth 1 -iname "$1" -print -quit
    done | head -n 1
}

# $1: a program or library; copies the libraries it needs into the stage, once each.
copy_imports() {
    local name file
    for name in $("$objdump" -p "$1" | awk '/DLL Name:/ {print $3}'); do
        [ -e "$stage/$name" ] && continue
        file=$(find_dll "$name")
        [ -n "$file" ] || continue
        cp "$file" "$stage/$name"
        copy_imports "$stage/$name"
    done
}

for each in "$program" "$relay"; do
    cp "$each" "$stage/"
    copy_imports "$each"
done
qt_plugins=
for prefix in "$@"; do
    if [ -d "$prefix/plugins/platforms" ]; then qt_plugins=$prefix/plugins; fi
done
cp "$qt_plugins/platforms/qwindows.dll" "$stage/plugins/platforms/"
cp "$qt_plugins/styles/qwindowsvistastyle.dll" "$stage/plugins/styles/"
for plugin in "$stage"/plugins/*/*.dll; do copy_imports "$plugin"; done
cp "$translation" "$stage/translations/"
printf '[Paths]\nPrefix = .\nPlugins = plugins\nTranslations = translations\n' >"$stage/qt.conf"
convert "$icon" -define icon:auto-resize=64,48,32,16 "$stage/kestro-internet.ico"
