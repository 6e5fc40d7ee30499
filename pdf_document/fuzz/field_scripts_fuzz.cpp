// libFuzzer target for the readers of form field scripts and values: the input is split at the
// first NUL byte into a script text and a field value. Every trigger is classified, a format script
// formats the value, and the value is read as a number, through the script text as a mask and as a
// date in the script text as a format. None of it may fail.
#include "pdf_document/pdf_field_scripts.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string script = input.substr(0, split);
    const std::string value = split == std::string::npos ? std::string() : input.substr(split + 1);
    constexpr pdf::PdfLocalDateTime kNow { 2024, 2, 29, 23, 59, 59 };
    for (const auto trigger : { pdf::PdfFieldScriptTrigger::keystroke, pdf::PdfFieldScriptTrigger::format, pdf::PdfFieldScriptTrigger::validate,
             pdf::PdfFieldScriptTrigger::calculate }) {
        const auto recognised = pdf::parsePdfFieldScript(script, trigger);
        if (const auto* format = dynamic_cast<const pdf::PdfFormatScript*>(recognised.get())) {
            (void)format->format(value, kNow);
        }
    }
    (void)pdf::pdfAfMakeNumber(value);
    (void)pdf::pdfPrintMask(script, value);
    if (const auto date = pdf::pdfParseDate(value, script, kNow)) {
        (void)pdf::pdfPrintDate(script, *date);
    }
    return 0;
}
