#!/usr/bin/env bash
# Checks the version resource of Windows files, read from the files: each
# must carry FileVersion and ProductVersion equal to VERSION (the project
# version), as a user sees them in the file's properties. The resource's
# strings are UTF-16, which `strings -el` lists one a line, each key
# followed by its value.
#
# Usage: scripts/check-pe-version.sh VERSION FILE...
# Exits 1 with every difference listed.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 VERSION FILE..." >&2
  exit 2
fi
version=$1
shift

failures=0
for file in "$@"; do
  if [ ! -f "$file" ]; then
    echo "FAIL: $file not found" >&2
    failures=$((failures + 1))
    continue
  fi
  for key in FileVersion ProductVersion; do
    value=$(strings -el "$file" | awk -v k="$key" 'found { print; exit } $0 == k { found = 1 }')
    if [ "$value" != "$version" ]; then
      echo "FAIL: $(basename "$file") $key is '${value}', not '$version'" >&2
      failures=$((failures + 1))
    fi
  done
done
if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "version resources: $version in $(for f in "$@"; do basename "$f"; done | tr '\n' ' ')"
