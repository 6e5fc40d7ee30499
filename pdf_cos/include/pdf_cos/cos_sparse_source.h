#pragma once

// A source whose bytes sit at their offsets in one buffer of the source's size, of which only the
// pages a reader asked for hold the source's content. Documents opened over it read the few
// objects a job needs without the whole file taking memory: the parser keeps its contiguous view,
// and the document fills the range of each read before it parses (CosDocument::open).
//
// Where the bytes come from and where the buffer lives is the backing's business (the application
// reads a file into an anonymous mapping); this class keeps which pages are filled, which must stay
// and which may be given back. Not thread-safe: one document's reads at a time, as the document.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "pdf_cos/cos_bytes.h"

namespace pdf {

class CosSparseSource : public std::enable_shared_from_this<CosSparseSource> {
    struct Key { };

public:
    class Backing {
    public:
        virtual ~Backing() = default;
        // The source's size in bytes; fixed for the backing's life.
        [[nodiscard]] virtual std::size_t size() const = 0;
        // Granularity of fill and discard: a power of two. The buffer is a whole number of pages.
        [[nodiscard]] virtual std::size_t pageSize() const = 0;
        // `size()` bytes; what was never filled, or was discarded since, reads as zeros.
        [[nodiscard]] virtual std::uint8_t* buffer() = 0;
        // Copies the source's bytes [offset, offset + length) to the same offsets of the buffer, or
        // throws (a source that cannot be read, or that changed since it was opened).
        virtual void fill(std::size_t offset, std::size_t length) = 0;
        // Gives back the memory of whole pages [offset, offset + length); they read as zeros after.
        virtual void discard(std::size_t offset, std::size_t length) = 0;
    };

    // `releaseBatch` bytes of released pages may stay resident before they are given back in one
    // pass: giving back each page as it is released costs a call (and, in a process with other
    // threads, a flush of every core's address cache) per page, and a page read again before the
    // pass costs no read. 0 gives every page back at once.
    static std::shared_ptr<CosSparseSource> create(std::unique_ptr<Backing> backing, std::size_t releaseBatch = 0);
    CosSparseSource(Key, std::unique_ptr<Backing> backing, std::size_t releaseBatch);
    CosSparseSource(const CosSparseSource&) = delete;
    CosSparseSource& operator=(const CosSparseSource&) = delete;

    // The whole buffer, keeping this source alive; only ensured ranges are the source's content.
    [[nodiscard]] CosBytes bytes();
    [[nodiscard]] std::size_t size() const { return size_; }
    // The backing's granularity of fill and discard.
    [[nodiscard]] std::size_t pageSize() const { return pageSize_; }
    // Fills what is missing of [offset, offset + length), clamped to the size.
    void ensure(std::size_t offset, std::size_t length);
    // The whole source from now on: nothing is given back any more, since whoever asked may hold
    // views anywhere.
    void ensureAll();
    [[nodiscard]] bool isWhole() const { return whole_; }
    // Pages of the range stay filled for the source's life (stream data, the header, the
    // cross-reference sections: views into them outlive the read that made them).
    void pin(std::size_t offset, std::size_t length);
    // Gives back the filled, unpinned pages that lie in the range, rounded out to whole pages (at
    // once, or with the next batch). The caller guarantees that nobody reads them without ensuring
    // them again.
    void release(std::size_t offset, std::size_t length);
    // Bytes held in filled pages now (released pages waiting for their batch not counted).
    [[nodiscard]] std::size_t filledBytes() const { return filledPages_ * pageSize_; }

private:
    enum class Page : std::uint8_t { empty, filled, released };

    [[nodiscard]] std::size_t pageCount() const { return pages_.size(); }
    void giveBackReleased();

    std::unique_ptr<Backing> backing_;
    std::size_t size_;
    std::size_t pageSize_;
    std::uint8_t* buffer_;
    std::vector<Page> pages_;
    std::vector<bool> pinned_;
    std::size_t filledPages_ = 0;
    // Released pages still resident, and the span they lie in.
    std::size_t releasedPages_ = 0;
    std::size_t releasedFirst_ = 0;
    std::size_t releasedLast_ = 0;
    std::size_t releaseBatchPages_ = 0;
    bool whole_ = false;
};

} // namespace pdf
