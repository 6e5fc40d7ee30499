#!/usr/bin/env bash
# Builds the inputs of pdf_engine_bench: real PDFs of mixed producers. The manuals that Debian
# documentation packages ship (pdfTeX, Apache FOP and others; whichever are installed), ghostscript's
# rewrite of each, qpdf's object-stream and linearised rewrites, a long ghostscript drawing and a few
# LibreOffice documents.
# Usage: make_inputs.sh <output folder>. Needs qpdf and gs; LibreOffice (soffice) when installed.
set -euo pipefail
out="$1"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

docs=()
while IFS= read -r f; do
  name="$(basename "${f%.gz}" .pdf)"
  case "$f" in
    *.gz) zcat "$f" >"$out/doc_$name.pdf" ;;
    *) cp "$f" "$out/doc_$name.pdf" ;;
  esac
  docs+=("$name")
done < <(find /usr/share/doc -name '*.pdf' -o -name '*.pdf.gz' | sort)

linearised=0
for name in "${docs[@]}"; do
  src="$out/doc_$name.pdf"
  gs -q -sDEVICE=pdfwrite -dNOPAUSE -dBATCH -sOutputFile="$out/gs_$name.pdf" "$src" >/dev/null 2>&1 \
    || rm -f "$out/gs_$name.pdf"
  qpdf --object-streams=generate "$src" "$out/qpdf_objstm_$name.pdf" || [ $? -eq 3 ]
  if [ $linearised -lt 4 ]; then
    qpdf --linearize "$src" "$out/qpdf_linear_$name.pdf" || [ $? -eq 3 ]
    linearised=$((linearised + 1))
  fi
done

# 120 pages of vector drawing (curves, fills, dashes) with a small grey image each: what charts and
# scanned forms put into page content, rather than text.
cat >"$work/drawing.ps" <<'PS'
%!PS
1 1 120 { /page exch def
  0 1 9 { /row exch def
    0 1 5 { /col exch def
      newpath 60 col 85 mul add 90 row 70 mul add 25 0 360 arc
      page row col add add 17 mod 17 div 0.6 0.8 setrgbcolor fill
      [4 2] 0 setdash 0.7 setlinewidth
      50 col 85 mul add 60 row 70 mul add moveto 20 30 50 -10 80 40 rcurveto stroke [] 0 setdash
    } for
  } for
  gsave 420 740 translate 120 60 scale 8 4 8 [8 0 0 4 0 0]
  {<00204060 80a0c0e0 ffe0c0a0 80604020 00204060 80a0c0e0 ffe0c0a0 80604020>} image grestore
  showpage } for
PS
gs -q -sDEVICE=pdfwrite -dNOPAUSE -dBATCH -sOutputFile="$out/gs_drawing.pdf" "$work/drawing.ps"

if command -v soffice >/dev/null; then
  python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split()
with open(f"{work}/lo_text.txt", "w") as f:
    for i in range(1500):
        f.write(" ".join(words[(i + k) % len(words)] for k in range(14)) + f" {i}\n")
with open(f"{work}/lo_table.html", "w") as f:
    f.write("<html><body><h1>Quarterly figures</h1><table border=1>")
    for row in range(400):
        f.write("<tr>" + "".join(f"<td>{row * 7 + col}</td>" for col in range(6)) + "</tr>")
    f.write("</table></body></html>")
with open(f"{work}/lo_styles.html", "w") as f:
    f.write("<html><body>")
    for section in range(60):
        f.write(f"<h2>Section {section}</h2><p><b>Bold</b>, <i>italic</i> and <u>underlined</u> text, "
                f"<span style='color:#c03'>in colour</span>, <tt>monospaced</tt>.</p><ul><li>one</li><li>two</li></ul>")
    f.write("</body></html>")
PY
  for f in "$work"/lo_text.txt "$work"/lo_table.html "$work"/lo_styles.html; do
    soffice -env:UserInstallation="file://$work/profile" --headless --convert-to pdf --outdir "$out" "$f" \
      >/dev/null 2>&1 || true
  done
fi
ls "$out" | wc -l
