#!/usr/bin/python3
"""The marked document of the reader's mark tests, written with pikepdf.

  mark_fixture.py <out.pdf>   two 612 x 792 pages with a line of text each; page 1 holds, in order:
                              0 a read-only note without contents, 1 a locked note "Bloqueada",
                              2 a note with locked contents "Fija", 3 a locked highlight and 4 a
                              locked ink drawing (both without contents), 5 a square (a kind the
                              reader does not change), 6 a free 100 x 40 note with a long comment;
                              page 2 a free highlight "Resaltado"

Must run under the system's interpreter (/usr/bin/python3), which has Debian's python3-pikepdf.
"""
import sys

import pikepdf
from pikepdf import Array, Dictionary, Name, String

PRINT, READ_ONLY, LOCKED, LOCKED_CONTENTS = 4, 64, 128, 512
LONG_COMMENT = ("Revisar la cláusula tercera con el estudio antes de firmar: el plazo de entrega no coincide "
                "con lo hablado por teléfono y falta el anexo con las medidas del local y las fotos.")


def annotation(pdf, subtype, rect, flags, contents=None, **entries):
    annot = Dictionary(Type=Name.Annot, Subtype=Name("/" + subtype), Rect=Array(rect), F=flags, **entries)
    if contents is not None:
        annot.Contents = String(contents)
    return pdf.make_indirect(annot)


def quads(left, bottom, right, top):
    return Array([left, top, right, top, left, bottom, right, bottom])


def page_text(pdf, text):
    font = Dictionary(Type=Name.Font, Subtype=Name.Type1, BaseFont=Name.Helvetica)
    content = pdf.make_stream(b"BT /F1 18 Tf 72 740 Td (" + text.encode("latin-1") + b") Tj ET")
    return font, content


def main(path):
    pdf = pikepdf.new()
    for index in range(2):
        pdf.add_blank_page(page_size=(612, 792))
        font, content = page_text(pdf, f"Contrato pagina {index + 1}")
        pdf.pages[index].obj.Resources = Dictionary(Font=Dictionary(F1=font))
        pdf.pages[index].obj.Contents = content
    first, second = pdf.pages[0], pdf.pages[1]
    first.obj.Annots = pdf.make_indirect(Array([
        annotation(pdf, "Text", [40, 600, 60, 620], PRINT | READ_ONLY),
        annotation(pdf, "Text", [80, 600, 100, 620], PRINT | LOCKED, "Bloqueada"),
        annotation(pdf, "Text", [120, 600, 140, 620], PRINT | LOCKED_CONTENTS, "Fija"),
        annotation(pdf, "Highlight", [40, 500, 140, 520], PRINT | LOCKED, QuadPoints=quads(40, 500, 140, 520)),
        annotation(pdf, "Ink", [200, 500, 260, 540], PRINT | LOCKED, InkList=Array([Array([200, 500, 260, 540])])),
        annotation(pdf, "Square", [300, 500, 340, 540], PRINT),
        annotation(pdf, "Text", [200, 300, 300, 340], PRINT, LONG_COMMENT),
    ]))
    second.obj.Annots = pdf.make_indirect(Array([
        annotation(pdf, "Highlight", [72, 690, 172, 710], PRINT, "Resaltado", QuadPoints=quads(72, 690, 172, 710)),
    ]))
    pdf.save(path)


if __name__ == "__main__":
    main(sys.argv[1])
