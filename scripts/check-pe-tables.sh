#!/usr/bin/env bash
# Checks the export and import tables of the Windows build, read from the
# files with objdump -p, against the binary contracts:
#   tcpmsg.dll   exports the 19 entry points under their plain names and the
#                two callbacks under the decorated names of its platform, and
#                nothing else; UDrvWriteItemFinish and UDrvWriteGroupFinish
#                share one address. Imports from vexlink.dll the ten
#                operations by ordinal only, and no network DLL.
#   vexlink.dll  exports the ten operations by ordinal with no name and
#                VEXNETSetTraceSink, VEXNETSetTraceTap, VEXNETTraceWanted and
#                VEXNETGetStats by name, and nothing else.
#   every file   imports nothing but Windows' own DLLs and each other (no
#                libgcc, libstdc++ or winpthread DLLs).
#
# Usage: scripts/check-pe-tables.sh OBJDUMP TCPMSG_DLL VEXLINK_DLL [EXE...]
# Exits 1 with every difference listed when any table is off.
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: $0 OBJDUMP TCPMSG_DLL VEXLINK_DLL [EXE...]" >&2
  exit 2
fi
objdump=$1 tcpmsg=$2 vexlink=$3
shift 3
exes=("$@")

link_ordinals="1 4 5 8 10 19 20 22 36 38"
entry_points="UDrvOpen UDrvClose UDrvOnIdle UDrvValidLong1 UDrvExecuteMessage
  UDrvGetUnsolicitedMessage UDrvProcessUnsolicitedReadMessage
  UDrvProcessUnsolicitedReadMessageExt UDrvValidHeader UDrvValidAddress
  UDrvCompareAddress UDrvGetHeaderAddress UDrvGetType UDrvReadGroupStart
  UDrvReadGroupFinish UDrvWriteItemStart UDrvWriteGroupStart
  UDrvWriteItemFinish UDrvWriteGroupFinish"
# Windows' own DLLs that our files may import (compared case-insensitively).
system_dlls="kernel32.dll msvcrt.dll advapi32.dll user32.dll"
network_dlls="ws2_32.dll mswsock.dll"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Prints one line per table entry of a PE file:
#   FORMAT <objdump file format>
#   EXPORT <ordinal> <rva>
#   EXPORTNAME <ordinal> <name>
#   IMPORTDLL <dll>
#   IMPORT <dll> ORD <ordinal> | IMPORT <dll> NAME <name>
tables() {
  "$objdump" -p "$1" | awk '
    function hex(text,   i, n) {
      n = 0
      for (i = 1; i <= length(text); i++)
        n = n * 16 + index("0123456789abcdef", tolower(substr(text, i, 1))) - 1
      return n
    }
    / file format / { print "FORMAT " $NF }
    /^Export Address Table -- Ordinal Base/ { section = "eat"; base = $NF; next }
    /^\[Ordinal\/Name Pointer\] Table/ { section = "names"; next }
    /^[ \t]*DLL Name:/ { section = "imports"; dll = $NF; print "IMPORTDLL " dll; next }
    /^[ \t]*$/ { if (section == "imports") dll = ""; else section = ""; next }
    /^[^ \t]/ { section = "" }
    section == "eat" && /Export RVA/ {
      match($0, /\+base\[ *[0-9]+\]/)
      ord = substr($0, RSTART, RLENGTH); gsub(/[^0-9]/, "", ord)
      rva = $0; sub(/.*\+base\[ *[0-9]+\] */, "", rva); split(rva, f, " ")
      print "EXPORT " ord " " f[1]
    }
    section == "names" && /^[ \t]*\[ *[0-9]+\]/ {
      if (match($0, /\+base\[ *[0-9]+\]/)) {
        ord = substr($0, RSTART, RLENGTH); gsub(/[^0-9]/, "", ord)
      } else {
        match($0, /\[ *[0-9]+\]/)
        ord = substr($0, RSTART, RLENGTH); gsub(/[^0-9]/, "", ord); ord += base
      }
      print "EXPORTNAME " ord " " $NF
    }
    section == "imports" && dll != "" && /^[ \t]*[0-9a-fA-F]+[ \t]+[0-9a-fA-F]+[ \t]+[^ \t]+/ {
      # An import by ordinal has no name; its thunk is the ordinal with the
      # top bit set. (objdump prints the ordinal column in decimal for
      # 32-bit files and in hex for 64-bit ones, so read the thunk instead.)
      if ($3 == "<none>") print "IMPORT " dll " ORD " hex(substr($1, length($1) - 3))
      else print "IMPORT " dll " NAME " $3
    }
  '
}

# Sorted, one per line.
words() { tr -s ' \t\n' '\n' <<<"$*" | sed '/^$/d' | LC_ALL=C sort -u; }
lower() { tr 'A-Z' 'a-z'; }

# Compares two word lists; reports what is missing and what is extra.
expect_set() {
  local what=$1 want=$2 got=$3 missing extra
  missing=$(LC_ALL=C comm -23 <(words "$want") <(words "$got") | tr '\n' ' ')
  extra=$(LC_ALL=C comm -13 <(words "$want") <(words "$got") | tr '\n' ' ')
  [ -z "$missing" ] || fail "$what: missing $missing"
  [ -z "$extra" ] || fail "$what: unexpected $extra"
}

