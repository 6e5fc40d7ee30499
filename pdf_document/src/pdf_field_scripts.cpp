// Recognising form field scripts: a tokenizer for the one call an authoring tool writes, the table
// of form functions with their argument rules, and the grammar of simplified field notation.
#include "pdf_document/pdf_field_scripts.h"

#include <array>
#include <charconv>
#include <cmath>
#include <algorithm>
#include <vector>

#include "script_text.h"

namespace pdf {

namespace {

using detail::isAsciiDigit;
using detail::isAsciiLetter;

// Nested lists in arguments and nested factors in calculations are read recursively; deeper input
// is taken as unrecognised rather than allowed to exhaust the stack.
constexpr int kMaxScriptNesting = 64;

// One parsed argument. Only the member that matches `kind` carries meaning, and a
// default-constructed value is the script's null. `list` holds further values, so one argument can
// be a whole tree.
struct ScriptValue {
    enum class Kind { text, number, boolean, null, list };
    Kind kind = Kind::null;
    std::u16string text;
    double number = 0;
    bool boolean = false;
    std::vector<ScriptValue> list;

    static ScriptValue of(Kind kind)
    {
        ScriptValue value;
        value.kind = kind;
        return value;
    }
};

// A cursor over script text that it views without owning, so the text must outlive the tokenizer.
// `take`, `identifier` and `value` skip space and comments before they read, and a failed read may
// already have moved past those. The cursor never runs beyond the end of the text, which
// `startsWith` relies on because `substr` throws past the end.
class ScriptTokenizer {
public:
    explicit ScriptTokenizer(std::u16string_view text) : text_(text) { }

    [[nodiscard]] bool atEnd() const { return cursor_ >= text_.size(); }

    void skip()
    {
        bool skipped = true;
        while (skipped) {
            skipped = false;
            while (!atEnd() && isSkippableSpace(text_[cursor_])) {
                ++cursor_, skipped = true;
            }
            if (startsWith(u"//")) {
                // The line break itself is left for the next round, where it counts as ordinary
                // space.
                while (!atEnd() && text_[cursor_] != u'\n' && text_[cursor_] != u'\r') {
                    ++cursor_;
                }
                skipped = true;
            } else if (startsWith(u"/*")) {
                const std::size_t close = text_.find(u"*/", cursor_ + 2);
                cursor_ = close == std::u16string_view::npos ? text_.size() : close + 2;
                skipped = true;
            }
        }
    }

    bool take(std::u16string_view token)
    {
        skip();
        if (!startsWith(token)) {
            return false;
        }
        cursor_ += token.size();
        return true;
    }

    // Periods are part of a name, so `event.value` comes back as one identifier and does not equal
    // any of the plain words that callers compare with.
    std::optional<std::u16string> identifier()
    {
        skip();
        if (atEnd() || !isIdentifierStart(text_[cursor_])) {
            return std::nullopt;
        }
        const std::size_t start = cursor_;
        while (!atEnd() && (isIdentifierStart(text_[cursor_]) || isAsciiDigit(text_[cursor_]) || text_[cursor_] == u'.')) {
            ++cursor_;
        }
        return std::u16string(text_.substr(start, cursor_ - start));
    }

