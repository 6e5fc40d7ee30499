#pragma once

// The JavaScript of a form field's additional actions, recognised, never run. Authoring tools
// write a small set of form function calls ("AFNumber_Format(2, 0, 0, 0, \"$\", true)") and the
// simplified field notation of calculations; each script becomes a typed value, anything else an
// unsupported script. Only format scripts are ever used, and only to draw a value.

#include <memory>
#include <string>

#include "pdf_document/pdf_field_display.h"

namespace pdf {

// In the order the additional actions are read; the /AA entries are K, F, V and C.
enum class PdfFieldScriptTrigger { keystroke, format, validate, calculate };

class PdfFieldScript {
public:
    virtual ~PdfFieldScript() = default;
    // The trigger a recognised script belongs to; none for an unsupported script.
    [[nodiscard]] virtual std::optional<PdfFieldScriptTrigger> trigger() const = 0;

protected:
    PdfFieldScript() = default;
    PdfFieldScript(const PdfFieldScript&) = default;
    PdfFieldScript& operator=(const PdfFieldScript&) = default;
};

class PdfUnsupportedFieldScript final : public PdfFieldScript {
public:
    [[nodiscard]] std::optional<PdfFieldScriptTrigger> trigger() const override { return std::nullopt; }
};

template <PdfFieldScriptTrigger T> class PdfTriggeredScript : public PdfFieldScript {
public:
    [[nodiscard]] std::optional<PdfFieldScriptTrigger> trigger() const override { return T; }
};

using PdfKeystrokeScript = PdfTriggeredScript<PdfFieldScriptTrigger::keystroke>;
using PdfValidateScript = PdfTriggeredScript<PdfFieldScriptTrigger::validate>;
using PdfCalculateScript = PdfTriggeredScript<PdfFieldScriptTrigger::calculate>;

class PdfNumberKeystrokeScript final : public PdfKeystrokeScript { };
class PdfPercentKeystrokeScript final : public PdfKeystrokeScript { };
class PdfDateKeystrokeScript final : public PdfKeystrokeScript { };
class PdfSpecialKeystrokeScript final : public PdfKeystrokeScript { };
class PdfRangeValidateScript final : public PdfValidateScript { };
class PdfSimpleCalculateScript final : public PdfCalculateScript { };
class PdfSimplifiedCalculateScript final : public PdfCalculateScript { };

class PdfFormatScript : public PdfTriggeredScript<PdfFieldScriptTrigger::format> {
public:
    // The value as the script shows it; `now` completes dates that lack parts.
    [[nodiscard]] virtual PdfFieldDisplay format(const std::string& value, const PdfLocalDateTime& now) const = 0;
    [[nodiscard]] PdfFieldDisplay format(const std::string& value) const { return format(value, PdfLocalDateTime::now()); }
};

// decimals 0 to 20; separatorStyle 0 to 4 (see pdfFormatDecimal); negativeStyle 0 "-1.00",
// 1 red "1.00", 2 "(1.00)", 3 red "(1.00)".
struct PdfNumberStyle {
    int decimals = 2;
    int separatorStyle = 0;
    int negativeStyle = 0;
    std::string currency;
    bool currencyPrepend = true;

    bool operator==(const PdfNumberStyle&) const = default;
    [[nodiscard]] PdfFieldDisplay format(const std::string& value) const;
};

class PdfNumberFormatScript final : public PdfFormatScript {
public:
    explicit PdfNumberFormatScript(PdfNumberStyle style) : style_(std::move(style)) { }
    [[nodiscard]] const PdfNumberStyle& style() const { return style_; }
    using PdfFormatScript::format;
    [[nodiscard]] PdfFieldDisplay format(const std::string& value, const PdfLocalDateTime& now) const override;

private:
    PdfNumberStyle style_;
};

class PdfPercentFormatScript final : public PdfFormatScript {
public:
    PdfPercentFormatScript(int decimals, int separatorStyle, bool percentPrepend)
        : decimals_(decimals), separatorStyle_(separatorStyle), percentPrepend_(percentPrepend)
    {
    }
    [[nodiscard]] int decimals() const { return decimals_; }
    [[nodiscard]] int separatorStyle() const { return separatorStyle_; }
    [[nodiscard]] bool percentPrepend() const { return percentPrepend_; }
    using PdfFormatScript::format;
    [[nodiscard]] PdfFieldDisplay format(const std::string& value, const PdfLocalDateTime& now) const override;

private:
    int decimals_;
    int separatorStyle_;
    bool percentPrepend_;
};

class PdfDateFormatScript final : public PdfFormatScript {
public:
    explicit PdfDateFormatScript(std::string format) : format_(std::move(format)) { }
    // The date format text, such as "mm/dd/yy".
    [[nodiscard]] const std::string& dateFormat() const { return format_; }
    using PdfFormatScript::format;
    [[nodiscard]] PdfFieldDisplay format(const std::string& value, const PdfLocalDateTime& now) const override;

private:
    std::string format_;
};

class PdfSpecialFormatScript final : public PdfFormatScript {
public:
    // 0 zip code, 1 zip code + 4, 2 phone number, 3 social security number.
    explicit PdfSpecialFormatScript(int kind) : kind_(kind) { }
    [[nodiscard]] int kind() const { return kind_; }
    using PdfFormatScript::format;
    [[nodiscard]] PdfFieldDisplay format(const std::string& value, const PdfLocalDateTime& now) const override;

private:
    int kind_;
};

// The script of one trigger. Never null and never fails: what is not recognised for the trigger
// is a PdfUnsupportedFieldScript.
[[nodiscard]] std::shared_ptr<const PdfFieldScript> parsePdfFieldScript(const std::string& text, PdfFieldScriptTrigger trigger);

class PdfFieldScripts {
public:
    using Script = std::shared_ptr<const PdfFieldScript>;

    PdfFieldScripts(Script keystroke, Script format, Script validate, Script calculate)
        : keystroke_(std::move(keystroke)), format_(std::move(format)), validate_(std::move(validate)), calculate_(std::move(calculate))
    {
    }
    // The one value of a field without scripts.
    [[nodiscard]] static const std::shared_ptr<const PdfFieldScripts>& none();

    [[nodiscard]] const Script& keystroke() const { return keystroke_; }
    [[nodiscard]] const Script& format() const { return format_; }
    [[nodiscard]] const Script& validate() const { return validate_; }
    [[nodiscard]] const Script& calculate() const { return calculate_; }

    // The value through the format script when there is one, else unchanged.
    [[nodiscard]] PdfFieldDisplay display(const std::string& value, const PdfLocalDateTime& now) const;
    [[nodiscard]] PdfFieldDisplay display(const std::string& value) const { return display(value, PdfLocalDateTime::now()); }

private:
    Script keystroke_;
    Script format_;
    Script validate_;
    Script calculate_;
};

} // namespace pdf
