#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <unordered_map>

namespace app {

// One rendered piece of a page: the whole page at a pixel size, or one tile of it.
struct PdfRenderKey {
    // Identity of the document the piece belongs to.
    const void* source = nullptr;
    int pageIndex = 0;
    // The whole page's size in device pixels; names the scale.
    QSize pageSize;
    // The tile in the same pixels; empty for the whole page.
    QRect tile;

    friend bool operator==(const PdfRenderKey&, const PdfRenderKey&) = default;
};

struct PdfRenderKeyHash {
    std::size_t operator()(const PdfRenderKey& key) const noexcept;
};

// The rendered pages of every viewer of the process, within one budget of bytes: the pieces used
// least recently go first. UI thread only.
class PdfPageRenderCache {
public:
    static constexpr std::int64_t kDefaultBudgetBytes = 256LL * 1024 * 1024;

    explicit PdfPageRenderCache(std::int64_t budgetBytes = kDefaultBudgetBytes) : budget_(budgetBytes) {}

    // The cache the viewers share.
    static PdfPageRenderCache& shared();

    // The piece, marked as just used; null when absent.
    [[nodiscard]] const QImage* find(const PdfRenderKey& key);
    void insert(const PdfRenderKey& key, QImage image);
    // The largest whole-page image of the page at any size: a stand-in while the right one renders.
    [[nodiscard]] const QImage* anyWholePage(const void* source, int pageIndex) const;
    void removeSource(const void* source);
    void clear();

    [[nodiscard]] std::int64_t bytes() const { return bytes_; }
    [[nodiscard]] std::int64_t budget() const { return budget_; }
    void setBudget(std::int64_t budgetBytes);
    [[nodiscard]] std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        QImage image;
        std::uint64_t lastUse = 0;
    };

    void trim();

    std::unordered_map<PdfRenderKey, Entry, PdfRenderKeyHash> entries_;
    std::int64_t budget_;
    std::int64_t bytes_ = 0;
    std::uint64_t clock_ = 0;
};

} // namespace app
