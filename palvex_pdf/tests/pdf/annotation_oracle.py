#!/usr/bin/python3
"""Fixtures and an independent reader for the annotation tests, both through pikepdf (qpdf).

  annotation_oracle.py flags <out.pdf>     two pages; page 1 (crop box 20 30 600 780) holds a Text,
                                           a Highlight and an Ink annotation for each of the eight
                                           combinations of ReadOnly, Locked and LockedContents,
                                           then a Link, a Widget, a note whose /Contents is a
                                           number with its Popup; page 2 one plain note
  annotation_oracle.py plain <out.pdf> <n> n pages, page 2 with the crop box 0 100 612 792
  annotation_oracle.py empty <out.pdf>     a document without pages
  annotation_oracle.py dump <in.pdf>...    one JSON line per file: per page, each annotation's
                                           Subtype, Rect, F, Contents, QuadPoints, InkList, C,
                                           whether it has an appearance, and its Popup's position

Must run under the system's interpreter (/usr/bin/python3), which has Debian's python3-pikepdf.
"""
import json
import sys

import pikepdf
from pikepdf import Array, Dictionary, Name, String

READ_ONLY, LOCKED, LOCKED_CONTENTS = 64, 128, 512
KINDS = ["Text", "Highlight", "Ink"]


def flag_bits(combination):
    return ((READ_ONLY if combination & 1 else 0) | (LOCKED if combination & 2 else 0)
            | (LOCKED_CONTENTS if combination & 4 else 0))


def annotation(pdf, subtype, rect, **entries):
    return pdf.make_indirect(Dictionary(Type=Name.Annot, Subtype=Name("/" + subtype), Rect=Array(rect), **entries))


def flags_fixture(path):
    pdf = pikepdf.new()
    pdf.add_blank_page(page_size=(612, 792))
    pdf.add_blank_page(page_size=(612, 792))
    first, second = pdf.pages[0], pdf.pages[1]
    first.obj.CropBox = Array([20, 30, 600, 780])
    annots = []
    for kind_index, kind in enumerate(KINDS):
        for combination in range(8):
            x, y = 40 + 60 * combination, 100 + 100 * kind_index
            rect = [x, y, x + 20, y + 10]
            entries = {"F": 4 | flag_bits(combination), "Contents": String(f"{kind} {combination}")}
            if kind == "Highlight":
                entries["QuadPoints"] = Array([x, y + 10, x + 20, y + 10, x, y, x + 20, y])
            if kind == "Ink":
                entries["InkList"] = Array([Array([x, y, x + 20, y + 10])])
            annots.append(annotation(pdf, kind, rect, **entries))
    annots.append(annotation(pdf, "Link", [40, 500, 140, 520], F=4,
                             A=Dictionary(S=Name.URI, URI=String("https://example.org/"))))
    annots.append(annotation(pdf, "Widget", [40, 550, 140, 570], F=4, FT=Name.Btn, T=String("check")))
    note = annotation(pdf, "Text", [300, 600, 320, 620], F=4, Contents=42)
    popup = annotation(pdf, "Popup", [320, 560, 460, 620], Parent=note)
    note.Popup = popup
    annots += [note, popup]
    first.obj.Annots = pdf.make_indirect(Array(annots))
    second.obj.Annots = pdf.make_indirect(Array([annotation(pdf, "Text", [100, 700, 120, 710], Contents=String("second"))]))
    pdf.save(path)


def plain_fixture(path, pages):
    pdf = pikepdf.new()
    for _ in range(pages):
        pdf.add_blank_page(page_size=(612, 792))
    if pages > 1:
        pdf.pages[1].obj.CropBox = Array([0, 100, 612, 792])
    pdf.save(path)


def numbers(value):
    return [float(v) for v in value]


def describe(annot):
    out = {"Subtype": str(annot.get("/Subtype", "")), "Rect": numbers(annot.Rect), "F": int(annot.get("/F", 0))}
    if "/Contents" in annot and isinstance(annot.Contents, pikepdf.String):
        out["Contents"] = str(annot.Contents)
    if "/QuadPoints" in annot:
        out["QuadPoints"] = numbers(annot.QuadPoints)
    if "/InkList" in annot:
        out["InkList"] = [numbers(stroke) for stroke in annot.InkList]
    if "/C" in annot:
        out["C"] = numbers(annot.C)
    out["appearance"] = "/AP" in annot and isinstance(annot.AP.get("/N"), pikepdf.Stream)
    if "/Popup" in annot:
        out["Popup"] = numbers(annot.Popup.Rect)
    return out


def dump(path):
    with pikepdf.open(path) as pdf:
        return [[describe(a) for a in page.obj.get("/Annots", [])] for page in pdf.pages]


def main(argv):
    command = argv[1]
    if command == "flags":
        flags_fixture(argv[2])
    elif command == "plain":
        plain_fixture(argv[2], int(argv[3]))
    elif command == "empty":
        pikepdf.new().save(argv[2])
    elif command == "dump":
        for path in argv[2:]:
            print(json.dumps(dump(path)))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
