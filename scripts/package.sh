#!/usr/bin/env bash
# Builds the Debian package from the tree scripts/test.sh builds and tests
# (build/, with the package's flags: scripts/build.sh), running the tests
# first when they have not passed on the programs as they are; then checks
# it: the files it installs (unpacked into a scratch folder, nothing is
# installed on this machine), its dependencies, the programs' --version, the
# desktop entry, the AppStream metainfo, the manual pages, the programs'
# hardening and lintian --pedantic (no tag but the overridden ones).
#   scripts/package.sh   (the .deb is left in build/)
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 0 ] || { echo "usage: scripts/package.sh" >&2; exit 2; }
scripts/deps.sh package

dir=build
# Built as scripts/test.sh builds it (after a test run, nothing to do), and
# tested unless every test passed since the programs were last linked.
scripts/build.sh "$dir" -DSONDREL_TESTS=ON
programs=("$dir/app/sondrel" "$dir/tools/sondrel-air" "$dir/tools/linktest/sondrel-linktest")
tested=1
for program in "${programs[@]}"; do
    [ -f "$dir/tests-passed" ] && [ ! "$program" -nt "$dir/tests-passed" ] || tested=0
done
if [ "$tested" = 0 ]; then
    echo "package: the tests have not passed on these programs; running them first"
    scripts/test.sh
fi
rm -f "$dir"/sondrel_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
debs=("$dir"/sondrel_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || { echo "package: no sondrel_*.deb in $dir" >&2; exit 1; }

failed=0
fail() {
    echo "package: $*" >&2
    failed=1
}

root=$(mktemp -d -t sondrel-deb.XXXXXX)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

version=$(sed -n 's/^project(Sondrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version is not $version"

# Every file the package must hold.
want=(
    usr/bin/sondrel
    usr/bin/sondrel-air
    usr/bin/sondrel-linktest
    usr/share/applications/sondrel.desktop
    usr/share/icons/hicolor/scalable/apps/sondrel.svg
    usr/share/metainfo/org.sondrel.Sondrel.metainfo.xml
    usr/share/doc/sondrel/copyright
    usr/share/doc/sondrel/changelog.gz
    usr/share/lintian/overrides/sondrel
)
for size in 16 32 48 64 128 256; do
    want+=("usr/share/icons/hicolor/${size}x${size}/apps/sondrel.png")
done
for page in docs/man/*.1; do
    want+=("usr/share/man/man1/$(basename "$page").gz")
done
for f in "${want[@]}"; do
    [ -f "$root/$f" ] || fail "missing $f"
done
# Nothing outside /usr; every program has its manual page and is stripped.
outside=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || fail "files outside /usr: $outside"
for program in "$root"/usr/bin/*; do
    name=$(basename "$program")
    [ -f "$root/usr/share/man/man1/$name.1.gz" ] || fail "$name has no manual page"
    file -b "$program" | grep -q ', stripped' || fail "$name is not stripped"
done

# Library dependencies come from dpkg-shlibdeps: the Qt and C++ libraries.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libstdc++6 libc6; do
    grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

# The programs answer without a display and without being installed.
for program in sondrel sondrel-air sondrel-linktest; do
    got=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/$program" --version)
    [ "$got" = "$program (Sondrel) $version" ] || fail "$program --version says '$got'"
done

desktop-file-validate "$root/usr/share/applications/sondrel.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.sondrel.Sondrel.metainfo.xml" \
    >/dev/null || fail "metainfo (appstreamcli validate)"
for page in "$root"/usr/share/man/man1/*.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
        man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

# Every program linked with full RELRO (relocations read-only after start),
# and no .comment section left in it.
for program in "$root"/usr/bin/*; do
    name=$(basename "$program")
    readelf -d "$program" | grep -q 'BIND_NOW\|FLAGS.*NOW' || fail "$name is not linked with -z now"
    if objdump -h "$program" | grep -q ' \.comment '; then
        fail "$name keeps a .comment section"
    fi
done

# lintian, pedantic: any tag but those packaging/lintian-overrides lets pass
# (each with its reason) fails.
lintian --pedantic --fail-on error,warning,info,pedantic --tag-display-limit 0 "$deb" ||
    fail "lintian --pedantic reports tags"

[ "$failed" = 0 ] || exit 1
echo "package: $deb"
dpkg-deb -c "$deb" | awk '{print "  " $6}'
echo "package: checked; Depends: $depends"
