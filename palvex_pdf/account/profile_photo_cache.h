#pragma once

#include "palvex_pdf/account/velmora_account_service.h"
#include "palvex_pdf/core/single_flight.h"

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <optional>

namespace app {

class TimerSource;

// The signed-in account's photo for the toolbar's account button: one cache per account service,
// following its account announcements and downloading the photo again whenever the account is
// announced. It downloads one photo at a time, folds requests that arrive meanwhile into one
// more download, and drops answers that an account change made stale (by counters, never by
// cancelling). The old photo stays shown until a new download succeeds; a sign-out or another
// account empties it at once.
class ProfilePhotoCache : public QObject {
    Q_OBJECT

public:
    // The service's one cache, made on first request and kept for as long as the service lives.
    // `timers` bound the downloads and account loads (15 seconds each); the first request's win.
    static ProfilePhotoCache& forService(VelmoraAccountService& service, TimerSource* timers = nullptr);

    // The photo of the current account, or nothing.
    [[nodiscard]] std::optional<QByteArray> bytes() const;
    // The current account: loaded (and announced) when `refresh` or never loaded before, else as
    // the service holds it. Loads asked for while one runs share it.
    QCoro::Task<std::optional<VelmoraAccount>> loadAccount(bool refresh = false);

signals:
    // What `bytes` answers may have changed.
    void changed();

private:
    struct Identity {
        QString userId;
        QString avatarPath;
        friend bool operator==(const Identity&, const Identity&) = default;
    };

    ProfilePhotoCache(VelmoraAccountService& service, TimerSource& timers);

    void accountChanged(const std::optional<VelmoraAccount>& account, bool refresh = true);
    void scheduleRefresh();
    QCoro::Task<> refresh();
    static QCoro::Task<std::optional<VelmoraAccount>> accountAtOnce(std::optional<VelmoraAccount> account);
    QCoro::Task<std::optional<VelmoraAccount>> sharedAccountLoad();
    QCoro::Task<> loadAccountOnce();
    void close();
    [[nodiscard]] bool currentAccountIs(const std::optional<Identity>& identity) const;

    VelmoraAccountService& service_;
    TimerSource& timers_;
    std::optional<QByteArray> bytes_;
    std::optional<Identity> identity_;
    std::uint64_t accountCounter_ = 0;
    std::uint64_t photoCounter_ = 0;
    bool loading_ = false;
    bool refreshWanted_ = false;
    bool refreshScheduled_ = false;
    bool closed_ = false;
    bool accountLoaded_ = false;
    SingleFlight accountLoad_;
    std::optional<VelmoraAccount> loadedAccount_;
};

} // namespace app
