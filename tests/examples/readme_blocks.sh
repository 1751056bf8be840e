#!/usr/bin/env bash
# Copyright 2026 The Orvalis developers
# SPDX-License-Identifier: MIT

# The documents' blocks against what they stand for.
#
# Every C block of the READMEs and of docs/*.md shows an example program word
# for word, so the documentation cannot drift from code the suite builds and
# runs. A block is preceded by a line `<!-- example: PATH -->` (PATH from the
# repository's root); it must equal the lines of PATH between
# "/* README begin */" and "/* README end */" markers, each region dedented,
# regions joined by one empty line. A C block without such a line is an
# error.
#
# Every block of commands (a fence with no language, or python) says
# whether and how the suite runs it, by the line before it:
#   <!-- run: setup -->         lines run before each later command of the
#                               page, in its shell (export PATH=...)
#   <!-- run: exits 0 -->       each line must exit 0 (within 300 s)
#   <!-- run: keeps running --> each line (a program that waits for its
#                               user) must still run after 8 s, when it is
#                               stopped
#   <!-- run: as shown -->      a transcript: each "$ COMMAND" line is run,
#                               one after another, and what it prints
#                               (stdout and stderr) must be the lines
#                               below it, up to the next "$ " line;
#                               ", numbers aside" compares them with every
#                               run of digits as one and every run of
#                               blanks as one blank (times, µs)
#   <!-- not run: REASON -->    not run by the suite, and why
# Any run mark but setup may end with " in LAB": then the block runs inside
# LAB, a command prefix the page itself gives in its text
# (`scripts/lab run --config scripts/demo-units.json --`), all of its
# commands in one lab. A python block runs as one program (python3 FILE in
# the lab, exit 0). Blocks that are neither (output, file formats) carry a
# language: text, toml, json, cmake, ...
#
# Every build tree a README names (build/NAME) must be one that a preset or
# a script makes: a reader has no other way to get it; and every program it
# runs from build/demo must be one scripts/demo builds, or one the page
# says how to build (`--target NAME`). A page that lists the Debian
# packages (it names `libtavren-korva-dev`) names each one
# cmake/Packaging.cmake makes.
#
# Every count of card functions a README gives ("the 61 card functions")
# must be the card table's (the rows of protocol/include/lxi/card_functions.def),
# so a row added there fails here until the prose follows.
#
# With --run BUILD, the commands are run instead. They run as a reader runs
# them from the top of the tree, in a scratch view of it (a folder of links
# to the tree's entries, so that the files they write stay out of it), with
# build/demo standing for BUILD (the tree under test); a comment after
# "  #" is left out, and the rack library's cache goes to the scratch
# folder.
#
#   readme_blocks.sh [--run BUILD] ROOT README...   (READMEs relative to ROOT)
set -euo pipefail

build=
if [ "${1:-}" = --run ]; then
  build=$(cd "$2" && pwd)
  shift 2
fi
root=$(cd "$1" && pwd)
shift
status=0

