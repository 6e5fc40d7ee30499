#include "palvex_pdf/pdf/pdf_view_source.h"

#include "pdf_cos/cos_document.h"
#include "pdf_cos/cos_object.h"
#include "pdf_document/content_elements.h"
#include "pdf_document/pdf_document.h"
#include "pdf_document/pdf_page.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <QThreadPool>

#include <algorithm>
#include <cstdint>

namespace app {

namespace {

Q_LOGGING_CATEGORY(lcViewSource, "velmora.viewer.source")

// Bit 5 of /P (ISO 32000-1, table 22): copy or otherwise extract text and graphics.
constexpr std::uint32_t kCopyPermission = 1U << 4;

// A document without /Encrypt, or whose /Encrypt states no /P, allows copying.
bool permitsCopying(pdf::PdfDocument& document)
{
    pdf::CosDocument& cos = document.cos();
    if (!cos.securityHandler()) {
        return true;
    }
    const auto encrypt = pdf::cosCast<pdf::CosDictionary>(cos.resolve(cos.trailer()->get("Encrypt")));
    const auto permissions = encrypt ? pdf::cosCast<pdf::CosInteger>(cos.resolve(encrypt->get("P"))) : nullptr;
    // /P is a 32-bit field; writers state it signed or unsigned.
    return !permissions || (static_cast<std::uint32_t>(permissions->value()) & kCopyPermission) != 0;
}

bool hasVisibleText(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; });
}

// QtPdf draws onto transparency; a page is paper. Composed here by hand: QPainter and QImage's
// conversions hand large images to Qt's GUI thread pool, which may already be gone when a render
// still running at exit gets there.
QImage ontoWhite(QImage drawn)
{
    if (drawn.format() != QImage::Format_ARGB32_Premultiplied && drawn.format() != QImage::Format_ARGB32) {
        drawn = drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    const bool premultiplied = drawn.format() == QImage::Format_ARGB32_Premultiplied;
    // Plain loops over 32-bit pixels the compiler vectorises: this is a good part of a render.
    const int width = drawn.width();
    const int height = drawn.height();
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(drawn.scanLine(y));
        if (premultiplied) {
            // White shows through by what the alpha leaves: each channel gains 255 - alpha, with no
            // carry into the next since a premultiplied channel never exceeds the alpha.
            for (int x = 0; x < width; ++x) {
                const std::uint32_t pixel = line[x];
                const std::uint32_t gap = 255U - (pixel >> 24);
                line[x] = 0xff000000U | ((pixel & 0x00ffffffU) + ((gap << 16) | (gap << 8) | gap));
            }
            continue;
        }
        for (int x = 0; x < width; ++x) {
            const std::uint32_t pixel = line[x];
            const std::uint32_t alpha = pixel >> 24;
            const std::uint32_t gap = 255U - alpha;
            const auto over = [&](unsigned shift) { return ((((pixel >> shift) & 0xffU) * alpha + 127U) / 255U + gap) << shift; };
            line[x] = 0xff000000U | over(16) | over(8) | over(0);
        }
    }
    // Every pixel is opaque now; the same 32 bits read as RGB32.
    drawn.reinterpretAsFormat(QImage::Format_RGB32);
    return drawn;
}

} // namespace

PdfViewSource::PdfViewSource() = default;

QThreadPool& PdfViewSource::workPool()
{
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool(QCoreApplication::instance());
        created->setMaxThreadCount(2);
        return created;
    }();
    return *pool;
}

PdfViewSource::~PdfViewSource()
{
    // Our engine and QtPdf both read the bytes in place; they go first.
    {
        const std::lock_guard lock(engineMutex_);
        engine_.reset();
    }
    if (qt_) {
        qt_->close();
    }
    qt_.reset();
    device_.reset();
    bytes_.wipe();
}

std::shared_ptr<PdfViewSource> PdfViewSource::openFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCInfo(lcViewSource) << "cannot read" << path << file.errorString();
        return nullptr;
    }
    auto source = std::unique_ptr<PdfViewSource>(new PdfViewSource());
    source->bytes_.resize(static_cast<std::size_t>(std::max<qint64>(file.size(), 0)));
    const qint64 got = file.read(reinterpret_cast<char*>(source->bytes_.data()), static_cast<qint64>(source->bytes_.size()));
    if (got != static_cast<qint64>(source->bytes_.size())) {
        qCInfo(lcViewSource) << "short read of" << path << file.errorString();
        return nullptr;
    }
    return open(std::move(source));
}

std::shared_ptr<PdfViewSource> PdfViewSource::openBytes(SecureBytes bytes)
{
    auto source = std::unique_ptr<PdfViewSource>(new PdfViewSource());
    source->bytes_ = std::move(bytes);
    return open(std::move(source));
}

