#!/usr/bin/env bash
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# cmake/DebLdconfigTrigger.cmake on packages shaped as CPack makes them: a
# library package with the ldconfig trigger loses the postinst and postrm
# that only call ldconfig and keeps its trigger, files and owners; a package
# without the trigger, and a script that does more, are left alone.
#   deb_ldconfig_trigger.sh SOURCE_DIR
set -euo pipefail
source=$1
command -v dpkg-deb >/dev/null || { echo "no dpkg-deb"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# make NAME TRIGGER(yes/no) POSTINST_EXTRA
make_package() {
  local name=$1 trigger=$2 extra=$3 tree=$work/$1
  mkdir -p "$tree/DEBIAN" "$tree/usr/lib/x86_64-linux-gnu"
  printf 'Package: %s\nVersion: 1.0.0\nArchitecture: amd64\nMaintainer: t <t@example.org>\nDescription: test\n' \
    "$name" >"$tree/DEBIAN/control"
  [ "$trigger" = no ] || cp "$source/packaging/debian/triggers" "$tree/DEBIAN/triggers"
  printf '#!/bin/sh\n\nset -e\nif [ "$1" = "configure" ]; then\n\tldconfig\nfi\n%s' "$extra" \
    >"$tree/DEBIAN/postinst"
  printf '#!/bin/sh\n\nset -e\nif [ "$1" = "remove" ]; then\n\tldconfig\nfi\n' >"$tree/DEBIAN/postrm"
  chmod 755 "$tree/DEBIAN/postinst" "$tree/DEBIAN/postrm"
  echo library >"$tree/usr/lib/x86_64-linux-gnu/libx.so.1.0.0"
  ln -s libx.so.1.0.0 "$tree/usr/lib/x86_64-linux-gnu/libx.so.1"
  dpkg-deb --root-owner-group --build "$tree" "$work/$name.deb" >/dev/null
  rm -rf "$tree"
}
make_package libwith yes ""
make_package libwithout no ""
make_package libmore yes 'touch /var/lib/something
'

cmake -DCPACK_PACKAGE_FILES="$work/libwith.deb;$work/libwithout.deb;$work/libmore.deb" \
  -P "$source/cmake/DebLdconfigTrigger.cmake" || fail "the script"

control() { dpkg-deb --ctrl-tarfile "$work/$1.deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' '; }
[ "$(control libwith)" = "control triggers " ] || fail "libwith's control files: $(control libwith)"
[ "$(dpkg-deb --info "$work/libwith.deb" triggers)" = "activate-noawait ldconfig" ] ||
  fail "libwith's trigger"
contents=$(dpkg-deb --contents "$work/libwith.deb")
grep -q 'root/root .* ./usr/lib/x86_64-linux-gnu/libx.so.1.0.0$' <<<"$contents" || fail "libwith's files: $contents"
grep -q 'libx.so.1 -> libx.so.1.0.0$' <<<"$contents" || fail "libwith's link: $contents"
[ "$(control libwithout)" = "control postinst postrm " ] || fail "libwithout: $(control libwithout)"
[ "$(control libmore)" = "control postinst triggers " ] || fail "libmore: $(control libmore)"
echo "ldconfig calls gone where the trigger does their work, kept elsewhere"