# The trees the presets and the scripts make.
known_trees=$(cat "$root/CMakePresets.json" "$root"/scripts/* 2>/dev/null |
  grep -oE 'build/[A-Za-z0-9_-]+' | sort -u || true)
# The Debian packages cmake/Packaging.cmake makes.
major=$(sed -n 's/^project([a-z]* VERSION \([0-9]*\)\..*/\1/p' "$root/CMakeLists.txt")
packages=$(grep -oE 'set\(lxi_package_[a-z_]+ [^)]+\)' "$root/cmake/Packaging.cmake" 2>/dev/null |
  sed -E 's/^set\(lxi_package_[a-z_]+ //; s/\)$//; s/\$\{PROJECT_VERSION_MAJOR\}/'"$major"'/')
# The programs scripts/demo builds.
demo_targets=$(sed -n 's/^targets=(\(.*\))$/\1/p' "$root/scripts/demo")

# Splits a README into its fenced blocks, in DIR: for block N, N.lines
# (its lines, dedented by the fence's indentation), N.lang, N.mark (the
# comment line before it, if any, with only blank lines between) and N.at
# (its first line's number).
split_blocks() {
  awk -v dir="$2" '
    function out(name, text) { print text > (dir "/" block "." name); close(dir "/" block "." name) }
    !inside && /^ *```/ {
      match($0, /^ */); indent = RLENGTH
      lang = substr($0, indent + 4)
      block++; inside = 1
      out("lang", lang); out("mark", mark); out("at", NR + 1)
      printf "" > (dir "/" block ".lines")
      mark = ""; next
    }
    inside && /^ *```$/ { inside = 0; close(dir "/" block ".lines"); next }
    inside { print substr($0, indent + 1) >> (dir "/" block ".lines"); next }
    /^ *<!-- (run|not run|example): .* -->$/ { mark = $0; sub(/^ */, "", mark); next }
    { if ($0 !~ /^ *$/) mark = "" }' "$1"
}

# The words of a mark: "run: exits 0 in scripts/lab run --units 3 --" gives
# kind "exits 0" and lab "scripts/lab run --units 3 --".
mark_kind() {
  local mark=$1
  mark=${mark#<!-- }
  mark=${mark% -->}
  case "$mark" in
    "run: "*) mark=${mark#run: } ;;
    *) echo "${mark%%:*}"; return ;;
  esac
  echo "${mark%% in *}"
}
mark_lab() {
  local mark=$1
  mark=${mark#<!-- }
  mark=${mark% -->}
  case "$mark" in
    "run: "*" in "*) echo "${mark#* in }" ;;
    *) echo "" ;;
  esac
}