# Every imported DLL must be one of the allowed ones.
check_dlls() {
  local file=$1 allowed=$2 dll
  for dll in $(awk '$1 == "IMPORTDLL" { print $2 }' <<<"$3" | lower); do
    grep -qxF "$dll" <(words "$allowed") ||
      fail "$(basename "$file") imports $dll"
  done
}

for f in "$tcpmsg" "$vexlink" "${exes[@]}"; do
  [ -f "$f" ] || { echo "FAIL: $f not found" >&2; exit 1; }
done

t=$(tables "$tcpmsg")
v=$(tables "$vexlink")

case $(awk '$1 == "FORMAT" { print $2; exit }' <<<"$t") in
  pei-i386)
    bits=32
    callbacks="?HandTCPInts@@YAXPAXE@Z ?HandTCPIntsExt@@YAXPAXPAEH@Z" ;;
  pei-x86-64)
    bits=64
    callbacks="?HandTCPInts@@YAXPEAXE@Z ?HandTCPIntsExt@@YAXPEAXPEAEH@Z" ;;
  *) echo "FAIL: $tcpmsg is not a Windows x86 or x64 DLL" >&2; exit 1 ;;
esac
[ "$(awk '$1 == "FORMAT" { print $2; exit }' <<<"$v")" = \
  "$(awk '$1 == "FORMAT" { print $2; exit }' <<<"$t")" ] ||
  fail "vexlink.dll is not built for the same platform as tcpmsg.dll"

# tcpmsg.dll exports: exactly the names, no entry without a name.
expect_set "tcpmsg.dll exported names" "$entry_points $callbacks" \
  "$(awk '$1 == "EXPORTNAME" { print $3 }' <<<"$t")"
n_eat=$(awk '$1 == "EXPORT"' <<<"$t" | wc -l)
n_names=$(awk '$1 == "EXPORTNAME"' <<<"$t" | wc -l)
[ "$n_eat" -eq "$n_names" ] ||
  fail "tcpmsg.dll has $n_eat exports but $n_names names"
rva_of() {  # rva_of TABLES NAME
  local ord
  ord=$(awk -v n="$2" '$1 == "EXPORTNAME" && $3 == n { print $2 }' <<<"$1")
  awk -v o="$ord" '$1 == "EXPORT" && $2 == o { print $3 }' <<<"$1"
}
item_finish=$(rva_of "$t" UDrvWriteItemFinish)
group_finish=$(rva_of "$t" UDrvWriteGroupFinish)
[ -n "$item_finish" ] && [ "$item_finish" = "$group_finish" ] ||
  fail "UDrvWriteItemFinish ($item_finish) and UDrvWriteGroupFinish ($group_finish) differ"

# tcpmsg.dll imports: the ten operations by ordinal, no names; no network DLL.
expect_set "tcpmsg.dll ordinals imported from vexlink.dll" "$link_ordinals" \
  "$(awk 'tolower($2) == "vexlink.dll" && $3 == "ORD" { print $4 }' <<<"$t")"
by_name=$(awk 'tolower($2) == "vexlink.dll" && $3 == "NAME" { print $4 }' <<<"$t" | tr '\n' ' ')
[ -z "$by_name" ] || fail "tcpmsg.dll imports from vexlink.dll by name: $by_name"
check_dlls "$tcpmsg" "$system_dlls vexlink.dll" "$t"

# vexlink.dll exports: the ten ordinals without names, the trace hooks and
# the statistics by name.
expect_set "vexlink.dll exported names" \
  "VEXNETSetTraceSink VEXNETSetTraceTap VEXNETTraceWanted VEXNETGetStats" \
  "$(awk '$1 == "EXPORTNAME" { print $3 }' <<<"$v")"
expect_set "vexlink.dll exports without a name" "$link_ordinals" \
  "$(awk '$1 == "EXPORTNAME" { named[$2] = 1 }
          $1 == "EXPORT" { ord[$2] = 1 }
          END { for (o in ord) if (!(o in named)) print o }' <<<"$v")"
check_dlls "$vexlink" "$system_dlls $network_dlls" "$v"

# Tools: Windows' DLLs and ours only.
for exe in "${exes[@]}"; do
  check_dlls "$exe" "$system_dlls $network_dlls tcpmsg.dll vexlink.dll" \
    "$(tables "$exe")"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures difference(s) in the $bits-bit tables" >&2
  exit 1
fi
summary() {
  awk '$1 == "IMPORTDLL" { print $2 }' <<<"$1" | tr '\n' ' '
}
echo "$bits-bit tables as contracted:"
echo "  tcpmsg.dll  exports $n_names names; imports vexlink.dll ordinals" \
  "$(awk 'tolower($2) == "vexlink.dll" && $3 == "ORD" { print $4 }' <<<"$t" | sort -n | tr '\n' ' ')"
echo "  tcpmsg.dll  DLLs: $(summary "$t")"
echo "  vexlink.dll DLLs: $(summary "$v")"
for exe in "${exes[@]}"; do
  echo "  $(basename "$exe") DLLs: $(summary "$(tables "$exe")")"
done
