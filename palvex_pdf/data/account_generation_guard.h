#pragma once

#include <cstdint>
#include <functional>

namespace app {

class DocumentRepository;

// The account a library change was chosen under. Taken when an operation starts, before its
// dialogs and long waits; afterwards it tells whether the library still shows that account, and
// it refuses the commit of an import when it does not. So a document derived from one account's
// library (a merge, a page copy, a split) never lands in the library of the next account.
//
// The repository must outlive the guard and every commit check it hands out (it lives for the
// process).
class AccountGenerationGuard {
public:
    explicit AccountGenerationGuard(const DocumentRepository& repository);

    // The same account as at the start, and the library still open to it.
    [[nodiscard]] bool holds() const;
    // Throws LibraryFolderTransferChangedException unless the guard holds.
    void check() const;
    // The check as an import's or removal's `beforeCommit`: it runs inside the repository's own
    // commit, so a switch during the import's write is caught as well.
    [[nodiscard]] std::function<void()> beforeCommit() const;

private:
    const DocumentRepository* repository_;
    std::int64_t generation_;
};

} // namespace app
