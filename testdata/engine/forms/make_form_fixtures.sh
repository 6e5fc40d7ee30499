#!/usr/bin/env bash
# Regenerates the form and attachment fixtures. Needs python3-reportlab (the Debian Python) and qpdf.
#   reportlab_form.pdf   one page of interactive fields written by ReportLab: a text field with a
#                        maximum length, a check box, a radio group of three, a combo and a list box
#   attachments.pdf      a ReportLab page with two files embedded by qpdf --add-attachment
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" <<'PY'
import sys
from reportlab.pdfgen import canvas
work = sys.argv[1]

c = canvas.Canvas(f"{work}/form.pdf", pagesize=(400, 400), invariant=1)
form = c.acroForm
form.textfield(name="name", value="Ada", x=20, y=340, width=200, height=20, maxlen=12)
form.checkbox(name="agree", x=20, y=300, size=14, checked=True, buttonStyle="check")
for i, option in enumerate(["small", "medium", "large"]):
    form.radio(name="size", value=option, selected=(option == "medium"), x=20 + 30 * i, y=260, size=14)
form.choice(name="colour", value="green", options=["red", "green", "blue"], x=20, y=220, width=120, height=20)
form.listbox(name="fruit", value="pear", options=[("Apple", "apple"), ("Pear", "pear")], x=20, y=140, width=120, height=60)
c.showPage()
c.save()

c = canvas.Canvas(f"{work}/plain.pdf", pagesize=(200, 200), invariant=1)
c.drawString(20, 100, "attachments")
c.showPage()
c.save()
PY
printf 'first file\n' >"$work/notes.txt"
printf '{"a": 1}\n' >"$work/data.json"

qpdf --deterministic-id "$work/form.pdf" "$here/reportlab_form.pdf"
qpdf --deterministic-id "$work/plain.pdf" "$here/attachments.pdf" \
  --add-attachment "$work/notes.txt" --key=notes.txt --mimetype=text/plain --description="Plain notes" \
  --creationdate=D:20240131120000+02\'00\' --moddate=D:20240201000000Z -- \
  --add-attachment "$work/data.json" --key=data.json --mimetype=application/json --
