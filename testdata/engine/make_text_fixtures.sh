#!/usr/bin/env bash
# Regenerates the text-extraction fixtures of the content-element tests. Needs soffice, pdftocairo
# (poppler-utils) and groff.
#   cairo_type0.pdf        LibreOffice Writer's PDF of a text with Greek and Cyrillic, rewritten by
#                          cairo: a simple TrueType font and a composite (Type0, Identity-H) one
#   groff_standard14.pdf   a manual page through groff's PDF writer: standard 14 fonts, not
#                          embedded, with Differences
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

printf 'Grüße aus Köln — αβγ δέλτα, Привет мир, ABC def.\nSecond line: naïve café “quotes” and ½ ¼.\n' >"$work/uni.txt"
HOME="$work/home" timeout 120 soffice --headless --norestore --convert-to pdf --outdir "$work" "$work/uni.txt" >/dev/null
pdftocairo -pdf "$work/uni.pdf" "$here/cairo_type0.pdf"

printf '.TH TEST 1\n.SH NAME\ntest \\- a page of text\n.SH DESCRIPTION\nThe quick brown fox jumps over the lazy dog. Text with \\fBbold\\fP and \\fIitalic\\fP words, caf\\[e aa] and na\\[:i]ve.\n' >"$work/t.man"
groff -man -Tpdf "$work/t.man" >"$here/groff_standard14.pdf"
