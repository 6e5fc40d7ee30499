// What the scan parameters are made of, without a device: the flatbed among a device's sources in
// the backends' spellings, and whether an option offers 300 dpi or 8 bits, and clamping a scan
// edge into an option's range.
#include "scanner/sane_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace host {
namespace {

// Checks the pure decisions behind the scan parameters on hand-built SANE lists and descriptors.
// The first test passes source lists to saneFlatbedSource, which must match a whole name whatever
// its case and return it in the device's spelling: "FlatBed" is found, "Flatbed (Reflective)" is
// not. The second wraps ranges and word lists in option descriptors and asks SaneOptions what they
// offer, where they clamp and what their largest value is.
TEST(SaneOptions, TheFlatbedAmongTheSources)
{
    const struct {
        std::vector<SANE_String_Const> sources;
        const char* flatbed;
    } cases[] = {
        { { "Flatbed", "Automatic Document Feeder", nullptr }, "Flatbed" },
        { { "ADF", "FlatBed", nullptr }, "FlatBed" },
        { { "Normal", "ADF", "XPA", nullptr }, "Normal" },
        { { "ADF Duplex", "Document Table", nullptr }, "Document Table" },
        { { "platen", nullptr }, "platen" },
        // Only feeders or a film unit: no flatbed.
        { { "ADF Front", "ADF Back", "ADF Duplex", nullptr }, nullptr },
        { { "Automatic Document Feeder", "Transparency Adapter", nullptr }, nullptr },
        { { "Flatbed (Reflective)", nullptr }, nullptr },
        { { nullptr }, nullptr },
    };
    for (const auto& c : cases) {
        const std::optional<QByteArray> found = saneFlatbedSource(c.sources.data());
        if (c.flatbed == nullptr) {
            EXPECT_EQ(found, std::nullopt) << c.sources.front();
        } else {
            EXPECT_EQ(found, QByteArray(c.flatbed));
        }
    }
}

TEST(SaneOptions, OfferedValuesAndClampedEdges)
{
    // Minimum, maximum and step in SANE's fixed point. 300 is 75 plus three steps, and 310 falls
    // between steps. 1275 lies on a step but past 1200, so it tests the maximum alone.
    const SANE_Range resolutionRange { SANE_FIX(75), SANE_FIX(1200), SANE_FIX(75) };
    // A step of 0 means that every value between the ends is allowed.
    const SANE_Range unstepped { 1, 600, 0 };
    const SANE_Range glass { 0, SANE_FIX(215.9), 0 };
    // The first word of a SANE word list is the number of values after it, so this one offers 1, 8
    // and 16.
    const SANE_Word depthList[] = { 3, 1, 8, 16 };
    const SANE_Word resolutionList[] = { 4, 600, 150, 75, 300 };
    const SANE_Word noResolutions[] = { 0 };

    // The descriptor keeps only a pointer, so the range is taken by reference: a copy would be
    // gone when the lambda returns.
    const auto withRange = [](const SANE_Range& range) {
        SANE_Option_Descriptor d {};
        d.constraint_type = SANE_CONSTRAINT_RANGE;
        d.constraint.range = &range;
        return d;
    };
    const auto withList = [](const SANE_Word* list) {
        SANE_Option_Descriptor d {};
        d.constraint_type = SANE_CONSTRAINT_WORD_LIST;
        d.constraint.word_list = list;
        return d;
    };
    SANE_Option_Descriptor unconstrained {};
    unconstrained.constraint_type = SANE_CONSTRAINT_NONE;

    EXPECT_TRUE(SaneOptions::offers(withRange(resolutionRange), SANE_FIX(300)));
    EXPECT_FALSE(SaneOptions::offers(withRange(resolutionRange), SANE_FIX(310))) << "between the steps";
    EXPECT_FALSE(SaneOptions::offers(withRange(resolutionRange), SANE_FIX(1275))) << "past the range";
    EXPECT_TRUE(SaneOptions::offers(withRange(unstepped), 300));
    EXPECT_TRUE(SaneOptions::offers(withList(depthList), 8));
    EXPECT_FALSE(SaneOptions::offers(withList(depthList), 4));
    EXPECT_TRUE(SaneOptions::offers(withList(resolutionList), 300)) << "the last entry";
    EXPECT_FALSE(SaneOptions::offers(withList(noResolutions), 300));
    EXPECT_TRUE(SaneOptions::offers(unconstrained, 300));

    EXPECT_EQ(SaneOptions::clamp(withRange(glass), SANE_FIX(297)), SANE_FIX(215.9));
    EXPECT_EQ(SaneOptions::clamp(withRange(glass), SANE_FIX(-1)), 0);
    // A list is clamped to its smallest and largest values, 75 and 600, which need not stand at
    // its ends. The leading count of 4 must not be taken for the smallest.
    EXPECT_EQ(SaneOptions::clamp(withList(resolutionList), 1200), 600);
    EXPECT_EQ(SaneOptions::clamp(withList(resolutionList), 50), 75);
    EXPECT_EQ(SaneOptions::largest(withRange(glass)), SANE_FIX(215.9));
    EXPECT_EQ(SaneOptions::largest(withList(resolutionList)), 600);
    // Without a constraint there is no largest value to give, although any value is offered.
    EXPECT_EQ(SaneOptions::largest(unconstrained), std::nullopt);
}

} // namespace
} // namespace host
