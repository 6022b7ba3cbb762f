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
            ./usr/share/dromlet/watch-event.schema.json \
            ./usr/lib/systemd/system/dromlet-watch.service \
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
for schema in sweep watch-event; do
    /usr/bin/python3 -c 'import json, sys, jsonschema
jsonschema.Draft202012Validator.check_schema(json.load(open(sys.argv[1], encoding="utf-8")))' \
        "$root/usr/share/dromlet/$schema.schema.json"
done
# The unit as systemd reads it, with its program where the package puts it (here under $root):
# verify needs the program to exist. The manual page it names is checked on its own.
unit=$root/usr/lib/systemd/system/dromlet-watch.service
grep -qx 'ExecStart=/usr/bin/dromlet --watch --quiet' "$unit" || { echo "the unit runs something else"; exit 1; }
grep -qx 'Documentation=man:dromlet(1)' "$unit" || { echo "the unit names no manual page"; exit 1; }
mkdir "$root/verify"
sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$unit" >"$root/verify/dromlet-watch.service"
systemd-analyze verify --man=no "$root/verify/dromlet-watch.service"
# Installed, never enabled or started: no maintainer script, nothing under /etc.
if dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E '(pre|post)(inst|rm)$'; then
    echo "the package runs maintainer scripts"
    exit 1
fi
if grep -q ' \./etc/' <<<"$contents"; then echo "the package installs into /etc"; exit 1; fi
echo "package ok: $deb"
