#!/usr/bin/env bash
# Builds the inputs of the engine parse benchmarks: real PDFs that Debian documentation packages
# ship (Apache FOP and pdfTeX output; whichever are installed), ghostscript's rewrite of them, and
# a long ghostscript document generated here, so there is always at least one input.
# Usage: make_inputs.sh <output folder>. Needs qpdf and gs.
set -euo pipefail
out="$1"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Classic cross-reference tables and no object streams, so every object is read from the file
# itself; the QDF copies hold uncompressed page contents marked "%% Contents for page".
flatten() { qpdf --object-streams=disable "$1" "$2"; }
contents() { qpdf --qdf --object-streams=disable "$1" "$2"; }

# 300 pages of text and rules, the kind of content a report generator writes.
cat >"$work/long.ps" <<'PS'
%!PS
/Helvetica findfont 9 scalefont setfont
1 1 300 { /page exch def
  40 1 80 { /line exch def
    50 800 line 9 mul sub moveto (Page ) show page 10 string cvs show
    ( line ) show line 10 string cvs show ( of a long generated report with numbers 3.14159 and 2.71828) show
    0.5 setlinewidth 50 797 line 9 mul sub moveto 545 797 line 9 mul sub lineto stroke
  } for showpage } for
PS
gs -q -sDEVICE=pdfwrite -dNOPAUSE -dBATCH -sOutputFile="$work/long.pdf" "$work/long.ps"
flatten "$work/long.pdf" "$out/gs_generated.pdf"
contents "$work/long.pdf" "$out/contents_gs.qdf"

valgrind=/usr/share/doc/valgrind/valgrind_manual.pdf.gz
if [ -f "$valgrind" ]; then
  zcat "$valgrind" >"$work/valgrind.pdf"
  flatten "$work/valgrind.pdf" "$out/fop_valgrind.pdf"
  contents "$work/valgrind.pdf" "$out/contents_fop.qdf"
  gs -q -sDEVICE=pdfwrite -dNOPAUSE -dBATCH -sOutputFile="$work/gs.pdf" "$work/valgrind.pdf" >/dev/null 2>&1 || true
  [ -s "$work/gs.pdf" ] && flatten "$work/gs.pdf" "$out/gs_valgrind.pdf"
fi

pdftex=()
for f in /usr/share/doc/gnucobol3/gnucobol.pdf.gz /usr/share/doc/nettle-dev/nettle.pdf.gz; do
  [ -f "$f" ] && zcat "$f" >"$work/$(basename "$f" .gz)" && pdftex+=("$work/$(basename "$f" .gz)")
done
for f in /usr/share/doc/libtasn1-doc/libtasn1.pdf /usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf; do
  [ -f "$f" ] && pdftex+=("$f")
done
if [ ${#pdftex[@]} -gt 0 ]; then
  qpdf --empty --pages "${pdftex[@]}" -- --object-streams=disable "$out/pdftex_merged.pdf"
  contents "${pdftex[0]}" "$out/contents_pdftex.qdf"
fi
ls -l "$out"
