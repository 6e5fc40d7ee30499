#!/usr/bin/env bash
# Builds the inputs of the engine parse benchmarks from real PDFs that Debian documentation
# packages ship (pdfTeX and Apache FOP output) plus ghostscript's rewrite of one of them.
# Usage: make_inputs.sh <output folder>. Needs qpdf and gs.
set -euo pipefail
out="$1"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

zcat /usr/share/doc/valgrind/valgrind_manual.pdf.gz >"$work/valgrind.pdf"
zcat /usr/share/doc/gnucobol3/gnucobol.pdf.gz >"$work/gnucobol.pdf"
zcat /usr/share/doc/nettle-dev/nettle.pdf.gz >"$work/nettle.pdf"
cp /usr/share/doc/libtasn1-doc/libtasn1.pdf /usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf "$work/"

# Classic cross-reference tables and no object streams, so every object is read from the file itself.
qpdf --object-streams=disable "$work/valgrind.pdf" "$out/fop_valgrind.pdf"
qpdf --empty --pages "$work/gnucobol.pdf" "$work/nettle.pdf" "$work/libtasn1.pdf" \
  "$work/shared-mime-info-spec.pdf" -- --object-streams=disable "$out/pdftex_merged.pdf"
gs -q -sDEVICE=pdfwrite -dNOPAUSE -dBATCH -sOutputFile="$work/gs.pdf" "$work/valgrind.pdf" 2>/dev/null || true
qpdf --object-streams=disable "$work/gs.pdf" "$out/gs_valgrind.pdf"
# Uncompressed page contents, marked by qpdf's "%% Contents for page" comments.
qpdf --qdf --object-streams=disable "$work/valgrind.pdf" "$out/contents_fop.qdf"
qpdf --qdf --object-streams=disable "$work/nettle.pdf" "$out/contents_pdftex.qdf"
ls -l "$out"