    // Reads a string, list, number, boolean, null or `Array` construction. Any other name yields
    // nothing, so a variable or a nested call used as an argument makes the whole script
    // unrecognised.
    std::optional<ScriptValue> value(int depth = 0)
    {
        skip();
        // The depth is 0 for an argument of the call and grows by one per enclosing list. At the
        // limit of 64 a list can still be empty, but its elements would be at 65 and are refused.
        if (atEnd() || depth > kMaxScriptNesting) {
            return std::nullopt;
        }
        const char16_t first = text_[cursor_];
        if (first == u'"' || first == u'\'') {
            return stringLiteral(first);
        }
        if (first == u'[') {
            ++cursor_;
            return list(u']', depth);
        }
        // Numbers are tried before names, and the cursor moves by the measured length, so the
        // converted characters are exactly the consumed ones.
        if (const std::size_t length = detail::decimalNumberLength(text_, cursor_); length > 0) {
            ScriptValue number = ScriptValue::of(ScriptValue::Kind::number);
            number.number = detail::decimalNumberOf(text_.substr(cursor_, length)).value_or(0);
            cursor_ += length;
            return number;
        }
        const auto name = identifier();
        if (!name) {
            return std::nullopt;
        }
        if (*name == u"true" || *name == u"false") {
            ScriptValue flag = ScriptValue::of(ScriptValue::Kind::boolean);
            flag.boolean = *name == u"true";
            return flag;
        }
        // `undefined` and `null` become the same value. Later reads treat both as having no
        // number, no text and no flag of their own.
        if (*name == u"null" || *name == u"undefined") {
            return ScriptValue {};
        }
        if (*name == u"Array" && take(u"(")) {
            return list(u')', depth);
        }
        // The operands must stay in this order because each one advances the cursor: `new`, then
        // `Array`, then the parenthesis. If a later one fails, the consumed input is not restored,
        // which is harmless to the result because the function then returns nothing and parsing is
        // abandoned.
        if (*name == u"new" && identifier() == u"Array" && take(u"(")) {
            return list(u')', depth);
        }
        return std::nullopt;
    }

private:
    static bool isSkippableSpace(char16_t unit) { return unit == 9 || unit == 10 || unit == 13 || unit == 32 || unit == 160; }
    static bool isIdentifierStart(char16_t unit) { return isAsciiLetter(unit) || unit == u'_' || unit == u'$'; }
    [[nodiscard]] bool startsWith(std::u16string_view token) const { return text_.substr(cursor_).starts_with(token); }

    // Values separated by commas up to `close`, possibly none; the opening mark is already taken.
    std::optional<ScriptValue> list(char16_t close, int depth)
    {
        ScriptValue list = ScriptValue::of(ScriptValue::Kind::list);
        const std::u16string closing(1, close);
        if (take(closing)) {
            return list;
        }
        while (true) {
            // An element is required after each comma, so `[1,]` and `[1,,2]` are refused while
            // `[]` was already accepted above.
            auto element = value(depth + 1);
            if (!element) {
                return std::nullopt;
            }
            list.list.push_back(std::move(*element));
            if (take(closing)) {
                return list;
            }
            if (!take(u",")) {
                return std::nullopt;
            }
        }
    }

    // Reads up to the same quote character that opened the literal, so the other kind may appear
    // inside unescaped. Text that ends before the closing quote gives nothing, even if characters
    // were collected.
    std::optional<ScriptValue> stringLiteral(char16_t quote)
    {
        ++cursor_;
        ScriptValue literal = ScriptValue::of(ScriptValue::Kind::text);
        while (!atEnd()) {
            const char16_t unit = text_[cursor_++];
            if (unit == quote) {
                return literal;
            }
            // A backslash as the very last unit has nothing to escape and is kept as is; the loop
            // then ends without a closing quote and the literal is refused.
            if (unit != u'\\' || atEnd()) {
                literal.text.push_back(unit);
                continue;
            }
            const char16_t escaped = text_[cursor_++];
            // The subtraction cannot wrap because the cursor is at most the text's size. With
            // fewer than four units left, the `u` is treated like an ordinary escaped character.
            // Each escape adds one UTF-16 unit, so a character outside the basic plane takes two
            // of them.
            if (escaped == u'u' && text_.size() - cursor_ >= 4) {
                const auto code = hexUnit(text_.substr(cursor_, 4));
                if (!code) {
                    return std::nullopt;
                }
                literal.text.push_back(*code);
                cursor_ += 4;
                continue;
            }
            // An escape without a special meaning loses only its backslash: `\'` gives the quote
            // and `\\` gives one backslash.
            literal.text.push_back(escaped == u'n' ? u'\n' : escaped == u't' ? u'\t' : escaped == u'r' ? u'\r' : escaped);
        }
        return std::nullopt;
    }

