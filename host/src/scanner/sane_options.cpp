/*
 * Reads and writes the options of an open SANE device and uses them to set up a flatbed scan.
 * prepareSaneFlatbed picks the source first, then runs the setting steps in order and stops at the
 * first one the device refuses. Each step finds its option by name, converts its number to the
 * option's word format and checks or clamps it against the constraint before writing. Options that
 * are missing or unsuitable are passed over as success, leaving the device's own setting in place.
 * These are libsane calls, so they belong on the SANE thread.
 */
#include "scanner/sane_options.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <vector>

namespace host {

std::optional<SaneOptions::Option> SaneOptions::find(const char* name) const
{
    // Option 0 holds the number of options, itself included, so a count of 10 means indexes 1 to 9
    // are left to search.
    SANE_Int count = 0;
    if (sane_control_option(handle_, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD) {
        return std::nullopt;
    }
    for (SANE_Int index = 1; index < count; ++index) {
        const SANE_Option_Descriptor* descriptor = sane_get_option_descriptor(handle_, index);
        if (descriptor != nullptr && descriptor->name != nullptr && std::strcmp(descriptor->name, name) == 0) {
            // An inactive option is treated like a missing one, so callers need only one check.
            if (!SANE_OPTION_IS_ACTIVE(descriptor->cap)) {
                return std::nullopt;
            }
            return Option { index, descriptor };
        }
    }
    return std::nullopt;
}

std::optional<SANE_Word> SaneOptions::word(const Option& option) const
{
    const SANE_Value_Type type = option.descriptor->type;
    // Buttons and groups hold no word, and strings have their own reader.
    if (type != SANE_TYPE_BOOL && type != SANE_TYPE_INT && type != SANE_TYPE_FIXED) {
        return std::nullopt;
    }
    // An option may hold an array; its first value is the one meant here.
    std::vector<SANE_Word> values(std::max<std::size_t>(1, static_cast<std::size_t>(option.descriptor->size) / sizeof(SANE_Word)));
    // The backend writes the whole array, so the buffer must cover the option's size in bytes:
    // 1024 bytes are 256 four-byte words. The minimum of one word keeps front() valid for a
    // smaller size.
    if (sane_control_option(handle_, option.index, SANE_ACTION_GET_VALUE, values.data(), nullptr) != SANE_STATUS_GOOD) {
        return std::nullopt;
    }
    return values.front();
}

std::optional<QByteArray> SaneOptions::string(const Option& option) const
{
    if (option.descriptor->type != SANE_TYPE_STRING || option.descriptor->size <= 0) {
        return std::nullopt;
    }
    // The extra zero byte ends the text even if the backend fills all of its size bytes.
    QByteArray value(option.descriptor->size + 1, '\0');
    if (sane_control_option(handle_, option.index, SANE_ACTION_GET_VALUE, value.data(), nullptr) != SANE_STATUS_GOOD) {
        return std::nullopt;
    }
    // Cut at the terminator so that comparison with a list entry works: "Flatbed" in a 32-byte
    // option comes back as 7 bytes.
    value.truncate(static_cast<qsizetype>(std::strlen(value.constData())));
    return value;
}

SANE_Status SaneOptions::setWord(const Option& option, SANE_Word value) const
{
    const SANE_Value_Type type = option.descriptor->type;
    if ((type != SANE_TYPE_BOOL && type != SANE_TYPE_INT && type != SANE_TYPE_FIXED) || !SANE_OPTION_IS_SETTABLE(option.descriptor->cap)) {
        return SANE_STATUS_INVAL;
    }
    // An array option gets the same value in each of its elements.
    std::vector<SANE_Word> values(std::max<std::size_t>(1, static_cast<std::size_t>(option.descriptor->size) / sizeof(SANE_Word)), value);
    return sane_control_option(handle_, option.index, SANE_ACTION_SET_VALUE, values.data(), nullptr);
}

SANE_Status SaneOptions::setString(const Option& option, const QByteArray& value) const
{
    // The option's size includes the terminating zero, so "Flatbed" with its 7 characters needs a
    // size of at least 8 and is refused at 7.
    if (option.descriptor->type != SANE_TYPE_STRING || !SANE_OPTION_IS_SETTABLE(option.descriptor->cap)
        || value.size() >= option.descriptor->size) {
        return SANE_STATUS_INVAL;
    }
    // A writable copy of the full size, because the backend may write the value it really set back
    // into it. The zero filling supplies the terminator.
    QByteArray buffer(option.descriptor->size, '\0');
    std::memcpy(buffer.data(), value.constData(), static_cast<std::size_t>(value.size()));
    return sane_control_option(handle_, option.index, SANE_ACTION_SET_VALUE, buffer.data(), nullptr);
}

bool SaneOptions::offers(const SANE_Option_Descriptor& descriptor, SANE_Word value)
{
    switch (descriptor.constraint_type) {
    case SANE_CONSTRAINT_RANGE: {
        const SANE_Range& range = *descriptor.constraint.range;
        // Steps count from the minimum, not from zero: with a minimum of 50 and a step of 100, 300
        // is not offered but 350 is. Both sides are raw words, so fixed-point options need no
        // conversion.
        return value >= range.min && value <= range.max && (range.quant == 0 || (value - range.min) % range.quant == 0);
    }
    case SANE_CONSTRAINT_WORD_LIST: {
        const SANE_Word* list = descriptor.constraint.word_list;
        // The first word of a list is its length, so the entries of {3, 150, 300, 600} start at
        // list + 1.
        return std::find(list + 1, list + 1 + list[0], value) != list + 1 + list[0];
    }
    case SANE_CONSTRAINT_NONE:
        return true;
    default:
        // What remains is a string list, which no number can satisfy.
        return false;
    }
}

// A value already between the limits comes back unchanged, even if it lies between two steps or
// entries: 250 stays 250 for a list of 100, 200 and 400.
SANE_Word SaneOptions::clamp(const SANE_Option_Descriptor& descriptor, SANE_Word value)
{
    if (descriptor.constraint_type == SANE_CONSTRAINT_RANGE) {
        return std::clamp(value, descriptor.constraint.range->min, descriptor.constraint.range->max);
    }
    // An empty list has no smallest or largest entry to dereference, so the value passes through.
    if (descriptor.constraint_type == SANE_CONSTRAINT_WORD_LIST && descriptor.constraint.word_list[0] > 0) {
        const SANE_Word* list = descriptor.constraint.word_list;
        const auto [low, high] = std::minmax_element(list + 1, list + 1 + list[0]);
        return std::clamp(value, *low, *high);
    }
    return value;
}

std::optional<SANE_Word> SaneOptions::largest(const SANE_Option_Descriptor& descriptor)
{
    if (descriptor.constraint_type == SANE_CONSTRAINT_RANGE) {
        return descriptor.constraint.range->max;
    }
    // An empty list gives none, like a missing constraint.
    if (descriptor.constraint_type == SANE_CONSTRAINT_WORD_LIST && descriptor.constraint.word_list[0] > 0) {
        const SANE_Word* list = descriptor.constraint.word_list;
        return *std::max_element(list + 1, list + 1 + list[0]);
    }
    return std::nullopt;
}

namespace {

constexpr double kA4WidthMm = 210;
constexpr double kA4HeightMm = 297;
constexpr double kResolution = 300;
constexpr SANE_Word kDepth = 8;

double toNumber(const SANE_Option_Descriptor& descriptor, SANE_Word word)
{
    // Fixed-point words carry 16 fraction bits: 210 mm is stored as 210 x 65536 = 13762560.
    return descriptor.type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : static_cast<double>(word);
}

SANE_Word toWord(const SANE_Option_Descriptor& descriptor, double number)
{
    // Rounded to the nearest whole number, so 3507.87 pixels become 3508 and not 3507.
    return descriptor.type == SANE_TYPE_FIXED ? SANE_FIX(number) : static_cast<SANE_Word>(std::lround(number));
}

bool namesFlatbed(const char* value)
{
    static constexpr std::array<const char*, 4> spellings { "flatbed", "normal", "document table", "platen" };
    // Whole strings are compared, so a longer name that merely contains one of these does not
    // match.
    return std::any_of(spellings.begin(), spellings.end(), [value](const char* spelling) { return strcasecmp(value, spelling) == 0; });
}

} // namespace

std::optional<QByteArray> saneFlatbedSource(const SANE_String_Const* sources)
{
    for (const SANE_String_Const* entry = sources; entry != nullptr && *entry != nullptr; ++entry) {
        if (namesFlatbed(*entry)) {
            // Returned in the device's own spelling, since that is what must be written back to
            // the option.
            return QByteArray(*entry);
        }
    }
    return std::nullopt;
}

namespace {

// Sets a numeric option only if it exists and its constraint allows the number. Otherwise it
// reports success and the device keeps its current value; only a failed write is returned as an
// error.
SANE_Status setOffered(const SaneOptions& options, const char* name, double number)
{
    const std::optional<SaneOptions::Option> option = options.find(name);
    if (!option || (option->descriptor->type != SANE_TYPE_INT && option->descriptor->type != SANE_TYPE_FIXED)) {
        return SANE_STATUS_GOOD;
    }
    const SANE_Word value = toWord(*option->descriptor, number);
    return SaneOptions::offers(*option->descriptor, value) ? options.setWord(*option, value) : SANE_STATUS_GOOD;
}

SANE_Status setResolution(const SaneOptions& options)
{
    return setOffered(options, SANE_NAME_SCAN_RESOLUTION, kResolution);
}

SANE_Status setDepth(const SaneOptions& options)
{
    return setOffered(options, SANE_NAME_BIT_DEPTH, kDepth);
}

SANE_Status setColourMode(const SaneOptions& options)
{
    const std::optional<SaneOptions::Option> mode = options.find(SANE_NAME_SCAN_MODE);
    if (!mode || mode->descriptor->type != SANE_TYPE_STRING || mode->descriptor->constraint_type != SANE_CONSTRAINT_STRING_LIST) {
        return SANE_STATUS_GOOD;
    }
    for (const SANE_String_Const* entry = mode->descriptor->constraint.string_list; *entry != nullptr; ++entry) {
        // The first match is sent as the device spells it. A list with only grey and line art
        // modes leaves the mode alone.
        if (strcasecmp(*entry, SANE_VALUE_SCAN_MODE_COLOR) == 0 || strcasecmp(*entry, "Colour") == 0) {
            return options.setString(*mode, QByteArray(*entry));
        }
    }
    return SANE_STATUS_GOOD;
}

// Millimetres in the unit of a geometry option: itself, or pixels at the device's resolution.
std::optional<double> inOptionUnit(const SaneOptions& options, const SANE_Option_Descriptor& descriptor, double millimetres)
{
    if (descriptor.unit == SANE_UNIT_MM) {
        return millimetres;
    }
    if (descriptor.unit != SANE_UNIT_PIXEL) {
        return std::nullopt;
    }
    // The resolution is read back from the device, which may not have taken 300 dpi. A width of
    // 210 mm is about 2480 pixels at 300 dpi but 1240 at 150, so the resolution has to be set
    // before the scan area.
    const std::optional<SaneOptions::Option> resolution = options.find(SANE_NAME_SCAN_RESOLUTION);
    const std::optional<SANE_Word> dpi = resolution ? options.word(*resolution) : std::nullopt;
    if (!dpi || toNumber(*resolution->descriptor, *dpi) <= 0) {
        return std::nullopt;
    }
    return millimetres / 25.4 * toNumber(*resolution->descriptor, *dpi);
}

SANE_Status setScanArea(const SaneOptions& options)
{
    const auto left = options.find(SANE_NAME_SCAN_TL_X);
    const auto top = options.find(SANE_NAME_SCAN_TL_Y);
    const auto right = options.find(SANE_NAME_SCAN_BR_X);
    const auto bottom = options.find(SANE_NAME_SCAN_BR_Y);
    if (!left || !top || !right || !bottom) {
        return SANE_STATUS_GOOD;
    }
    // The furthest position the right and bottom edges allow stands for the size of the glass.
    // Without such a limit the size is unknown and the area is left as it is.
    const std::optional<SANE_Word> glassWidth = SaneOptions::largest(*right->descriptor);
    const std::optional<SANE_Word> glassHeight = SaneOptions::largest(*bottom->descriptor);
    const std::optional<double> a4Width = inOptionUnit(options, *right->descriptor, kA4WidthMm);
    const std::optional<double> a4Height = inOptionUnit(options, *bottom->descriptor, kA4HeightMm);
    if (!glassWidth || !glassHeight || !a4Width || !a4Height) {
        return SANE_STATUS_GOOD;
    }
    // Both numbers are in the option's unit: a glass 215.9 mm wide is cut to 210, while one 200 mm
    // wide is used in full.
    const double width = std::min(*a4Width, toNumber(*right->descriptor, *glassWidth));
    const double height = std::min(*a4Height, toNumber(*bottom->descriptor, *glassHeight));
    // Written as a negation so that a NaN also ends here.
    if (!(width > 0 && height > 0)) {
        return SANE_STATUS_GOOD;
    }
    const struct {
        const std::optional<SaneOptions::Option>& option;
        double value;
    } edges[] = { { left, 0 }, { top, 0 }, { right, width }, { bottom, height } };
    for (const auto& edge : edges) {
        // Each edge is looked up again: setting one may have changed the others' descriptors.
        const std::optional<SaneOptions::Option> current = options.find(edge.option->descriptor->name);
        if (!current) {
            continue;
        }
        // Clamping also covers the origin: a left edge whose range starts at 2 is set to 2 instead
        // of 0.
        const SANE_Word value = SaneOptions::clamp(*current->descriptor, toWord(*current->descriptor, edge.value));
        if (const SANE_Status status = options.setWord(*current, value); status != SANE_STATUS_GOOD) {
            return status;
        }
    }
    return SANE_STATUS_GOOD;
}

} // namespace

FlatbedPreparation prepareSaneFlatbed(SANE_Handle handle)
{
    const SaneOptions options(handle);
    const std::optional<SaneOptions::Option> source = options.find(SANE_NAME_SCAN_SOURCE);
    if (source && source->descriptor->type == SANE_TYPE_STRING && source->descriptor->constraint_type == SANE_CONSTRAINT_STRING_LIST) {
        const std::optional<QByteArray> flatbed = saneFlatbedSource(source->descriptor->constraint.string_list);
        if (!flatbed) {
            // Returned before anything has been written, so the device's settings are untouched.
            return { FlatbedOutcome::noFlatbed, SANE_STATUS_GOOD };
        }
        // A flatbed that is already selected is not written again. A source that cannot be read
        // compares unequal, so the write is tried.
        if (options.string(*source) != *flatbed) {
            if (const SANE_Status status = options.setString(*source, *flatbed); status != SANE_STATUS_GOOD) {
                return { FlatbedOutcome::failed, status };
            }
        }
    }
    using Step = SANE_Status (*)(const SaneOptions&);
    // Resolution comes before the scan area, which may need it to turn millimetres into pixels.
    // When a step fails, the settings made before it stay in place.
    for (const Step step : { Step(setResolution), Step(setDepth), Step(setColourMode), Step(setScanArea) }) {
        if (const SANE_Status status = step(options); status != SANE_STATUS_GOOD) {
            return { FlatbedOutcome::failed, status };
        }
    }
    return { FlatbedOutcome::selected, SANE_STATUS_GOOD };
}

} // namespace host
