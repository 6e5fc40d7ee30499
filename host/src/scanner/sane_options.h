#pragma once

#include <sane/sane.h>

#include <QByteArray>

#include <optional>

namespace host {

// The options of an open SANE device, looked up by name afresh on every call: setting one option
// can change which others exist or are active.
class SaneOptions {
public:
    explicit SaneOptions(SANE_Handle handle) : handle_(handle) {}

    struct Option {
        SANE_Int index = 0;
        const SANE_Option_Descriptor* descriptor = nullptr;
    };
    // The active option of that name.
    [[nodiscard]] std::optional<Option> find(const char* name) const;

    [[nodiscard]] std::optional<SANE_Word> word(const Option& option) const;
    [[nodiscard]] std::optional<QByteArray> string(const Option& option) const;
    [[nodiscard]] SANE_Status setWord(const Option& option, SANE_Word value) const;
    [[nodiscard]] SANE_Status setString(const Option& option, const QByteArray& value) const;

    // Whether the option's constraint allows the value: any value without a constraint, a value in
    // a range on its steps, or an entry of a word list.
    [[nodiscard]] static bool offers(const SANE_Option_Descriptor& descriptor, SANE_Word value);
    // The value moved into the range or between the smallest and largest entry of the word list.
    [[nodiscard]] static SANE_Word clamp(const SANE_Option_Descriptor& descriptor, SANE_Word value);
    // The largest value the constraint allows, or none without a constraint.
    [[nodiscard]] static std::optional<SANE_Word> largest(const SANE_Option_Descriptor& descriptor);

private:
    SANE_Handle handle_;
};

// The entry of a "source" option's list that names the flatbed, in one of the backends'
// spellings compared without case ("Flatbed", "FlatBed", "Normal", "Document Table", "Platen"),
// or none when every source is something else (document feeders, film units).
[[nodiscard]] std::optional<QByteArray> saneFlatbedSource(const SANE_String_Const* sources);

// What preparing the flatbed came to.
enum class FlatbedOutcome { selected, noFlatbed, failed };
struct FlatbedPreparation {
    FlatbedOutcome outcome = FlatbedOutcome::selected;
    SANE_Status status = SANE_STATUS_GOOD;
};

// Selects the flatbed: a device without a "source" option (or whose option offers no list) is
// one; otherwise the source saneFlatbedSource finds. Then the scan parameters, in this order: 300 dpi and a
// depth of 8 bits where the options offer them, colour mode, and the scan area from the origin
// over A4 (210 x 297 mm) or the whole glass where it is smaller, each edge clamped to its
// option's range.
[[nodiscard]] FlatbedPreparation prepareSaneFlatbed(SANE_Handle handle);

} // namespace host
