#include "conversion/text_recognition.h"

#include "conversion/installed_fonts.h"
#include "conversion/pdf_to_docx_converter.h"

#include <palvex_pdf/core/memory_pdf_document.h>

#include <QByteArray>
#include <QColor>
#include <QString>

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace host {
namespace {

using ConversionError = PdfToDocxConverter::ConversionError;

// Spanish, then English: the order decides which language Tesseract tries first on a word.
// Tesseract skips those whose data is not installed.
constexpr const char* recognitionLanguages = "spa+eng";

// One Tesseract instance per thread: an instance is not safe to share, and starting one (loading
// its language models) costs far more than reading a page, so a thread keeps its own. It starts
// again when the data location (TESSDATA_PREFIX) has changed since.
class ThreadRecognizer {
public:
    static tesseract::TessBaseAPI& ready()
    {
        thread_local ThreadRecognizer recognizer;
        return recognizer.start();
    }

private:
    ThreadRecognizer()
    {
        // Pages are read side by side, one thread each. Tesseract's own OpenMP teams on top of
        // that spin against each other for the cores and make a busy machine read a page fifty
        // times slower, not faster: no parallel region this thread meets gets a team. (The
        // OpenMP runtime reads OMP_THREAD_LIMIT only when it loads, with the program.)
        omp_set_max_active_levels(0);
    }

    tesseract::TessBaseAPI& start()
    {
        const QByteArray dataPrefix = qgetenv("TESSDATA_PREFIX");
        if (api_ && dataPrefix_ == dataPrefix) {
            return *api_;
        }
        api_.reset();
        // A failed start leaves an instance half made: each attempt gets a fresh one. Neither
        // language installed: Tesseract's default language.
        auto api = startedWith(recognitionLanguages);
        if (!api) {
            api = startedWith(nullptr);
        }
        if (!api) {
            throw TextRecognitionError("text recognition: Tesseract could not load its language data");
        }
        api->SetPageSegMode(tesseract::PSM_AUTO);
        api_ = std::move(api);
        dataPrefix_ = dataPrefix;
        return *api_;
    }

    static std::unique_ptr<tesseract::TessBaseAPI> startedWith(const char* languages)
    {
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        if (api->Init(nullptr, languages) != 0) {
            return nullptr;
        }
        // Tesseract may report success with no language loaded, naming an empty one.
        std::vector<std::string> loaded;
        api->GetLoadedLanguagesAsVector(&loaded);
        const bool any = std::any_of(loaded.begin(), loaded.end(), [](const std::string& language) { return !language.empty(); });
        return any ? std::move(api) : nullptr;
    }

    std::unique_ptr<tesseract::TessBaseAPI> api_;
    QByteArray dataPrefix_;
};

// Forgets the image and the results when recognition of a page ends, however it ends; the
// languages stay loaded.
struct ClearsRecognition {
    tesseract::TessBaseAPI& api;
    ~ClearsRecognition() { api.Clear(); }
};

std::optional<TextPiece> recognizedPiece(tesseract::ResultIterator& line, QSize pixels, const PageSpace& space)
{
    const std::unique_ptr<char[]> utf8(line.GetUTF8Text(tesseract::RIL_TEXTLINE));
    const QString text = utf8 ? QString::fromUtf8(utf8.get()).trimmed() : QString();
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    if (text.isEmpty() || !line.BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) {
        return std::nullopt;
    }
    // Tesseract counts pixels from the top; the page space counts points from the bottom.
    const double width = pixels.width();
    const double height = pixels.height();
    const double x = left / width * space.width();
    const double y = (height - bottom) / height * space.height();
    const pdf::PdfRect bounds{x, y, x + (right - left) / width * space.width(), y + (bottom - top) / height * space.height()};
    if (!hasArea(bounds)) {
        return std::nullopt;
    }
    const TextAttributes attributes{InstalledFonts::systemFont(recognizedFontSize(bounds.height())), QColor(Qt::black), std::nullopt};
    return TextPiece{StyledText(text, attributes), bounds};
}

} // namespace

bool hasUnusableTextLayer(const StyledText& text)
{
    if (text.isEmpty()) {
        return true;
    }
    qsizetype small = 0;
    for (const StyledText::Run& run : text.runs()) {
        const auto& font = run.attributes.font;
        if (font && std::isfinite(font->size) && font->size > 0 && font->size < 6) {
            small += run.length;
        }
    }
    return 4 * small >= text.length();
}

RecognitionRendering RecognitionRendering::of(const PageSpace& space)
{
    const double longer = std::max(space.width(), space.height());
    const double scale = std::min(4.0, 3500 / longer);
    const QSize pixels = PageRendering::pixelSize(space.bounds(), scale);
    if (pixels.isEmpty()) {
        throw ConversionError(ConversionError::Case::pageRenderFailed);
    }
    return {scale, pixels};
}

double recognizedFontSize(double height) { return std::clamp(0.86 * height, 7.0, 18.0); }

std::vector<TextLine> recognizeText(const PageRendering& page)
{
    const RecognitionRendering rendering = RecognitionRendering::of(page.space);
    QImage image = page.renderPage(rendering.pixels);
    if (image.isNull()) {
        throw ConversionError(ConversionError::Case::pageRenderFailed);
    }
    std::vector<TextLine> lines;
    try {
        lines = recognizeRenderedPage(image, page.space, rendering.scale);
    } catch (...) {
        app::wipeImage(image);
        throw;
    }
    app::wipeImage(image);
    return lines;
}

std::vector<TextLine> recognizeRenderedPage(const QImage& rendering, const PageSpace& space, double scale)
{
    tesseract::TessBaseAPI& api = ThreadRecognizer::ready();
    const ClearsRecognition clears{api};
    // Tesseract reads gray levels: one byte a pixel instead of four.
    QImage gray = rendering.convertToFormat(QImage::Format_Grayscale8);
    api.SetImage(gray.constBits(), gray.width(), gray.height(), 1, static_cast<int>(gray.bytesPerLine()));
    app::wipeImage(gray);
    api.SetSourceResolution(static_cast<int>(std::lround(72 * scale)));
    if (api.Recognize(nullptr) != 0) {
        throw TextRecognitionError("text recognition: Tesseract could not read the page");
    }
    std::vector<TextPiece> pieces;
    const std::unique_ptr<tesseract::ResultIterator> line(api.GetIterator());
    if (line && !line->Empty(tesseract::RIL_TEXTLINE)) {
        do {
            if (auto piece = recognizedPiece(*line, rendering.size(), space)) {
                pieces.push_back(std::move(*piece));
            }
        } while (line->Next(tesseract::RIL_TEXTLINE));
    }
    return groupIntoLines(std::move(pieces));
}

} // namespace host
