/*
 * Remembers the repository's account generation at construction and compares it on each later
 * check. Since the generation only grows, switching away and back to the same account also ends
 * the guard.
 */
#include "palvex_pdf/data/account_generation_guard.h"

#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/data/library_folder_transfer_changed_exception.h"

namespace app {

AccountGenerationGuard::AccountGenerationGuard(const DocumentRepository& repository)
    : repository_(&repository), generation_(repository.accountGeneration())
{
}

bool AccountGenerationGuard::holds() const
{
    return repository_->isAccessible() && repository_->accountGeneration() == generation_;
}

void AccountGenerationGuard::check() const
{
    if (!holds()) {
        throw LibraryFolderTransferChangedException();
    }
}

std::function<void()> AccountGenerationGuard::beforeCommit() const
{
    // Captures a copy, so the check outlives the guard it came from.
    return [guard = *this] { guard.check(); };
}

} // namespace app
