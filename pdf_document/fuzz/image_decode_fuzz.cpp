// libFuzzer target for the image bytes a user picks: any input must decode or fail with an argument
// or parse error, never read out of bounds, and a decoded PNG must have exactly the sample and
// alpha sizes its dimensions give.
#include "pdf_cos/cos_exceptions.h"
#include "pdf_document/image.h"
#include "pdf_document/png.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const pdf::ByteView bytes(data, size);
    try {
        if (pdf::PngImage::isPng(bytes)) {
            const pdf::PngImage image = pdf::PngImage::decode(bytes);
            const auto pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
            if (image.pixels.size() != pixels * static_cast<std::size_t>(image.channels)
                || (image.alpha && image.alpha->size() != pixels)) {
                std::abort();
            }
        } else {
            (void)pdf::readJpegInfo(bytes);
        }
    } catch (const pdf::ArgumentError&) {
    } catch (const pdf::CosParseException&) {
    }
    return 0;
}
