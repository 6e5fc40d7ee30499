#!/usr/bin/python3
"""Fixtures of the reader's note tests, written by pikepdf (qpdf).

  note_fixture.py notes <out.pdf>          one A4 page (595.28 x 841.89) with four sticky notes:
                                           "Primera" at 100 700 120 720, "Segunda" at 110 705 130 725
                                           (overlapping it, later on the page), one without
                                           /Contents at 300 500 320 520 and one whose /Contents is
                                           blanks at 400 300 420 320, and a long one (sixty lines)
                                           at 480 100 500 120
  note_fixture.py rotated <out.pdf>        one A4 page turned by /Rotate 90, without annotations
  note_fixture.py banner <out.pdf>         one page 1600 x 90, without annotations
  note_fixture.py strip <out.pdf>          one page 90 x 1600, without annotations

Must run under the system's interpreter (/usr/bin/python3), which has Debian's python3-pikepdf.
"""
import sys

import pikepdf
from pikepdf import Array, Dictionary, Name, String

A4 = (595.28, 841.89)


def note(pdf, rect, contents=None):
    entries = {"Type": Name.Annot, "Subtype": Name.Text, "Rect": Array(rect), "F": 4}
    if contents is not None:
        entries["Contents"] = String(contents)
    return pdf.make_indirect(Dictionary(**entries))


def main(argv):
    command, out = argv[1], argv[2]
    pdf = pikepdf.new()
    sizes = {"banner": (1600, 90), "strip": (90, 1600)}
    pdf.add_blank_page(page_size=sizes.get(command, A4))
    page = pdf.pages[0].obj
    if command == "notes":
        page.Annots = pdf.make_indirect(Array([
            note(pdf, [100, 700, 120, 720], "Primera"),
            note(pdf, [110, 705, 130, 725], "Segunda"),
            note(pdf, [300, 500, 320, 520]),
            note(pdf, [400, 300, 420, 320], "   "),
            note(pdf, [480, 100, 500, 120], "\n".join("Renglón %d de la nota larga" % n for n in range(1, 61))),
        ]))
    elif command == "rotated":
        page.Rotate = 90
    elif command in sizes:
        pass
    else:
        sys.exit("unknown fixture " + command)
    pdf.save(out)


if __name__ == "__main__":
    main(sys.argv)
