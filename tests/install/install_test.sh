#!/usr/bin/env bash
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# Installs a build tree into a temporary prefix, moves the installed tree
# elsewhere and uses it there as an outside project would (so nothing in it
# may name the prefix it was installed to): the installed tree holds
# exactly the expected files, the example program (and the rack library's,
# switch_path) builds against it through pkg-config and through
# find_package, and both builds of the first read the cards of the
# installed unitsim on loopback through the installed libraries.
#   install_test.sh BUILD_DIR SOURCE_DIR LIBDIR "TARGETS PRESENT" [C_FLAGS [LINK_FLAGS]]
# (C_FLAGS for compiling and linking the example, LINK_FLAGS for linking
# only: a sanitizer build's.)
set -euo pipefail
build=$1 source=$2 libdir=$3 present=$4 cflags=${5:-} ldflags=${6:-}
work=$(mktemp -d)
unitsim_pid=
cleanup() {
  [ -z "$unitsim_pid" ] || kill "$unitsim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
prefix=$work/moved/prefix
fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/installed" >"$work/install.log" ||
  { cat "$work/install.log"; fail "install"; }
mkdir -p "$work/moved"
mv "$work/installed" "$prefix"

# The tree: every expected file whose target exists here, nothing else (no
# tests, no simulated driver, no internal library).
awk -v libdir="$libdir" -v present=" $present " '
  /^#/ || NF == 0 {next}
  NF == 1 || index(present, " " $2 " ") {gsub("@LIBDIR@", libdir, $1); print $1}
' "$source/tests/install/expected_files.txt" | LC_ALL=C sort >"$work/expected"
(cd "$prefix" && find . -type f -o -type l) | sed 's|^\./||' | LC_ALL=C sort >"$work/actual"
diff -u "$work/expected" "$work/actual" || fail "installed tree differs (- expected, + installed)"
[ "$(readlink "$prefix/$libdir/libtavren.so")" = libtavren.so.1 ] || fail "libtavren.so link"
[ "$(readlink "$prefix/$libdir/libtavren.so.1")" = libtavren.so.1.0.0 ] || fail "libtavren.so.1 link"
# (grep reads captured texts: grep -q closing a pipe early fails it under
# pipefail.)
dynamic=$(readelf -d "$prefix/$libdir/libkorva.so.1.0.0")
grep -q 'SONAME.*\[libkorva.so.1\]' <<<"$dynamic" || fail "libkorva SONAME"
if grep -q -E 'RPATH|RUNPATH' <<<"$dynamic"; then
  fail "libkorva.so keeps a build search path"
fi

example=$source/examples/list_cards.c
cc=${CC:-cc}
# Through pkg-config, whose files name their prefix from where they lie.
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
for lib in tavren korva sarna; do
  for flags in --cflags --libs-only-L; do
    got=$(pkg-config "$flags" "$lib")
    [[ $got == *"$prefix/"* && $got != *"$work/installed"* ]] || fail "pkg-config $flags $lib: $got"
  done
done
read -r -a pc_flags <<<"$(pkg-config --cflags --libs tavren korva)"
read -r -a extra <<<"$cflags $ldflags"
"$cc" -Wall -Wextra -Werror "${extra[@]}" "$example" "${pc_flags[@]}" -o "$work/list_cards_pc" \
  || fail "pkg-config build"
# Through find_package(Korva), which finds Tavren itself.
cmake -S "$source/tests/install/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DLIST_CARDS_SOURCE="$example" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror $cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  >"$work/consumer.log" 2>&1 \
  && cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 \
  || { cat "$work/consumer.log"; fail "find_package build"; }

# Both programs bind the functions under the libraries' version nodes.
for program in "$work/list_cards_pc" "$work/consumer/list_cards"; do
  symbols=$(nm -D --undefined-only --with-symbol-versions "$program")
  grep -q 'KORVA_CardId@KORVA_1.0$' <<<"$symbols" || fail "$program: unversioned KORVA_CardId"
  grep -q 'TAVREN_Connect@TAVREN_1.0$' <<<"$symbols" || fail "$program: unversioned TAVREN_Connect"
done

# The rack library's example, through pkg-config (sarna) and find_package(Sarna).
rack_example=$source/examples/switch_path.c
read -r -a sarna_flags <<<"$(pkg-config --cflags --libs sarna)"
"$cc" -Wall -Wextra -Werror "${extra[@]}" "$rack_example" "${sarna_flags[@]}" \
  -o "$work/switch_path_pc" || fail "pkg-config build of switch_path"
mkdir -p "$work/sarna_consumer"
printf '%s\n' "cmake_minimum_required(VERSION 3.25)" "project(sarna_consumer C)" \
  "find_package(Sarna 1.0 REQUIRED)" "add_executable(switch_path \"$rack_example\")" \
  "target_link_libraries(switch_path PRIVATE Sarna::sarna)" >"$work/sarna_consumer/CMakeLists.txt"
cmake -S "$work/sarna_consumer" -B "$work/sarna_consumer/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror $cflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  >"$work/sarna_consumer.log" 2>&1 \
  && cmake --build "$work/sarna_consumer/build" >>"$work/sarna_consumer.log" 2>&1 \
  || { cat "$work/sarna_consumer.log"; fail "find_package(Sarna) build"; }
for program in "$work/switch_path_pc" "$work/sarna_consumer/build/switch_path"; do
  symbols=$(nm -D --undefined-only --with-symbol-versions "$program")
  grep -q 'SARNA_Connect@SARNA_1.0$' <<<"$symbols" || fail "$program: unversioned SARNA_Connect"
done

case " $present " in *" unitsim "*) ;; *) echo "no unitsim here: built, not run"; exit 0 ;; esac
# The installed simulator on loopback, every port picked by the system.
mkfifo "$work/ready"
"$prefix/bin/unitsim" --first-address 127.0.0.1 --session-port 0 --echo-port 0 --http-port 0 \
  --http-fallback-port 0 --udp-port 0 >"$work/ready" &
unitsim_pid=$!
exec 3<"$work/ready"
read -r -t 20 line <&3 || fail "unitsim did not start"
[[ $line =~ session\ port\ ([0-9]+) ]] || fail "unitsim said: $line"
port=${BASH_REMATCH[1]}

export LD_LIBRARY_PATH=$prefix/$libdir
for program in "$work/list_cards_pc" "$work/consumer/list_cards"; do
  libraries=$(ldd "$program")
  grep -q "libkorva.so.1 => $prefix/$libdir/" <<<"$libraries" || fail "$program: not the installed libkorva"
  output=$("$program" 127.0.0.1 "$port") || fail "$program: $output"
  echo "$output"
  grep -q -x '3 free card(s)' <<<"$output" || fail "$program: card count"
  [ "$(grep -c -E '^bus [0-9]+ slot [0-9]+: .+' <<<"$output")" -eq 3 ] || fail "$program: card identities"
done
echo "installed tree, both builds and the card calls as expected"
