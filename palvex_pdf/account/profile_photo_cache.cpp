/*
 * Keeps the photo bytes of the account that the service currently announces. An announcement
 * passes through accountChanged, which records whose photo is wanted and empties the cache if that
 * changed, then through scheduleRefresh to a queued refresh that awaits the download. Two counters
 * are noted before the await and compared after it, so an answer is stored only if nothing was
 * announced in between. Account loads run separately, through a shared flight that remembers its
 * last result. Closing ends the announcements and empties the photo for good.
 */
#include "palvex_pdf/account/profile_photo_cache.h"

#include "palvex_pdf/core/time_limit.h"
#include "palvex_pdf/core/timer_source.h"

#include <QPointer>

#include <chrono>

namespace app {
namespace {

constexpr std::chrono::seconds photoCacheLimit{15};
// The cache is found among the service's children by this name.
const char* const photoCacheName = "velmora.profilePhotoCache";

} // namespace

ProfilePhotoCache& ProfilePhotoCache::forService(VelmoraAccountService& service, TimerSource* timers)
{
    auto* existing = service.findChild<ProfilePhotoCache*>(QString::fromLatin1(photoCacheName), Qt::FindDirectChildrenOnly);
    if (existing != nullptr) {
        return *existing;
    }
    // A child of the service: it goes with the service and never outlives it.
    auto* cache = new ProfilePhotoCache(service, timers != nullptr ? *timers : TimerSource::system());
    cache->setParent(&service);
    cache->setObjectName(QString::fromLatin1(photoCacheName));
    return *cache;
}

ProfilePhotoCache::ProfilePhotoCache(VelmoraAccountService& service, TimerSource& timers) : service_(service), timers_(timers)
{
    connect(&service, &VelmoraAccountService::accountChanges, this,
            [this](const std::optional<VelmoraAccount>& account) { accountChanged(account); });
    connect(&service, &QObject::destroyed, this, [this] { close(); });
    // Only the identity is recorded here; the first download waits for an announcement or an
    // account load that causes one.
    accountChanged(service.currentAccount(), false);
}

void ProfilePhotoCache::accountChanged(const std::optional<VelmoraAccount>& account, bool refresh)
{
    if (closed_) {
        return;
    }
    // The path must lie under the account's own id: for id "u1", "u1/avatar.png" is eligible and
    // "u2/avatar.png" is not.
    const bool eligible = account && account->emailConfirmed && account->avatarPath &&
                          account->avatarPath->startsWith(account->id + QStringLiteral("/avatar."));
    const std::optional<Identity> wanted = eligible ? std::optional<Identity>(Identity{account->id, *account->avatarPath}) : std::nullopt;
    ++accountCounter_;
    const bool identityChanged = wanted != identity_;
    identity_ = wanted;
    // A repeated announcement of the same photo keeps the old bytes. Otherwise the new photo count
    // disowns a running download, and clearing loading_ lets the next one start without waiting
    // for it.
    if (identityChanged || !wanted) {
        ++photoCounter_;
        loading_ = false;
        bytes_.reset();
        emit changed();
    }
    if (eligible && refresh) {
        refreshWanted_ = true;
        scheduleRefresh();
    }
}

void ProfilePhotoCache::scheduleRefresh()
{
    if (closed_ || loading_ || refreshScheduled_ || !refreshWanted_) {
        return;
    }
    // Announcements that arrive before the queued call runs find this flag set and share its one
    // download.
    refreshScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            refreshScheduled_ = false;
            if (!closed_ && !loading_ && refreshWanted_) {
                auto refreshing = refresh();
                Q_UNUSED(refreshing);
            }
        },
        Qt::QueuedConnection);
}

QCoro::Task<> ProfilePhotoCache::refresh()
{
    // Cleared before the await, so that a request made during the download sets it again and is
    // seen at the end.
    refreshWanted_ = false;
    loading_ = true;
    const std::uint64_t photo = ++photoCounter_;
    const std::uint64_t account = accountCounter_;
    const std::optional<Identity> identity = identity_;
    const QPointer<ProfilePhotoCache> self(this);
    std::optional<QByteArray> answer;
    try {
        answer = co_await withinTimeLimit(timers_, photoCacheLimit, service_.loadProfilePhoto(false), QStringLiteral("Profile photo download timed out."));
    } catch (...) {
        // The photo stays as it was; the next announcement tries again.
    }
    if (!self) {
        co_return;
    }
    // The account count moves even when the same photo is announced again, so an overtaken answer
    // is dropped and the follow-up download supplies the bytes.
    if (answer && !answer->isEmpty() && !closed_ && photoCounter_ == photo && accountCounter_ == account && identity_ == identity &&
        currentAccountIs(identity)) {
        bytes_ = std::move(*answer);
        emit changed();
    }
    // With another photo count, loading_ belongs to a newer download and must be left alone.
    if (photoCounter_ == photo) {
        loading_ = false;
        // Downloads again only when an announcement asked for it meanwhile.
        scheduleRefresh();
    }
}

bool ProfilePhotoCache::currentAccountIs(const std::optional<Identity>& identity) const
{
    const std::optional<VelmoraAccount> current = service_.currentAccount();
    return identity && current && current->emailConfirmed && current->id == identity->userId && current->avatarPath == identity->avatarPath;
}

std::optional<QByteArray> ProfilePhotoCache::bytes() const
{
    // The service is asked again each time, so a photo is withheld as soon as its account differs,
    // even before the announcement arrives. closed_ is tested first because the service may
    // already be in destruction.
    if (closed_ || !currentAccountIs(identity_)) {
        return std::nullopt;
    }
    return bytes_;
}

QCoro::Task<std::optional<VelmoraAccount>> ProfilePhotoCache::loadAccount(bool refresh)
{
    if (!refresh && accountLoaded_) {
        return accountAtOnce(service_.currentAccount());
    }
    return sharedAccountLoad();
}

QCoro::Task<std::optional<VelmoraAccount>> ProfilePhotoCache::accountAtOnce(std::optional<VelmoraAccount> account) { co_return account; }

QCoro::Task<std::optional<VelmoraAccount>> ProfilePhotoCache::sharedAccountLoad()
{
    const QPointer<ProfilePhotoCache> self(this);
    co_await accountLoad_.join([this] { return loadAccountOnce(); });
    std::optional<VelmoraAccount> account;
    if (self) {
        account = loadedAccount_;
    }
    co_return account;
}

QCoro::Task<> ProfilePhotoCache::loadAccountOnce()
{
    const QPointer<ProfilePhotoCache> self(this);
    std::optional<VelmoraAccount> account =
        co_await withinTimeLimit(timers_, photoCacheLimit, service_.loadCurrentAccount(), QStringLiteral("Account load timed out."));
    if (self && !closed_) {
        // Set only after a successful load; after a failure or timeout a plain loadAccount still
        // goes to the service.
        accountLoaded_ = true;
        loadedAccount_ = std::move(account);
    }
}

void ProfilePhotoCache::close()
{
    if (closed_) {
        return;
    }
    // Set before changed() is emitted, so that listeners calling bytes() get nothing and the
    // service is not touched.
    closed_ = true;
    ++accountCounter_;
    refreshWanted_ = false;
    bytes_.reset();
    identity_.reset();
    emit changed();
    disconnect(&service_, nullptr, this, nullptr);
}

} // namespace app
