#include "palvex_pdf/sync/library_sync_binding.h"

#include "palvex_pdf/account/velmora_account_service.h"

namespace app {

LibrarySyncBinding::LibrarySyncBinding(DocumentRepository& repository, QObject* parent) : QObject(parent), repository_(repository) {}

LibrarySyncBinding::~LibrarySyncBinding() { dispose(); }

void LibrarySyncBinding::bind(VelmoraAccountService* service)
{
    if (disposed_ || (bound_ && service == accountService_)) {
        return;
    }
    disconnect(accountSubscription_);
    bound_ = true;
    accountService_ = service;
    useAccount(std::nullopt);
    if (service == nullptr) {
        return;
    }
    accountSubscription_ = connect(service, &VelmoraAccountService::accountChanges, this,
                                   [this](const std::optional<VelmoraAccount>& account) {
                                       useAccount(account ? std::optional<QString>(account->id) : std::nullopt);
                                   });
    const std::optional<VelmoraAccount> current = service->currentAccount();
    useAccount(current ? std::optional<QString>(current->id) : std::nullopt);
}

void LibrarySyncBinding::dispose()
{
    if (disposed_) {
        return;
    }
    disposed_ = true;
    disconnect(accountSubscription_);
    accountService_ = nullptr;
}

void LibrarySyncBinding::useAccount(std::optional<QString> accountId)
{
    if (disposed_ || accountId == boundAccountId_) {
        return;
    }
    boundAccountId_ = std::move(accountId);
    emit changed();
}

} // namespace app
