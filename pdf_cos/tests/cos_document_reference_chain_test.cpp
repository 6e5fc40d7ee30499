// Guards: the reference-chain limit drifting by one (1001 lookups resolve, the 1002nd fails) or a loop hanging.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_reference_chain.h"
#include "cos_test_support.h"

namespace pdf {
namespace {

// Objects 1..length are references to the next number; object length + 1 is a dictionary.
CosResolver chainOf(std::int64_t length, int& lookups)
{
    return [length, &lookups](const CosReference& r) -> CosObjectPtr {
        ++lookups;
        if (r.objectNumber() <= length) {
            return std::make_shared<CosReference>(r.objectNumber() + 1, 0);
        }
        return std::make_shared<CosDictionary>();
    };
}

TEST(ReferenceChain, ThousandAndOneLookupsResolveOneMoreFails)
{
    // Starting from `1 0 R`, a chain of n references needs n lookups.
    for (const auto& [references, resolves] :
        std::vector<std::pair<std::int64_t, bool>> { { 1, true }, { 1000, true }, { 1001, true }, { 1002, false } }) {
        int lookups = 0;
        const CosResolver resolve = chainOf(references - 1, lookups);
        const auto start = std::make_shared<CosReference>(1, 0);
        if (resolves) {
            EXPECT_TRUE(followReferences(start, resolve)->is<CosDictionary>()) << references;
            EXPECT_EQ(lookups, references);
        } else {
            EXPECT_THAT([&] { followReferences(start, resolve); },
                ::testing::ThrowsMessage<CosParseException>(::testing::HasSubstr("reference cycle")));
            EXPECT_EQ(lookups, kMaxReferenceLookups);
        }
    }
}

TEST(ReferenceChain, SelfReferenceAndNonReferences)
{
    const CosResolver self = [](const CosReference& r) -> CosObjectPtr { return std::make_shared<CosReference>(r); };
    testing::expectFailure<CosParseException>([&] { (void)followReferences(std::make_shared<CosReference>(4, 0), self); }, "reference cycle");
    const auto direct = std::make_shared<CosInteger>(3);
    EXPECT_EQ(followReferences(direct, self), direct);
    EXPECT_EQ(followReferences(nullptr, self), CosNull::instance());
}

} // namespace
} // namespace pdf