# One command line as it runs on the tree under test.
as_run() {
  local command=${1%%  #*} mark=$'\x01'
  command=${command//\$PWD\/build\/demo/$mark}
  command=${command//build\/demo/$mark}
  echo "${command//$mark/$build}"
}

# Runs the command blocks of one README; in the scratch folder $scratch.
run_commands() {
  local readme=$1 blocks setup n kind lab mark lang driver outputs line i expected rc
  blocks=$(mktemp -d)
  split_blocks "$root/$readme" "$blocks"
  setup=$blocks/setup
  : >"$setup"
  for n in $(ls "$blocks" | sed -n 's/\.lines$//p' | sort -n); do
    mark=$(cat "$blocks/$n.mark")
    lang=$(cat "$blocks/$n.lang")
    case "$mark" in "<!-- run: "*) ;; *) continue ;; esac
    kind=$(mark_kind "$mark")
    lab=$(mark_lab "$mark")
    if [ "$kind" = setup ]; then
      while IFS= read -r line; do as_run "$line"; done <"$blocks/$n.lines" >>"$setup"
      continue
    fi
    # One driver script per block: each command in a shell of its own after
    # the page's setup, its output and status kept apart.
    outputs=$blocks/$n.out
    mkdir -p "$outputs"
    driver=$blocks/$n.driver
    {
      echo "cd '$scratch'"
      echo "export XDG_CACHE_HOME='$scratch/.cache' XDG_STATE_HOME='$scratch/.local/state' PYTHONDONTWRITEBYTECODE=1"
      # keeps COMMAND OUT: runs COMMAND in a process group of its own; 124
      # when it still runs after 8 s, and then every process of the group
      # is stopped (and waited for: the next command may need its ports).
      cat <<'DRIVER'
keeps() {
  setsid bash -c "$1" >"$2" 2>&1 &
  local pid=$! i
  for i in $(seq 80); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; echo $? >"$2.rc"; return; fi
  echo 124 >"$2.rc"
  kill -TERM -- "-$pid" 2>/dev/null
  for i in $(seq 100); do kill -0 -- "-$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL -- "-$pid" 2>/dev/null
}
DRIVER
    } >"$driver"
    i=0
    if [ "$lang" = python ]; then
      cp "$blocks/$n.lines" "$outputs/program.py"
      printf "(. '%s'; /usr/bin/python3 '%s') >'%s/1' 2>&1; echo \$? >'%s/1.rc'\n" \
        "$setup" "$outputs/program.py" "$outputs" "$outputs" >>"$driver"
      echo "python3: the block at line $(cat "$blocks/$n.at")" >"$outputs/1.command"
      i=1
    else
      while IFS= read -r line; do
        if [ "$kind" = "as shown" ] || [ "$kind" = "as shown, numbers aside" ]; then
          case "$line" in
            '$ '*) line=${line#\$ } ;;
            *) [ "$i" = 0 ] || echo "$line" >>"$outputs/$i.expected"; continue ;;
          esac
        fi
        [ -n "${line// /}" ] || continue
        i=$((i + 1))
        echo "$line" >"$outputs/$i.command"
        : >"$outputs/$i.expected"
        local command
        command=$(as_run "$line")
        if [ "$kind" = "keeps running" ]; then
          printf "keeps %q '%s/%d'\n" ". '$setup'; $command" "$outputs" "$i" >>"$driver"
        else
          printf "timeout -k 10 300 bash -c %q >'%s/%d' 2>&1; echo \$? >'%s/%d.rc'\n" \
            ". '$setup'; $command" "$outputs" "$i" "$outputs" "$i" >>"$driver"
        fi
      done <"$blocks/$n.lines"
    fi
    rc=0
    if [ -n "$lab" ]; then
      # The lab's own lines (which unitsim it runs) are not the commands'.
      (cd "$scratch" && timeout -k 10 900 bash -c "$(as_run "$lab") bash '$driver'") \
        >"$blocks/$n.lab" 2>&1 || rc=$?
    else
      (cd "$scratch" && bash "$driver") >"$blocks/$n.lab" 2>&1 || rc=$?
    fi
    for c in $(seq 1 "$i"); do
      local got=missing verdict=
      [ -f "$outputs/$c.rc" ] && got=$(cat "$outputs/$c.rc")
      case "$kind" in
        "keeps running")
          # Stopped by the time-out: it was still running.
          if [ "$got" = 124 ]; then verdict=ok; elif [ "$got" = 0 ]; then verdict="ended by itself"; else verdict="exit $got"; fi ;;
        "as shown")
          if diff -u "$outputs/$c.expected" "$outputs/$c" >"$outputs/$c.diff"; then verdict=ok; else verdict="prints otherwise"; fi ;;
        "as shown, numbers aside")
          if diff -u <(sed -E 's/[0-9]+/N/g; s/[[:blank:]]+/ /g' "$outputs/$c.expected") \
            <(sed -E 's/[0-9]+/N/g; s/[[:blank:]]+/ /g' "$outputs/$c") >"$outputs/$c.diff"; then
            verdict=ok
          else
            verdict="prints otherwise"
          fi ;;
        *)
          if [ "$got" = 0 ]; then verdict=ok; else verdict="exit $got"; fi ;;
      esac
      if [ "$verdict" = ok ]; then
        echo "$readme: runs: $(cat "$outputs/$c.command")"
      else
        echo "$readme: fails ($verdict): $(cat "$outputs/$c.command")"
        if [ -s "$outputs/$c.diff" ]; then
          sed 's/^/    /' "$outputs/$c.diff"
        elif [ -f "$outputs/$c" ]; then
          sed 's/^/    /' "$outputs/$c"
        fi
        status=1
      fi
    done
    if [ "$rc" != 0 ] && [ "$i" -gt 0 ] && [ ! -f "$outputs/$i.rc" ]; then
      echo "$readme: the lab of the block at line $(cat "$blocks/$n.at") ended early ($rc):"
      sed 's/^/    /' "$blocks/$n.lab"
      status=1
    fi
  done
  rm -rf "$blocks"
}

if [ -n "$build" ]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  for entry in "$root"/* "$root"/.[!.]*; do
    [ -e "$entry" ] && ln -s "$entry" "$scratch/"
  done
  for readme in "$@"; do run_commands "$readme"; done
  exit $status
fi

# Prints the marked regions of a source file, each dedented.
regions() {
  awk '
    /\/\* README end \*\// { inside = 0; flush(); next }
    inside { lines[++n] = $0; next }
    /\/\* README begin \*\// { inside = 1; n = 0 }
    function flush(   i, indent, m) {
      indent = 1000
      for (i = 1; i <= n; i++) {
        if (lines[i] ~ /^ *$/) continue
        match(lines[i], /^ */)
        if (RLENGTH < indent) indent = RLENGTH
      }
      if (printed++) print ""
      for (i = 1; i <= n; i++) print substr(lines[i], indent + 1)
    }' "$1"
}

