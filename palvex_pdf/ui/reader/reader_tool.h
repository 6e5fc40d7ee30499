#pragma once

namespace app {

// The tool a reader tab runs once when it has opened, chosen by the tools hub or the library.
enum class ReaderTool {
    pdfToWord,
    pdfToExcel,
    pdfToJpg,
    pdfToPng,
    split,
    edit,
    compress,
    watermark,
    rotate,
    sign,
};

} // namespace app
