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
            ./usr/share/man/man1/dromlet.1.gz; do
    grep -q -- " $path\$" <<<"$contents" || { echo "package lacks $path"; exit 1; }
done
info=$(dpkg-deb --field "$deb" Package Version Depends)
echo "$info"
grep -q '^Version: 1.0.0.1$' <<<"$info" || { echo "wrong version"; exit 1; }
grep -q 'libqt6widgets6' <<<"$info" || { echo "dependencies not computed"; exit 1; }
grep -q 'libavahi-client3' <<<"$info" || { echo "dependencies not computed"; exit 1; }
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