std::shared_ptr<PdfViewSource> PdfViewSource::open(std::unique_ptr<PdfViewSource> source)
{
    std::shared_ptr<PdfViewSource> shared(source.release());
    PdfViewSource& s = *shared;
    // A raw view of the bytes: QBuffer reads them in place, so no shared QByteArray copy of the
    // document is left behind unwiped.
    s.device_ = std::make_unique<QBuffer>();
    s.device_->setData(QByteArray::fromRawData(reinterpret_cast<const char*>(s.bytes_.data()), static_cast<qsizetype>(s.bytes_.size())));
    s.device_->open(QIODevice::ReadOnly);
    s.qt_ = std::make_unique<QPdfDocument>();
    s.qt_->load(s.device_.get());
    if (s.qt_->status() != QPdfDocument::Status::Ready || s.qt_->pageCount() <= 0) {
        qCInfo(lcViewSource) << "QtPdf cannot open the document:" << s.qt_->error();
        return nullptr;
    }
    s.readGeometry();
    // Loading from a random-access device is synchronous and needs no events afterwards; with no
    // thread of their own the objects may be used, under QtPdf's lock, and dropped from any thread.
    s.device_->moveToThread(nullptr);
    s.qt_->moveToThread(nullptr);
    return shared;
}

void PdfViewSource::readGeometry()
{
    const int count = qt_->pageCount();
    textFrameHeights_.assign(static_cast<std::size_t>(count), 0.0);
    try {
        engine_ = pdf::PdfDocument::open(pdf::CosBytes({}, pdf::ByteView(bytes_.data(), bytes_.size())));
        const auto& enginePages = engine_->pages();
        if (enginePages.size() == static_cast<std::size_t>(count)) {
            pages_.reserve(enginePages.size());
            for (std::size_t i = 0; i < enginePages.size(); ++i) {
                const pdf::PdfRect crop = enginePages[i]->cropBox();
                const int rotation = enginePages[i]->rotation();
                const double shownHeight = rotation == 90 || rotation == 270 ? crop.width() : crop.height();
                pages_.emplace_back(static_cast<int>(i) + 1, crop, rotation, shownHeight);
            }
            allowsCopying_ = permitsCopying(*engine_);
            geometryFromEngine_ = true;
            return;
        }
        qCWarning(lcViewSource) << "our engine counts" << enginePages.size() << "pages, QtPdf" << count;
    } catch (const std::exception& error) {
        qCWarning(lcViewSource) << "our engine cannot read a document QtPdf shows:" << error.what();
    }
    engine_.reset();
    pages_.clear();
    pages_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const QSizeF shown = qt_->pagePointSize(i);
        textFrameHeights_[static_cast<std::size_t>(i)] = shown.height();
        pages_.emplace_back(i + 1, pdf::PdfRect{0, 0, shown.width(), shown.height()}, 0, shown.height());
    }
    // Without our engine's reading the permissions are unknown: nothing is offered for copying.
    allowsCopying_ = false;
}

PdfViewerPage PdfViewSource::textPage(int pageIndex) const
{
    const PdfViewerPage& shown = page(pageIndex);
    const std::lock_guard lock(textFrameMutex_);
    double& height = textFrameHeights_.at(static_cast<std::size_t>(pageIndex));
    if (height <= 0) {
        // QtPdf flips with its own reading of the boxes, which differs from ours on odd ones.
        height = qt_->pagePointSize(pageIndex).height();
        if (height <= 0) {
            height = shown.height();
        }
    }
    return shown.withTextFrameHeight(height);
}

QImage PdfViewSource::render(int pageIndex, QSize pageSize, QRect clip) const
{
    QPdfDocumentRenderOptions options;
    options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
    QImage drawn;
    if (clip.isEmpty()) {
        drawn = qt_->render(pageIndex, pageSize, options);
    } else {
        options.setScaledSize(pageSize);
        options.setScaledClipRect(clip);
        drawn = qt_->render(pageIndex, clip.size(), options);
    }
    if (drawn.isNull()) {
        return {};
    }
    return ontoWhite(std::move(drawn));
}

std::optional<std::vector<PdfMarkRect>> PdfViewSource::knownTextBoxes(int pageIndex) const
{
    const std::lock_guard lock(textBoxesMutex_);
    const auto found = textBoxes_.find(pageIndex);
    if (found == textBoxes_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::vector<PdfMarkRect> PdfViewSource::textBoxes(int pageIndex) const
{
    if (auto known = knownTextBoxes(pageIndex)) {
        return *known;
    }
    std::vector<PdfMarkRect> boxes;
    if (engine_ && pageIndex >= 0 && pageIndex < pageCount()) {
        const QPointF origin = page(pageIndex).cropOrigin();
        try {
            const std::lock_guard lock(engineMutex_);
            const pdf::PdfPageElements elements = pdf::PdfPageElements::of(*engine_, pageIndex);
            for (const pdf::PdfContentElement& element : elements.elements()) {
                if (element.kind != pdf::PdfElementKind::text || !element.bounds || !hasVisibleText(element.text.value_or(""))) {
                    continue;
                }
                const pdf::PdfRect& b = *element.bounds;
                const PdfMarkRect box{b.left - origin.x(), b.bottom - origin.y(), b.right - origin.x(), b.top - origin.y()};
                if (box.hasArea()) {
                    boxes.push_back(box);
                }
            }
        } catch (const std::exception& error) {
            qCInfo(lcViewSource) << "no text boxes for page" << pageIndex + 1 << error.what();
        }
    }
    const std::lock_guard lock(textBoxesMutex_);
    return textBoxes_.try_emplace(pageIndex, std::move(boxes)).first->second;
}

} // namespace app
