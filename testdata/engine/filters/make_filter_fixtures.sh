#!/usr/bin/env bash
# Encodes one sample with ghostscript's own encoders (an implementation independent of ours), so the
# filter tests decode data that another program wrote. Run from anywhere; writes beside this script.
set -euo pipefail
cd "$(dirname "$0")"

# 40 columns x 60 rows of 3 samples: a smooth gradient with noise, like a photo's rows.
python3 - <<'PY'
import random
random.seed(7)
rows, cols, colors = 60, 40, 3
out = bytearray()
for r in range(rows):
    for c in range(cols):
        for k in range(colors):
            out.append((r * 3 + c * 5 + k * 40 + random.randrange(9)) % 256)
open("sample.bin", "wb").write(out)
PY

encode() {  # output-name "filter-parameters" filter-name
  gs -q -dNOSAFER -dNODISPLAY -dBATCH -c "
    /in (sample.bin) (r) file def
    /out ($1) (w) file $2 /$3 filter def
    { in 4096 string readstring exch out exch writestring not {exit} if } loop
    out closefile quit"
}

encode lzw_early1.bin "<< >>" LZWEncode
encode lzw_early0.bin "<< /EarlyChange 0 >>" LZWEncode
for p in 10 11 12 13 14 15; do
  encode "flate_png$p.bin" "<< /Predictor $p /Columns 40 /Colors 3 /BitsPerComponent 8 >>" FlateEncode
done
encode flate_tiff8.bin "<< /Predictor 2 /Columns 40 /Colors 3 /BitsPerComponent 8 >>" FlateEncode
# The same bytes read as 20 columns of three 16-bit samples.
encode flate_tiff16.bin "<< /Predictor 2 /Columns 20 /Colors 3 /BitsPerComponent 16 >>" FlateEncode
encode lzw_png12.bin "<< /Predictor 12 /Columns 40 /Colors 3 /BitsPerComponent 8 >>" LZWEncode
encode ascii85.bin "" ASCII85Encode
encode asciihex.bin "" ASCIIHexEncode
encode runlength.bin "0" RunLengthEncode
