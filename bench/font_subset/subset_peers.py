"""What the two font subsetting comparisons share: the sfnt table reader, the two pyftsubset runs set
against ours, and the split of a CFF program into its parts.

Ours keeps glyph ids, empties the outlines of glyphs not kept and copies every other table unchanged
(DSIG dropped); in a CFF it keeps every subroutine and, name-keyed, every glyph named in the standard
encoding. pyftsubset is run twice in the same run:

  default:      pyftsubset FONT --gids=GIDS                          (renumbers, prunes every table)
  same method:  pyftsubset FONT --gids=SAME_GIDS SAME_METHOD_OPTIONS (keeps ids and the other tables)

SAME_GIDS are the glyphs ours keeps (the request, .notdef and, in a name-keyed CFF, the standard
encoding's glyphs) plus the last glyph: --retain-gids cuts the glyph order after the last glyph kept,
and a cmap or hmtx kept whole then refers past its end. pyftsubset still recompiles the tables it
loads (cmap, name, GSUB, GPOS, GDEF, MATH) and drops unused CFF subroutines, which no option stops.
"""
import os, struct, sys

from bench_support import best_time

# The tables pyftsubset knows how to subset, other than the outlines: kept whole like ours does.
_KEPT_WHOLE = ("cmap,hmtx,vmtx,hdmx,GSUB,GPOS,GDEF,BASE,JSTF,MATH,kern,post,VORG,EBDT,EBLC,sbix,"
               "ankr,bsln,lcar,opbd,prop")
SAME_METHOD_OPTIONS = [
    "--retain-gids", "--notdef-outline", "--no-layout-closure", "--drop-tables=DSIG", "--passthrough-tables",
    "--no-subset-tables+=" + _KEPT_WHOLE, "--layout-features=*", "--name-IDs=*", "--name-languages=*",
    "--name-legacy", "--glyph-names", "--legacy-kern", "--legacy-cmap", "--symbol-cmap",
    "--no-prune-unicode-ranges", "--hinting", "--no-desubroutinize",
]


def tables(path):
    """The sfnt version and tag to bytes of an sfnt file (a collection's first member)."""
    data = open(path, "rb").read()
    base = struct.unpack(">I", data[12:16])[0] if data[:4] == b"ttcf" else 0
    count = struct.unpack(">H", data[base + 4:base + 6])[0]
    result = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack(">4sIII", data[base + 12 + 16 * i:base + 28 + 16 * i])
        result[tag] = data[offset:offset + length]
    return data[base:base + 4], result


def peer_runs(font, gids, output):
    """(label, argv) of the two pyftsubset runs for the glyph ids ours is given."""
    from fontTools.ttLib import TTFont
    ttf = TTFont(font, lazy=True, fontNumber=0)
    kept = {0, len(ttf.getGlyphOrder()) - 1, *gids}
    if "CFF " in ttf:
        from fontTools.cffLib import cffStandardStrings
        cff = ttf["CFF "].cff
        if not hasattr(cff[cff.fontNames[0]], "ROS"):
            standard = set(cffStandardStrings[1:150])
            kept |= {i for i, name in enumerate(ttf.getGlyphOrder()) if name in standard}
    common = ["pyftsubset", font, "--font-number=0", "--output-file=" + output]
    return [("default", common + ["--gids=" + ",".join(map(str, sorted(gids)))]),
            ("same", common + ["--gids=" + ",".join(map(str, sorted(kept)))] + SAME_METHOD_OPTIONS)]


def timed_peers(font, gids, output, runs):
    """Runs both peers in turn, yielding the label and the best time of each once its result is at
    `output`."""
    for label, argv in peer_runs(font, gids, output):
        if os.path.exists(output):
            os.remove(output)
        elapsed = best_time(argv, runs)
        if not os.path.exists(output):
            sys.exit(f"pyftsubset ({label}) failed on {font}")
        yield label, elapsed


def _index(data, at):
    """End offset and item ranges of the CFF INDEX at `at`."""
    count = int.from_bytes(data[at:at + 2], "big")
    if count == 0:
        return at + 2, []
    size = data[at + 2]
    offsets = [int.from_bytes(data[at + 3 + size * i:at + 3 + size * (i + 1)], "big") for i in range(count + 1)]
    base = at + 2 + size * (count + 1)
    return base + offsets[-1], [(base + offsets[i], base + offsets[i + 1]) for i in range(count)]


def _dict(data):
    """Operator (12 b1 as 1200 + b1) to integer operands of a CFF DICT; reals are skipped."""
    result, operands, i = {}, [], 0
    while i < len(data):
        b = data[i]
        if b <= 21:
            op, i = (1200 + data[i + 1], i + 2) if b == 12 else (b, i + 1)
            result[op], operands = operands, []
        elif b in (28, 29):
            width = 2 if b == 28 else 4
            operands.append(int.from_bytes(data[i + 1:i + 1 + width], "big", signed=True))
            i += 1 + width
        elif b == 30:
            i += 1
            while data[i] & 0x0F != 0x0F and data[i] >> 4 != 0x0F:
                i += 1
            operands.append(None)
            i += 1
        elif b <= 246:
            operands.append(b - 139)
            i += 1
        else:
            sign = 1 if b <= 250 else -1
            operands.append(sign * (((b - (247 if b <= 250 else 251)) << 8) + data[i + 1] + 108))
            i += 2
    return result


def cff_parts(cff):
    """Bytes of a CFF program in its subroutine INDEXes (global and every distinct local one), in its
    CharStrings INDEX, and in the rest."""
    end = _index(cff, cff[2])[0]  # Name INDEX
    end, top_items = _index(cff, end)
    top = _dict(cff[top_items[0][0]:top_items[0][1]])
    end, _ = _index(cff, end)  # String INDEX
    subrs = _index(cff, end)[0] - end
    charstrings = _index(cff, top[17][0])[0] - top[17][0]
    privates = [top] if 18 in top else []
    if 1236 in top:
        privates += [_dict(cff[s:e]) for s, e in _index(cff, top[1236][0])[1]]
    local = set()
    for owner in privates:
        if 18 not in owner:
            continue
        size, offset = owner[18]
        private = _dict(cff[offset:offset + size])
        if 19 in private:
            local.add(offset + private[19][0])
    subrs += sum(_index(cff, at)[0] - at for at in local)
    return dict(subrs=subrs, charstrings=charstrings, rest=len(cff) - subrs - charstrings)
