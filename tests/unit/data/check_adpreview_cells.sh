#!/bin/sh
# SPDX-License-Identifier: MIT
# adpreview --cells of every corpus file against the digests recorded beside this script.
# Usage: check_adpreview_cells.sh ADPREVIEW CORPUS_DIR
set -u
bin=$1 corpus=$2 table=$(dirname "$0")/adpreview_cells.tsv
[ -d "$corpus" ] || { echo "no corpus at $corpus: skipped"; exit 0; }
status=0
while IFS="$(printf '\t')" read -r name want; do
    [ -f "$corpus/$name" ] || continue
    got=$("$bin" --cells "$corpus/$name" | sha256sum | cut -c1-16)
    [ "$got" = "$want" ] || { echo "$name: $got, recorded $want"; status=1; }
done < "$table"
exit $status
