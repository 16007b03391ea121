#!/usr/bin/env bash
# Fails when a source file of a layer includes a header of a layer above it. Each layer may
# include its own headers and those of the layers listed for it; the order is
#   core <- platform <- types <- {index, packet/binary <- packet/xml} <- engine <- entry <- export
# Usage: scripts/check_layers.sh [SOURCE_ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
declare -A allowed=(
  [core]="core"
  [platform]="core platform"
  [types]="core platform types"
  [index]="core platform types index"
  [packet/binary]="core platform types packet/binary"
  [packet/xml]="core platform types packet/binary packet/xml"
  [engine]="core platform types index packet/binary packet/xml engine"
  [entry]="core platform types index packet/binary packet/xml engine entry"
  [export]="core platform types index packet/binary packet/xml engine entry export"
)
status=0
for layer in "${!allowed[@]}"; do
  dir="$root/src/$layer"
  [ -d "$dir" ] || continue
  for file in "$dir"/*.cpp "$dir"/*.hpp; do
    [ -e "$file" ] || continue
    while IFS= read -r target; do
      top=${target%%/*}
      [ "$top" = packet ] && top=$(echo "$target" | cut -d/ -f1-2)
      # Headers that are not of a layer (the public API, the standard library) are free.
      [ -n "${allowed[$top]+x}" ] || continue
      case " ${allowed[$layer]} " in
        *" $top "*) ;;
        *) echo "${file#$root/}: includes $target, of a layer above $layer"; status=1 ;;
      esac
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  done
done
[ $status -eq 0 ] && echo "every include runs down the layers"
exit $status
