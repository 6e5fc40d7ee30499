// libFuzzer target for the appended update: any file that opens must take a change of one object,
// save, and reopen with the change in place; only the layer's own exceptions may end the run.
#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_exceptions.h"
#include "pdf_cos/cos_incremental_updater.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const auto document = pdf::CosDocument::open(pdf::Bytes(data, data + size));
        pdf::CosIncrementalUpdater updater(document);
        // The first object that loads as a dictionary gets a new entry; a file without one gets a
        // new object.
        std::int64_t changed = 0;
        for (const auto& [number, entry] : document->xrefEntries()) {
            const auto dictionary = pdf::cosCast<pdf::CosDictionary>(document->getObject(number, entry.generation));
            if (dictionary && document->referenceTo(*dictionary)) {
                dictionary->set("FuzzMark", std::make_shared<pdf::CosInteger>(7));
                changed = updater.markChanged(dictionary).objectNumber();
                break;
            }
        }
        if (changed == 0) {
            changed = updater.addObject(std::make_shared<pdf::CosDictionary>()).objectNumber();
        }
        const auto reopened = pdf::CosDocument::open(updater.save());
        const auto after = pdf::cosCast<pdf::CosDictionary>(reopened->getObject(changed, 0));
        if (after == nullptr) {
            __builtin_trap();
        }
    } catch (const pdf::RangeError&) {
        __builtin_trap(); // a usage error of the engine itself, never bad input
    } catch (const pdf::CosException&) {
    }
    return 0;
}
