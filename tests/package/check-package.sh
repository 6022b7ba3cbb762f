#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package from a configured build folder and checks what it installs.
set -euo pipefail
build=$1
cd "$build"
rm -f dromlet_*.deb
cpack -G DEB >/dev/null
deb=$(ls dromlet_*.deb)
contents=$(dpkg-deb --contents "$deb")
for path in ./usr/bin/dromlet \
            ./usr/share/applications/io.github.dromlet.Dromlet.desktop \
            ./usr/share/metainfo/io.github.dromlet.Dromlet.metainfo.xml \
            ./usr/share/icons/hicolor/scalable/apps/io.github.dromlet.Dromlet.svg \
            ./usr/share/icons/hicolor/16x16/apps/io.github.dromlet.Dromlet.png \
            ./usr/share/icons/hicolor/256x256/apps/io.github.dromlet.Dromlet.png \
            ./usr/share/dromlet/sweep.schema.json \
            ./usr/share/man/man1/dromlet.1.gz \
            ./usr/share/doc/dromlet/copyright \
            ./usr/share/doc/dromlet/changelog.gz; do
    grep -q -- " $path\$" <<<"$contents" || { echo "package lacks $path"; exit 1; }
done
info=$(dpkg-deb --field "$deb" Package Version Depends Recommends Suggests)
echo "$info"
grep -q '^Version: 1.0.0.1$' <<<"$info" || { echo "wrong version"; exit 1; }
grep -q 'libqt6widgets6' <<<"$info" || { echo "dependencies not computed"; exit 1; }
grep -q 'libavahi-client3' <<<"$info" || { echo "dependencies not computed"; exit 1; }
grep -q '^Recommends: avahi-daemon$' <<<"$info" || { echo "avahi-daemon not recommended"; exit 1; }
grep -q '^Suggests: .*libavahi-compat-libdnssd1' <<<"$info" || { echo "the dns_sd library not suggested"; exit 1; }
# lintian as a Debian maintainer runs it: no error or warning. Where the build has the
# distribution's hardening flags (DROMLET_HARDENED), the program must show them too.
lint=$(lintian --pedantic --info "$deb" 2>&1 | grep -v '^running with root privileges' || true)
echo "${lint:-lintian: no tags}"
if grep -E '^[EW]: ' <<<"$lint"; then echo "lintian reports errors or warnings"; exit 1; fi
if grep -q '^DROMLET_HARDENED:INTERNAL=ON$' CMakeCache.txt &&
    grep -E '^I: .*(hardening-no-|binary-has-unneeded-section)' <<<"$lint"; then
    echo "the program lacks the hardening or stripping lintian looks for"
    exit 1
fi
# The packaged files must validate where they land, too.
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/io.github.dromlet.Dromlet.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.dromlet.Dromlet.metainfo.xml" >/dev/null
/usr/bin/python3 -c 'import json, sys, jsonschema
jsonschema.Draft202012Validator.check_schema(json.load(open(sys.argv[1], encoding="utf-8")))' \
    "$root/usr/share/dromlet/sweep.schema.json"
echo "package ok: $deb"
