#!/usr/bin/env bash
# Writes the office fixtures of the conversion tests: one small DOCX, XLSX and PPTX, each holding
# words the tests look for in the converted PDF. LibreOffice writes them from flat OpenDocument
# text, so the files are what an office program saves. Run again only to change them.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

office_ns='xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
  xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
  xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
  office:version="1.3"'

cat > "$work/letter.fodt" <<DOC
<?xml version="1.0" encoding="UTF-8"?>
<office:document $office_ns office:mimetype="application/vnd.oasis.opendocument.text">
 <office:body><office:text>
  <text:h text:outline-level="1">Lantern harbour report</text:h>
  <text:p>The quarterly lantern harbour figures are ready.</text:p>
 </office:text></office:body>
</office:document>
DOC

cat > "$work/ledger.fods" <<DOC
<?xml version="1.0" encoding="UTF-8"?>
<office:document $office_ns office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:body><office:spreadsheet><table:table table:name="Ledger">
  <table:table-row>
   <table:table-cell office:value-type="string"><text:p>Copperfield</text:p></table:table-cell>
   <table:table-cell office:value-type="float" office:value="1234"><text:p>1234</text:p></table:table-cell>
  </table:table-row>
 </table:table></office:spreadsheet></office:body>
</office:document>
DOC

cat > "$work/slides.fodp" <<DOC
<?xml version="1.0" encoding="UTF-8"?>
<office:document $office_ns office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:body><office:presentation>
  <draw:page draw:name="one">
   <draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm">
    <draw:text-box><text:p>Meridian workshop agenda</text:p></draw:text-box>
   </draw:frame>
  </draw:page>
 </office:presentation></office:body>
</office:document>
DOC

profile="file://$work/profile/"
soffice "-env:UserInstallation=$profile" --headless --convert-to docx --outdir "$work" "$work/letter.fodt" >/dev/null
soffice "-env:UserInstallation=$profile" --headless --convert-to xlsx --outdir "$work" "$work/ledger.fods" >/dev/null
soffice "-env:UserInstallation=$profile" --headless --convert-to pptx --outdir "$work" "$work/slides.fodp" >/dev/null
cp "$work/letter.docx" "$work/ledger.xlsx" "$work/slides.pptx" .