# The card table's rows, when the tree has the table.
card_table=$root/protocol/include/lxi/card_functions.def
card_functions=
if [ -f "$card_table" ]; then card_functions=$(grep -c '^KORVA_CARD_FUNCTION(' "$card_table"); fi

for readme in "$@"; do
  if [ -n "$card_functions" ]; then
    for count in $(grep -ohE '\b[0-9]+ card functions' "$root/$readme" | grep -oE '^[0-9]+' | sort -u); do
      if [ "$count" != "$card_functions" ]; then
        echo "$readme: says $count card functions; the card table has $card_functions"
        status=1
      fi
    done
  fi
  for tree in $(grep -ohE 'build/[A-Za-z0-9_-]+' "$root/$readme" | sort -u); do
    if ! grep -qxF "$tree" <<<"$known_trees"; then
      echo "$readme: names $tree, which no preset or script makes"
      status=1
    fi
  done
  for program in $(grep -ohE 'build/demo/[A-Za-z0-9_-]+/[A-Za-z0-9_-]+' "$root/$readme" | sort -u); do
    name=${program##*/}
    if ! grep -qw -- "$name" <<<"$demo_targets" && ! grep -qF -- "--target $name" "$root/$readme"; then
      echo "$readme: runs $program, which scripts/demo does not build ($demo_targets)" \
        "and the page does not say how to build (--target $name)"
      status=1
    fi
  done
  if grep -qF '`libtavren-korva-dev`' "$root/$readme"; then
    for package in $packages; do
      if ! grep -qF "\`$package\`" "$root/$readme"; then
        echo "$readme: lists the Debian packages without \`$package\`"
        status=1
      fi
    done
  fi
  work=$(mktemp -d)
  split_blocks "$root/$readme" "$work"
  # The page's text without the marks: where a lab must be named.
  prose=$(grep -v '^ *<!-- ' "$root/$readme")
  for lines_file in $(ls "$work"/*.lines 2>/dev/null | sort -V); do
    block=${lines_file%.lines}
    lang=$(cat "$block.lang")
    mark=$(cat "$block.mark")
    line=$(cat "$block.at")
    line=$((line - 1))
    case "$lang" in
      c)
        path=
        case "$mark" in "<!-- example: "*) path=${mark#<!-- example: }; path=${path% -->} ;; esac
        if [ -z "$path" ]; then
          echo "$readme:$line: C block without a '<!-- example: PATH -->' line before it"
          status=1
        elif [ ! -f "$root/$path" ]; then
          echo "$readme:$line: $path does not exist"
          status=1
        elif ! diff -u <(regions "$root/$path") "$lines_file" >"$work/diff"; then
          echo "$readme:$line: the block differs from the marked lines of $path:"
          cat "$work/diff"
          status=1
        else
          echo "$readme:$line: equals $path"
        fi ;;
      "" | python | sh | bash)
        kind=$(mark_kind "$mark")
        lab=$(mark_lab "$mark")
        case "$kind" in
          setup | "exits 0" | "keeps running" | "as shown" | "as shown, numbers aside") ;;
          "not run")
            echo "$readme:$line: not run: ${mark#<!-- not run: }" | sed 's/ -->$//'
            continue ;;
          *)
            echo "$readme:$line: a block of commands without a '<!-- run: ... -->' or" \
              "'<!-- not run: REASON -->' line before it (a block of output takes a language: text)"
            status=1
            continue ;;
        esac
        if [ -n "$lab" ] && ! grep -qF -- "$lab" <<<"$prose"; then
          echo "$readme:$line: runs in '$lab', which the page does not name"
          status=1
        elif [[ $kind == "as shown"* ]] && ! grep -q '^\$ ' "$lines_file"; then
          echo "$readme:$line: a transcript without a '\$ COMMAND' line"
          status=1
        else
          echo "$readme:$line: run ($kind${lab:+ in $lab})"
        fi ;;
    esac
  done
  rm -rf "$work"
done
exit $status
