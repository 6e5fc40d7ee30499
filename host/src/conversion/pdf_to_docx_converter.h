#pragma once

#include <QString>

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

namespace host {

// The host's PDF-to-DOCX conversion. Only its error type is here so far; the conversion itself
// comes with its own change and is handed to the conversion channel as a service.
class PdfToDocxConverter {
public:
    PdfToDocxConverter() = delete;

    // The conversion's failures; the description is the Spanish text the channel sends.
    class ConversionError : public std::exception {
    public:
        enum class Case {
            invalidPaths,
            unreadablePdf,
            lockedPdf,
            noSelectableText,
            outputExists,
            pageRenderFailed,
            imagePackagingFailed,
        };

        explicit ConversionError(Case kind);
        [[nodiscard]] Case kind() const { return kind_; }
        [[nodiscard]] QString description() const;
        [[nodiscard]] const char* what() const noexcept override { return what_.c_str(); }

        friend bool operator==(const ConversionError& a, const ConversionError& b) { return a.kind_ == b.kind_; }

    private:
        Case kind_;
        std::string what_;
    };
};

} // namespace host

template <> struct std::hash<host::PdfToDocxConverter::ConversionError> {
    std::size_t operator()(const host::PdfToDocxConverter::ConversionError& error) const noexcept
    {
        return std::hash<int>{}(static_cast<int>(error.kind()));
    }
};
