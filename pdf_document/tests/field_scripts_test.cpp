// Guards the recognition of form field scripts: every form function with its argument rules, the
// tokenizer's edges, simplified field notation, and which dictionary's action a field uses.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "document_test_support.h"
#include "pdf_document/pdf_acro_form.h"
#include "pdf_document/pdf_field_scripts.h"

namespace pdf {
namespace {

using Trigger = PdfFieldScriptTrigger;

// A short description of a classified script, so that a table can state what it expects.
std::string describeScript(const std::shared_ptr<const PdfFieldScript>& script)
{
    // Null means that no action names the trigger. That is kept apart from "unsupported", where
    // the trigger is named but yields no recognized script.
    if (!script) {
        return "(none)";
    }
    if (const auto* number = dynamic_cast<const PdfNumberFormatScript*>(script.get())) {
        const PdfNumberStyle& s = number->style();
        return "number " + std::to_string(s.decimals) + " " + std::to_string(s.separatorStyle) + " " + std::to_string(s.negativeStyle) + " [" +
            s.currency + "] " + (s.currencyPrepend ? "before" : "after");
    }
    if (const auto* percent = dynamic_cast<const PdfPercentFormatScript*>(script.get())) {
        return "percent " + std::to_string(percent->decimals()) + " " + std::to_string(percent->separatorStyle()) + " " +
            (percent->percentPrepend() ? "before" : "after");
    }
    // Calls that pass an index also become this type, holding the format text found for it, so
    // AFDate_Format("2") is described as mm/dd/yy.
    if (const auto* date = dynamic_cast<const PdfDateFormatScript*>(script.get())) {
        return "date [" + date->dateFormat() + "]";
    }
    if (const auto* special = dynamic_cast<const PdfSpecialFormatScript*>(script.get())) {
        return "special " + std::to_string(special->kind());
    }
    // These kinds are reported by name alone: a row expecting one proves that the call was
    // accepted, not that its arguments were kept correctly.
    const std::vector<std::pair<bool, const char*>> kinds {
        { dynamic_cast<const PdfNumberKeystrokeScript*>(script.get()) != nullptr, "number keystroke" },
        { dynamic_cast<const PdfPercentKeystrokeScript*>(script.get()) != nullptr, "percent keystroke" },
        { dynamic_cast<const PdfDateKeystrokeScript*>(script.get()) != nullptr, "date keystroke" },
        { dynamic_cast<const PdfSpecialKeystrokeScript*>(script.get()) != nullptr, "special keystroke" },
        { dynamic_cast<const PdfRangeValidateScript*>(script.get()) != nullptr, "range" },
        { dynamic_cast<const PdfSimpleCalculateScript*>(script.get()) != nullptr, "simple" },
        { dynamic_cast<const PdfSimplifiedCalculateScript*>(script.get()) != nullptr, "simplified" },
        { dynamic_cast<const PdfUnsupportedFieldScript*>(script.get()) != nullptr, "unsupported" },
    };
    for (const auto& [matches, name] : kinds) {
        if (matches) {
            return name;
        }
    }
    // Reached by a script whose class is not tested for above, so that a new kind fails its row
    // instead of passing for a known one.
    return "(unknown kind)";
}

struct ClassificationCase {
    std::string text;
    // Part of the input, not just an expectation: the same AFNumber_Format text is a number format
    // under the format trigger and unsupported under keystroke.
    Trigger trigger;
    std::string expected;
};

void expectClassified(const std::vector<ClassificationCase>& cases)
{
    for (const auto& c : cases) {
        const auto script = parsePdfFieldScript(c.text, c.trigger);
        EXPECT_EQ(describeScript(script), c.expected) << c.text;
        // A recognized script reports the trigger it was parsed for; an unsupported one reports
        // none, whatever trigger was asked for.
        if (c.expected != "unsupported") {
            EXPECT_EQ(script->trigger(), c.trigger) << c.text;
        } else {
            EXPECT_FALSE(script->trigger()) << c.text;
        }
    }
}

TEST(FieldScriptsTest, FormFunctionsAndTheirArguments)
{
    // Indexes are cut to an integer but not clamped: AFDate_Format accepts 13 and refuses 14,
    // AFTime_Format refuses 4, and NaN or 1e999 is unsupported. Function names must match in case,
    // while the operation in AFSimple_Calculate need not: "sum" and "Max" pass. AFRange_Validate
    // is refused with three arguments.
    expectClassified({
        { "AFNumber_Format(2, 0, 0, 0, \"\u20ac\", true);", Trigger::format, "number 2 0 0 [\u20ac] before" },
        { "AFNumber_Format(2, 0, 0, 0, \"\u20ac\", true);", Trigger::keystroke, "unsupported" },
        { "AFNumber_Keystroke(2, 0, 0, 0, \"\u20ac\", true);", Trigger::keystroke, "number keystroke" },
        { "AFNumber_Format()", Trigger::format, "unsupported" },
        { "AFNumber_Format(\"x\")", Trigger::format, "number 2 0 0 [] before" },
        { "AFNumber_Format(30, 9, -4)", Trigger::format, "number 20 4 0 [] before" },
        { "AFNumber_Format(-1, \" 1 \", 2.9, 0, 7, 0)", Trigger::format, "number 0 1 2 [7] after" },
        { "AFNumber_Format(.5e1, 0, 3, 0, 1e21, \"NaN\")", Trigger::format, "number 5 0 3 [1e+21] before" },
        { "AFNumber_Format(+3, 0, 0, 0, 0.5, \"0\")", Trigger::format, "number 3 0 0 [0.5] after" },
        { "AFNumber_Format(2, 0, 0, 0, 1e-7, null)", Trigger::format, "number 2 0 0 [1e-7] before" },
        { "AFNumber_Format(2, 0, 0, 0, 123456789012, [])", Trigger::format, "number 2 0 0 [123456789012] before" },
        { "AFPercent_Format(1, 0, \"true\")", Trigger::format, "percent 1 0 before" },
        { "AFPercent_Format(1, 0, \"false\")", Trigger::format, "percent 1 0 after" },
        { "AFPercent_Format(1, 0, \"yes\")", Trigger::format, "percent 1 0 after" },
        { "AFPercent_Format(false, 2, \"-Infinity\")", Trigger::format, "percent 0 2 before" },
        { "AFPercent_Keystroke(1, 0)", Trigger::keystroke, "percent keystroke" },
        { "AFDate_FormatEx(\"dd.mm.yyyy\")", Trigger::format, "date [dd.mm.yyyy]" },
        { "AFDate_FormatEx(\"\")", Trigger::format, "unsupported" },
        { "AFDate_FormatEx(20)", Trigger::format, "date [20]" },
        { "AFTime_FormatEx(\"HH:MM\")", Trigger::format, "date [HH:MM]" },
        { "AFDate_KeystrokeEx(\"mm/dd\")", Trigger::keystroke, "date keystroke" },
        { "AFTime_KeystrokeEx(\"\")", Trigger::keystroke, "unsupported" },
        { "AFDate_Format(14)", Trigger::format, "unsupported" },
        { "AFTime_Format(4)", Trigger::format, "unsupported" },
        { "AFDate_Format(\"2\")", Trigger::format, "date [mm/dd/yy]" },
        { "AFDate_Format(2.9)", Trigger::format, "date [mm/dd/yy]" },
        { "AFDate_Format(13)", Trigger::format, "date [m/d/yy HH:MM]" },
        { "AFTime_Format(1)", Trigger::format, "date [h:MM tt]" },
        { "AFDate_Keystroke(0)", Trigger::keystroke, "date keystroke" },
        { "AFTime_Keystroke(3)", Trigger::keystroke, "date keystroke" },
        { "AFDate_Format(NaN)", Trigger::format, "unsupported" },
        { "AFDate_Format(\"NaN\")", Trigger::format, "unsupported" },
        { "AFDate_Format(1e999)", Trigger::format, "unsupported" },
        { "AFSpecial_Format(3)", Trigger::format, "special 3" },
        { "AFSpecial_Format(4)", Trigger::format, "unsupported" },
        { "AFSpecial_Keystroke(2)", Trigger::keystroke, "special keystroke" },
        { "AFSpecial_KeystrokeEx(\"999\")", Trigger::keystroke, "special keystroke" },
        { "AFRange_Validate(true, 0, true)", Trigger::validate, "unsupported" },
        { "AFRange_Validate(true, 0, true, 100)", Trigger::validate, "range" },
        { "AFSimple_Calculate(\"sum\", new Array(\"a\", \"b\"))", Trigger::calculate, "simple" },
        { "AFSimple_Calculate(\"Max\", \"a, b\")", Trigger::calculate, "simple" },
        { "AFSimple_Calculate(\"AVG\", Array())", Trigger::calculate, "simple" },
        { "AFSimple_Calculate(\"MEDIAN\", \"a, b\")", Trigger::calculate, "unsupported" },
        { "AFSimple_Calculate(\"SUM\")", Trigger::calculate, "unsupported" },
        { "afnumber_format(2)", Trigger::format, "unsupported" },
        { "AFNumber_Format.x(2)", Trigger::format, "unsupported" },
    });
}

// The script must be a single call, optionally followed by a semicolon, with comments and white
// space around it. A further statement or an assignment in front makes it unsupported.
TEST(FieldScriptsTest, TokenizerEdges)
{
    expectClassified({
        { "/* set by the tool */ AFSpecial_Format(0); // zip", Trigger::format, "special 0" },
        { "\n\t AFSpecial_Format ( 0 ) \u00a0", Trigger::format, "special 0" },
        { "AFSpecial_Format(0); event.value = 1;", Trigger::format, "unsupported" },
        { "AFSpecial_Format(0) /* unclosed", Trigger::format, "special 0" },
        { "event.value = AFSpecial_Format(0)", Trigger::format, "unsupported" },
        { "", Trigger::format, "unsupported" },
        { " \u3000\ufeff", Trigger::format, "unsupported" },
        { "AFDate_FormatEx(\"d\\u002Em\")", Trigger::format, "date [d.m]" },
        { "AFDate_FormatEx(\"d\\u+02em\")", Trigger::format, "date [d.m]" },
        { "AFDate_FormatEx(\"d\\u-001m\")", Trigger::format, "unsupported" },
        { "AFDate_FormatEx(\"d\\uzzzzm\")", Trigger::format, "unsupported" },
        { "AFDate_FormatEx('ab\\u')", Trigger::format, "date [abu]" },
        { "AFDate_FormatEx('mm\\'yy\\n')", Trigger::format, "date [mm'yy\n]" },
        { "AFDate_FormatEx(\"unclosed)", Trigger::format, "unsupported" },
        { "AFSimple_Calculate(\"SUM\", [\"a\", \"b\",])", Trigger::calculate, "unsupported" },
        { "AFSimple_Calculate(\"SUM\", [\"a\" \"b\"])", Trigger::calculate, "unsupported" },
        { "AFSimple_Calculate(\"SUM\", [[\"a\"], []])", Trigger::calculate, "simple" },
        { "AFSimple_Calculate(\"SUM\", " + std::string(100000, '[') + std::string(100000, ']') + ")", Trigger::calculate, "unsupported" },
    });
}

TEST(FieldScriptsTest, SimplifiedFieldNotation)
{
    const std::string script = "var a = 1; /** BVCALC Text1 + Text2 * (3 - x) EVCALC **/ event.value = a;";
    // The markers must enclose one complete expression: a dangling plus, an empty body, an open
    // parenthesis or two names side by side are refused. Signs may stand before a group, a name or
    // a number. Very long runs of parentheses or minus signs are refused too, which keeps the
    // nesting depth bounded.
    expectClassified({
        { script, Trigger::calculate, "simplified" },
        { script, Trigger::format, "unsupported" },
        { "/** BVCALC Text1 + EVCALC **/", Trigger::calculate, "unsupported" },
        { "/** BVCALC EVCALC **/", Trigger::calculate, "unsupported" },
        { "BVCALC (a + b EVCALC", Trigger::calculate, "unsupported" },
        { "BVCALC a b EVCALC", Trigger::calculate, "unsupported" },
        { "BVCALC -(-a.b\\+c) / +2.5e3 \n EVCALC", Trigger::calculate, "simplified" },
        // Found markers end the search: the call around them is not looked for.
        { "AFSimple_Calculate(\"SUM\", \"BVCALC + EVCALC\")", Trigger::calculate, "unsupported" },
        // Without the closing marker the text is read as a call.
        { "AFSimple_Calculate(\"SUM\", \"BVCALC\")", Trigger::calculate, "simple" },
        { "BVCALC " + std::string(100000, '(') + "a" + std::string(100000, ')') + " EVCALC", Trigger::calculate, "unsupported" },
        { "BVCALC " + std::string(100000, '-') + "a EVCALC", Trigger::calculate, "unsupported" },
    });
}

// Object 10 is a text field with the given entries and the widget kids 11 and 12.
std::shared_ptr<PdfAcroForm> scriptedForm(std::shared_ptr<PdfDocument>& keep, const std::string& field, const std::string& widget11,
    const std::string& widget12 = "")
{
    testing::TestPdfBuilder file;
    // /Size is one above the highest object number, 12. Object 10 is the single entry in /Fields,
    // so the tests reach it as fields().at(0).
    file.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [10 0 R] >> >>")
        .object(2, "<< /Type /Pages /Kids [] /Count 0 >>")
        .object(10, "<< /T (f) /FT /Tx /Kids [11 0 R 12 0 R] " + field + " >>")
        .object(11, "<< /Parent 10 0 R /Subtype /Widget " + widget11 + " >>")
        .object(12, "<< /Parent 10 0 R /Subtype /Widget " + widget12 + " >>")
        .table("<< /Size 13 /Root 1 0 R >>");
    // The document goes out through keep, so the caller owns it while using the form. A second
    // call replaces it, so do not go on using what was taken from the earlier form.
    keep = PdfDocument::open(file.bytes());
    return PdfAcroForm::of(*keep);
}

// The script enters a PDF literal string unescaped. Balanced parentheses are allowed there, but an
// unpaired one or a backslash would change where the string ends or what it holds.
std::string js(const std::string& script) { return "<< /S /JavaScript /JS (" + script + ") >>"; }

TEST(FieldScriptsTest, FirstDictionaryNamingATriggerWins)
{
    std::shared_ptr<PdfDocument> document;
    // Each trigger is contested differently: /F by the field and widget 11, /K by the two widgets,
    // /C by the field's URI action against a widget's script, while /V appears in widget 12 alone.
    auto form = scriptedForm(document, "/AA << /F " + js("AFSpecial_Format(0)") + " /C << /S /URI /URI (https://example.org) >> >>",
        "/AA << /F " + js("AFSpecial_Format(1)") + " /K " + js("AFSpecial_Keystroke(1)") + " /C " + js("AFSimple_Calculate(\"SUM\", \"a\")") + " >>",
        "/AA << /V " + js("AFRange_Validate(true, 0, true, 9)") + " /K " + js("AFNumber_Keystroke(2)") + " >>");
    const auto& field = *form->fields().at(0);
    const PdfFieldScripts& scripts = field.scripts();
    // Equal addresses show that a second call hands back the same object and not a fresh parse.
    EXPECT_EQ(&scripts, &field.scripts());
    EXPECT_EQ(describeScript(scripts.format()), "special 0");
    // The field has no /K, so the search moves on in /Kids order and meets widget 11 before the
    // number keystroke of widget 12.
    EXPECT_EQ(describeScript(scripts.keystroke()), "special keystroke");
    // Lookup runs per trigger: the /AA entries of the field and widget 11 do not stop the search
    // for /V from reaching widget 12.
    EXPECT_EQ(describeScript(scripts.validate()), "range");
    // The field's own URI action names the trigger first, so the widget's script is not used.
    EXPECT_EQ(describeScript(scripts.calculate()), "unsupported");
    // Nine digits tell the two candidate formats apart: kind 0 cuts them to 12345, where kind 1
    // would show 12345-6789.
    EXPECT_EQ(field.displayFor("123456789").text(), "12345");

    // Nothing in the built file defines object 20, but the /F key alone counts as naming the
    // trigger, which gives unsupported and not null.
    form = scriptedForm(document, "", "/AA << /F 20 0 R >>");
    EXPECT_EQ(describeScript(form->fields().at(0)->scripts().format()), "unsupported");
    EXPECT_EQ(describeScript(form->fields().at(0)->scripts().keystroke()), "(none)");
    EXPECT_EQ(form->fields().at(0)->displayFor("12-3").text(), "12-3");

    // A number where a dictionary belongs, and an empty dictionary, both count as naming no
    // trigger.
    form = scriptedForm(document, "/AA 5", "/AA << >>");
    // With no trigger named, the field uses the shared empty instance, hence the comparison by
    // address.
    EXPECT_EQ(&form->fields().at(0)->scripts(), PdfFieldScripts::none().get());
}

} // namespace
} // namespace pdf
