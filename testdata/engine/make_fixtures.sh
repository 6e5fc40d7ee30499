#!/usr/bin/env bash
# Regenerates the engine fixtures from PDFs that Debian documentation packages ship (pdfTeX and
# Apache FOP output), from ghostscript's pdfwrite and from LibreOffice Writer. Needs qpdf, gs, soffice.
#   gs_pages.pdf, fop_pages.pdf   two real pages each, classic xref, no object streams
#   *_page.content                the decoded content stream of one real page per producer
#   gs_inline_image.content       ghostscript's content with two inline images (Flate, image mask)
#   libreoffice_page.content      LibreOffice's second page of a small HTML report (text, table rules)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

zcat /usr/share/doc/gnucobol3/gnucobol.pdf.gz >"$work/gnucobol.pdf"
zcat /usr/share/doc/valgrind/valgrind_manual.pdf.gz >"$work/valgrind.pdf"
cp /usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf "$work/mime.pdf"

gs -q -sDEVICE=pdfwrite -dNOPAUSE -dBATCH -dFirstPage=1 -dLastPage=2 -sOutputFile="$work/gs_raw.pdf" \
  "$work/gnucobol.pdf" 2>/dev/null
qpdf --object-streams=disable --deterministic-id "$work/gs_raw.pdf" "$here/gs_pages.pdf"
qpdf --empty --deterministic-id --pages "$work/valgrind.pdf" 20-21 -- --object-streams=disable "$here/fop_pages.pdf"

# The first content stream of a page, decoded.
page_content() {
  local object
  object="$(qpdf --show-pages "$1" | awk -v page="$2" '/^page /{p=$2+0} p==page && /^  content:/{getline; print $1; exit}')"
  qpdf --show-object="$object" --filtered-stream-data "$1" >"$3"
}
page_content "$work/mime.pdf" 3 "$here/pdftex_page.content"
page_content "$here/gs_pages.pdf" 1 "$here/gs_page.content"
page_content "$here/fop_pages.pdf" 2 "$here/fop_page.content"

cat >"$work/inline.ps" <<'PS'
%!PS
100 100 translate 50 50 scale
8 8 8 [8 0 0 8 0 0] {<00204060809fbfdf ffdfbf9f80604020 00204060809fbfdf ffdfbf9f80604020 00204060809fbfdf ffdfbf9f80604020 00204060809fbfdf ffdfbf9f80604020>} image
0 2 translate
4 4 true [4 0 0 4 0 0] {<a050a050>} imagemask
showpage
PS
gs -q -sDEVICE=pdfwrite -dNOPAUSE -dBATCH -dCompressPages=false -sOutputFile="$work/inline.pdf" "$work/inline.ps"
page_content "$work/inline.pdf" 1 "$here/gs_inline_image.content"

cat >"$work/report.html" <<'HTML'
<html><body><h1>Informe trimestral</h1><p>Texto de ejemplo con <b>negrita</b>, <i>cursiva</i> y números 3,14 y 2,72.</p>
<table border="1"><tr><th>Mes</th><th>Total</th></tr><tr><td>Enero</td><td>1.234,56</td></tr><tr><td>Febrero</td><td>7.890,12</td></tr></table>
<ul><li>Primero</li><li>Segundo (con paréntesis)</li></ul></body></html>
HTML
timeout 120 soffice -env:UserInstallation="file://$work/profile" --headless --convert-to pdf:writer_pdf_Export \
  --outdir "$work" "$work/report.html" >/dev/null 2>&1
page_content "$work/report.pdf" 2 "$here/libreoffice_page.content"
