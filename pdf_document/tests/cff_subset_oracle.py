#!/usr/bin/python3
"""Independent check of a CFF subset, read with fontTools.

usage: cff_subset_oracle.py ORIGINAL.otf SUBSET.otf GLYPH_IDS

GLYPH_IDS are the requested glyph ids, comma separated. The subset must hold the same glyphs under
the same ids; glyph 0, the requested glyphs and (name-keyed) every glyph named with a standard
encoding name (SIDs 1 to 149) keep their charstrings byte for byte and still draw; every other
glyph is a lone endchar. Top, font and Private DICT values (but offsets) and every other table are
unchanged. Prints "ok" or fails with the first difference.
"""
import sys

from fontTools.cffLib import cffStandardStrings
from fontTools.pens.boundsPen import BoundsPen
from fontTools.ttLib import TTFont

OFFSET_KEYS = {"charset", "Encoding", "CharStrings", "Private", "FDArray", "FDSelect", "Subrs"}


def dict_values(d):
    return {k: v for k, v in d.rawDict.items() if k not in OFFSET_KEYS}


def main():
    original_path, subset_path, ids = sys.argv[1], sys.argv[2], sys.argv[3]
    requested = {int(i) for i in ids.split(",") if i}
    original = TTFont(original_path, lazy=False)
    subset = TTFont(subset_path, lazy=False)
    for tag in original.keys():
        if tag in ("GlyphOrder", "CFF ", "head", "DSIG"):
            continue
        if original.reader[tag] != subset.reader[tag]:
            raise SystemExit(f"table {tag} changed")
    old = original["CFF "].cff
    new = subset["CFF "].cff
    old_top, new_top = old[old.fontNames[0]], new[new.fontNames[0]]
    if dict_values(old_top) != dict_values(new_top):
        raise SystemExit("Top DICT values changed")
    if hasattr(old_top, "FDArray"):
        pairs = list(zip(old_top.FDArray, new_top.FDArray))
        if len(old_top.FDArray) != len(new_top.FDArray):
            raise SystemExit("FDArray length changed")
        if list(old_top.FDSelect) != list(new_top.FDSelect):
            raise SystemExit("FDSelect changed")
    else:
        pairs = [(old_top, new_top)]
    for old_fd, new_fd in pairs:
        if dict_values(old_fd.Private) != dict_values(new_fd.Private):
            raise SystemExit("Private DICT values changed")
        old_subrs = getattr(old_fd.Private, "Subrs", None)
        new_subrs = getattr(new_fd.Private, "Subrs", None)
        if (old_subrs is None) != (new_subrs is None) or (
                old_subrs is not None and [old_subrs[i].bytecode for i in range(len(old_subrs))]
                != [new_subrs[i].bytecode for i in range(len(new_subrs))]):
            raise SystemExit("local subroutines changed")
    order = original.getGlyphOrder()
    if subset.getGlyphOrder() != order:
        raise SystemExit("glyph order changed")
    standard = set(cffStandardStrings[1:150])
    cid_keyed = hasattr(old_top, "ROS")
    old_strings, new_strings = old_top.CharStrings, new_top.CharStrings
    glyph_set = subset.getGlyphSet()
    kept_count = 0
    for gid, name in enumerate(order):
        old_cs, new_cs = old_strings[name], new_strings[name]
        keep = gid == 0 or gid in requested or (not cid_keyed and name in standard)
        if keep:
            kept_count += 1
            if new_cs.bytecode != old_cs.bytecode:
                raise SystemExit(f"kept glyph {gid} ({name}) changed")
            glyph_set[name].draw(BoundsPen(glyph_set))
        elif new_cs.bytecode != b"\x0e":
            raise SystemExit(f"glyph {gid} ({name}) not emptied")
    print(f"ok {kept_count} kept of {len(order)}")


if __name__ == "__main__":
    try:
        main()
    except SystemExit as failure:
        # The test shows standard output only.
        print(failure.code)
        sys.exit(1)