    // Four characters read as a hexadecimal number: white space around it and one sign allowed,
    // a negative number refused.
    static std::optional<char16_t> hexUnit(std::u16string_view digits)
    {
        digits = detail::trimScriptWhiteSpace(digits);
        bool negative = false;
        if (!digits.empty() && (digits.front() == u'+' || digits.front() == u'-')) {
            negative = digits.front() == u'-';
            digits.remove_prefix(1);
        }
        if (digits.empty()) {
            return std::nullopt;
        }
        unsigned value = 0;
        for (const char16_t unit : digits) {
            const char16_t lower = detail::asciiLower(unit);
            if (!isAsciiDigit(unit) && !(lower >= u'a' && lower <= u'f')) {
                return std::nullopt;
            }
            // Each digit shifts the earlier ones up by four bits. `00e9` ends as 14 * 16 + 9 =
            // 233. The caller passes four units, so the value stays within 0xFFFF and the final
            // cast loses nothing.
            value = value * 16 + (isAsciiDigit(unit) ? unit - u'0' : lower - u'a' + 10);
        }
        if (negative && value != 0) {
            return std::nullopt;
        }
        return static_cast<char16_t>(value);
    }

    std::u16string_view text_;
    std::size_t cursor_ = 0;
};

struct ScriptCall {
    std::u16string name;
    std::vector<ScriptValue> arguments;
};

// The whole text as one call with an optional ";" and nothing but comments and space after it.
std::optional<ScriptCall> scriptCallOf(std::u16string_view text)
{
    ScriptTokenizer tokenizer(text);
    ScriptCall call;
    auto name = tokenizer.identifier();
    if (!name || !tokenizer.take(u"(")) {
        return std::nullopt;
    }
    call.name = std::move(*name);
    if (!tokenizer.take(u")")) {
        while (true) {
            auto argument = tokenizer.value();
            if (!argument) {
                return std::nullopt;
            }
            call.arguments.push_back(std::move(*argument));
            if (tokenizer.take(u")")) {
                break;
            }
            if (!tokenizer.take(u",")) {
                return std::nullopt;
            }
        }
    }
    // The result is ignored because the semicolon is optional. The following `skip` is needed
    // since `atEnd` does not skip anything by itself, and trailing space or a comment would
    // otherwise count as leftover input.
    tokenizer.take(u";");
    tokenizer.skip();
    return tokenizer.atEnd() ? std::optional(std::move(call)) : std::nullopt;
}

// A number in the shortest form that reads back, written as the scripts' language writes numbers.
std::u16string scriptNumberText(double number)
{
    if (std::isnan(number) || std::isinf(number)) {
        return {};
    }
    if (number == 0) {
        return u"0";
    }
    std::array<char, 64> buffer {};
    // The absolute value is converted so that the digits hold no sign; the sign is put back when
    // the text is assembled.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(number), std::chars_format::scientific);
    const std::string scientific(buffer.data(), result.ptr);
    const std::size_t mark = scientific.find('e');
    std::string digits = scientific.substr(0, mark);
    std::erase(digits, '.');
    const int exponent = std::stoi(scientific.substr(mark + 1));
    const int k = static_cast<int>(digits.size());
    // Scientific form has one digit before its point, so the point's position is one more than the
    // exponent.
    const int n = exponent + 1;
    std::string text = number < 0 ? "-" : "";
    // Whole numbers are padded with zeros: 1200 has digits `12` and n = 4, so two zeros follow.
    // From 1e21 on, n exceeds 21 and the exponent form is used.
    if (k <= n && n <= 21) {
        text += digits + std::string(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        // The first case has already taken k <= n, so at least one digit is left after the point
        // here.
        text += digits.substr(0, static_cast<std::size_t>(n)) + "." + digits.substr(static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        // Small fractions get -n zeros after the point: 0.05 has digits `5` and n = -1, giving
        // `0.05`. At 1e-7, n is -6 and the last case writes `1e-7`.
        text += "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
    } else {
        text += digits.substr(0, 1) + (k > 1 ? "." + digits.substr(1) : "") + "e" + (n - 1 >= 0 ? "+" : "-") + std::to_string(std::abs(n - 1));
    }
    return { text.begin(), text.end() };
}

// The arguments of one call, read the way the form functions read them.
class ScriptArguments {
public:
    explicit ScriptArguments(const std::vector<ScriptValue>& values) : values_(values) { }

    [[nodiscard]] std::size_t count() const { return values_.size(); }

    [[nodiscard]] std::optional<double> number(std::size_t position) const
    {
        const ScriptValue* value = at(position);
        std::optional<double> number;
        if (value == nullptr) {
            return std::nullopt;
        }
        if (value->kind == ScriptValue::Kind::number) {
            number = value->number;
        } else if (value->kind == ScriptValue::Kind::boolean) {
            number = value->boolean ? 1 : 0;
        } else if (value->kind == ScriptValue::Kind::text) {
            // Numeric text counts as a number, so `"2"` and 2 behave alike. Null and lists leave
            // the number unset and the caller sees them as missing.
            number = detail::decimalNumberOf(detail::trimScriptWhiteSpace(value->text));
        }
        return number && std::isfinite(*number) ? number : std::nullopt;
    }

    // Truncated toward zero and clamped into [low, high]; `fallback` without a number.
    [[nodiscard]] int clampedInteger(std::size_t position, int fallback, int low, int high) const
    {
        const auto value = number(position);
        // Clamping happens on doubles before the cast, because converting a double outside the
        // range of `int` is undefined. With limits 0 and 20, 2.9 gives 2 and 1e12 gives 20.
        return value ? static_cast<int>(std::clamp(std::trunc(*value), static_cast<double>(low), static_cast<double>(high))) : fallback;
    }

    // The truncated number when it lies in [low, high].
    [[nodiscard]] std::optional<int> integerWithin(std::size_t position, int low, int high) const
    {
        const auto value = number(position);
        // The truncated value is tested, so -0.5 passes a low limit of 0 and 13.7 passes a high
        // limit of 13, while 14 is refused. Unlike `clampedInteger`, an index outside the table is
        // not moved to its nearest entry.
        if (!value || std::trunc(*value) < low || std::trunc(*value) > high) {
            return std::nullopt;
        }
        return static_cast<int>(std::trunc(*value));
    }

    // A number is written out, so 5 reads as `5`. A missing argument, a boolean, null and a list
    // all give empty text, which callers use as the sign that no text was given.
    [[nodiscard]] std::u16string text(std::size_t position) const
    {
        const ScriptValue* value = at(position);
        if (value != nullptr && value->kind == ScriptValue::Kind::text) {
            return value->text;
        }
        return value != nullptr && value->kind == ScriptValue::Kind::number ? scriptNumberText(value->number) : std::u16string {};
    }

    // The fallback applies to a missing argument, null or a list. A boolean, number or text
    // decides for itself, so the text `"0"` gives false even where the fallback is true.
    [[nodiscard]] bool flag(std::size_t position, bool fallback) const
    {
        const ScriptValue* value = at(position);
        if (value == nullptr) {
            return fallback;
        }
        switch (value->kind) {
        case ScriptValue::Kind::boolean:
            return value->boolean;
        case ScriptValue::Kind::number:
            return value->number != 0 || std::isnan(value->number);
        case ScriptValue::Kind::text:
            return textFlag(value->text);
        default:
            return fallback;
        }
    }

private:
    [[nodiscard]] const ScriptValue* at(std::size_t position) const { return position >= 1 && position <= values_.size() ? &values_[position - 1] : nullptr; }

    static bool textFlag(const std::u16string& text)
    {
        if (text == u"true") {
            return true;
        }
        std::u16string_view trimmed = detail::trimScriptWhiteSpace(text);
        if (const auto number = detail::decimalNumberOf(trimmed)) {
            return *number != 0;
        }
        if (!trimmed.empty() && (trimmed.front() == u'+' || trimmed.front() == u'-')) {
            trimmed.remove_prefix(1);
        }
        return trimmed == u"NaN" || trimmed == u"Infinity";
    }

    const std::vector<ScriptValue>& values_;
};

// The index in the script selects the entry, so the order must not change: index 2 means
// `mm/dd/yy`. The upper limits in `recogniseCall`, 13 here and 3 for the times, must stay one
// below the table sizes because the lookup is unchecked.
constexpr std::array<const char*, 14> kDateFormats { "m/d", "m/d/yy", "mm/dd/yy", "mm/yy", "d-mmm", "d-mmm-yy", "dd-mmm-yy",
    "yy-mm-dd", "mmm-yy", "mmmm-yy", "mmm d, yyyy", "mmmm d, yyyy", "m/d/yy h:MM tt", "m/d/yy HH:MM" };
constexpr std::array<const char*, 4> kTimeFormats { "HH:MM", "h:MM tt", "HH:MM:ss", "h:MM:ss tt" };

using RecognisedScript = std::shared_ptr<const PdfFieldScript>;

// Each argument has a default, so `AFNumber_Format(2)` gives two decimals, styles 0, no currency
// text and a prepended currency. Position 4 is not read.
RecognisedScript numberFormatOf(const ScriptArguments& arguments)
{
    PdfNumberStyle style;
    style.decimals = arguments.clampedInteger(1, 2, 0, 20);
    style.separatorStyle = arguments.clampedInteger(2, 0, 0, 4);
    style.negativeStyle = arguments.clampedInteger(3, 0, 0, 3);
    style.currency = detail::utf8Of(arguments.text(5));
    style.currencyPrepend = arguments.flag(6, true);
    return std::make_shared<const PdfNumberFormatScript>(std::move(style));
}

// Maps a call to its script object by exact, case-sensitive name; null means an unknown name or
// arguments that fail the function's rule. For keystroke, range and calculation calls the
// arguments only decide recognition and are not stored in the result.
RecognisedScript recogniseCall(const ScriptCall& call)
{
    const ScriptArguments arguments(call.arguments);
    const std::string name = detail::utf8Of(call.name);
    const bool any = arguments.count() >= 1;
    const auto dateFormat = [&](const auto& table, std::optional<int> index) -> RecognisedScript {
        return index ? std::make_shared<const PdfDateFormatScript>(table[static_cast<std::size_t>(*index)]) : nullptr;
    };
    const auto dateKeystroke = [](bool recognised) -> RecognisedScript {
        return recognised ? std::make_shared<const PdfDateKeystrokeScript>() : nullptr;
    };
    if (name == "AFNumber_Format") {
        return any ? numberFormatOf(arguments) : nullptr;
    }
    if (name == "AFNumber_Keystroke") {
        return any ? std::make_shared<const PdfNumberKeystrokeScript>() : nullptr;
    }
    if (name == "AFPercent_Format") {
        return any ? std::make_shared<const PdfPercentFormatScript>(arguments.clampedInteger(1, 2, 0, 20), arguments.clampedInteger(2, 0, 0, 4),
                         arguments.flag(3, false))
                   : nullptr;
    }
    if (name == "AFPercent_Keystroke") {
        return any ? std::make_shared<const PdfPercentKeystrokeScript>() : nullptr;
    }
    // The format text is passed on without checking its pattern; it only has to be non-empty. Date
    // and time names share one script type because both carry a format text.
    if (name == "AFDate_FormatEx" || name == "AFTime_FormatEx") {
        const std::u16string format = arguments.text(1);
        return format.empty() ? nullptr : std::make_shared<const PdfDateFormatScript>(detail::utf8Of(format));
    }
    if (name == "AFDate_KeystrokeEx" || name == "AFTime_KeystrokeEx") {
        return dateKeystroke(!arguments.text(1).empty());
    }
    if (name == "AFDate_Format") {
        return dateFormat(kDateFormats, arguments.integerWithin(1, 0, 13));
    }
    if (name == "AFDate_Keystroke") {
        return dateKeystroke(arguments.integerWithin(1, 0, 13).has_value());
    }
    if (name == "AFTime_Format") {
        return dateFormat(kTimeFormats, arguments.integerWithin(1, 0, 3));
    }
    if (name == "AFTime_Keystroke") {
        return dateKeystroke(arguments.integerWithin(1, 0, 3).has_value());
    }
    if (name == "AFSpecial_Format") {
        const auto kind = arguments.integerWithin(1, 0, 3);
        return kind ? std::make_shared<const PdfSpecialFormatScript>(*kind) : nullptr;
    }
    if (name == "AFSpecial_Keystroke" || name == "AFSpecial_KeystrokeEx") {
        // The plain function takes an index from 0 to 3, the `Ex` form takes a text. A number is
        // accepted there too, since `text` writes it out.
        const bool recognised = name == "AFSpecial_Keystroke" ? arguments.integerWithin(1, 0, 3).has_value() : !arguments.text(1).empty();
        return recognised ? std::make_shared<const PdfSpecialKeystrokeScript>() : nullptr;
    }
    if (name == "AFRange_Validate") {
        return arguments.count() >= 4 ? std::make_shared<const PdfRangeValidateScript>() : nullptr;
    }
    // Only ASCII letters are raised, so `sum` and `Sum` both match `SUM`. The second argument must
    // be present but its content is not examined, and with fewer than two arguments control
    // reaches the final null.
    if (name == "AFSimple_Calculate" && arguments.count() >= 2) {
        std::u16string operation = arguments.text(1);
        for (char16_t& unit : operation) {
            unit = unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit;
        }
        const bool known = operation == u"SUM" || operation == u"AVG" || operation == u"PRD" || operation == u"MIN" || operation == u"MAX";
        return known ? std::make_shared<const PdfSimpleCalculateScript>() : nullptr;
    }
    return nullptr;
}

// Simplified field notation: sums, products, signs and parentheses over numbers and field names.
class SimplifiedNotation {
public:
    explicit SimplifiedNotation(std::u16string_view text) : text_(text) { }

    bool valid()
    {
        if (!expression(0)) {
            return false;
        }
        skipSpace();
        // Leftover input means a broken expression: in `a b` the first name is a complete
        // expression and `b` remains, so it is refused.
        return cursor_ == text_.size();
    }

private:
    static bool isOperator(char16_t unit) { return unit == u'+' || unit == u'-' || unit == u'*' || unit == u'/' || unit == u'(' || unit == u')'; }

    void skipSpace()
    {
        while (cursor_ < text_.size() && detail::isScriptWhiteSpace(text_[cursor_])) {
            ++cursor_;
        }
    }

    bool takeOperator(char16_t first, char16_t second)
    {
        skipSpace();
        if (cursor_ < text_.size() && (text_[cursor_] == first || text_[cursor_] == second)) {
            ++cursor_;
            return true;
        }
        return false;
    }

    bool expression(int depth)
    {
        if (!term(depth)) {
            return false;
        }
        while (takeOperator(u'+', u'-')) {
            if (!term(depth)) {
                return false;
            }
        }
        return true;
    }

    bool term(int depth)
    {
        if (!factor(depth)) {
            return false;
        }
        while (takeOperator(u'*', u'/')) {
            if (!factor(depth)) {
                return false;
            }
        }
        return true;
    }

    // Both signs and parentheses deepen the recursion, so both count toward the limit: `-(-a)`
    // reaches depth 3. Without counting signs, a long run of minus signs could still exhaust the
    // stack.
    bool factor(int depth)
    {
        if (depth > kMaxScriptNesting) {
            return false;
        }
        if (takeOperator(u'-', u'+')) {
            return factor(depth + 1);
        }
        if (takeOperator(u'(', u'(')) {
            return expression(depth + 1) && takeOperator(u')', u')');
        }
        return operand();
    }

    // Field names need not exist, so a number and a name are alike here.
    bool operand()
    {
        skipSpace();
        const std::size_t start = cursor_;
        while (cursor_ < text_.size() && !detail::isScriptWhiteSpace(text_[cursor_]) && !isOperator(text_[cursor_])) {
            // A backslash takes the next character with it, so `a\+b` is one name instead of a
            // sum. At the end of the text it counts alone, which keeps the cursor within the text.
            cursor_ += text_[cursor_] == u'\\' && cursor_ + 1 < text_.size() ? 2 : 1;
        }
        // An empty operand is refused, which is what rejects an empty expression, `a+` and `()`.
        return cursor_ > start;
    }

    std::u16string_view text_;
    std::size_t cursor_ = 0;
};

} // namespace

// The result is never null: blank, unknown or misplaced scripts all give the unsupported object.
// Simplified notation is looked for first, in the raw text, so its markers are found even inside a
// comment that the tokenizer would skip.
std::shared_ptr<const PdfFieldScript> parsePdfFieldScript(const std::string& text, PdfFieldScriptTrigger trigger)
{
    const auto unsupported = std::make_shared<const PdfUnsupportedFieldScript>();
    const std::u16string units = detail::utf16Of(text);
    if (detail::trimScriptWhiteSpace(units).empty()) {
        return unsupported;
    }
    if (const std::size_t begin = units.find(u"BVCALC"); begin != std::u16string::npos) {
        if (const std::size_t end = units.find(u"EVCALC", begin + 6); end != std::u16string::npos) {
            // Both markers are six units long. In `BVCALC a+b EVCALC`, begin is 0 and end is 11,
            // so 11 - 0 - 6 = 5 units remain, the expression with its surrounding spaces.
            const std::u16string_view expression = std::u16string_view(units).substr(begin + 6, end - begin - 6);
            if (trigger == PdfFieldScriptTrigger::calculate && SimplifiedNotation(expression).valid()) {
                return std::make_shared<const PdfSimplifiedCalculateScript>();
            }
            // Once both markers are present the text is not tried as a call, even when the
            // expression is invalid or the trigger differs.
            return unsupported;
        }
    }
    const auto call = scriptCallOf(units);
    const RecognisedScript script = call ? recogniseCall(*call) : nullptr;
    // A recognised function counts only under its own trigger, so a keystroke function stored as a
    // format script is unsupported.
    return script && script->trigger() == trigger ? script : unsupported;
}

const std::shared_ptr<const PdfFieldScripts>& PdfFieldScripts::none()
{
    // The shared empty set is built on first use, and the language makes that initialisation safe
    // across threads. The returned reference stays valid until static objects are destroyed.
    static const auto kNone = std::make_shared<const PdfFieldScripts>(nullptr, nullptr, nullptr, nullptr);
    return kNone;
}

PdfFieldDisplay PdfFieldScripts::display(const std::string& value, const PdfLocalDateTime& now) const
{
    // The cast gives null both for a missing format script and for an unsupported one that is no
    // format script, and the raw value is then shown unchanged.
    if (const auto* script = dynamic_cast<const PdfFormatScript*>(format_.get())) {
        return script->format(value, now);
    }
    return PdfFieldDisplay(value);
}

} // namespace pdf
