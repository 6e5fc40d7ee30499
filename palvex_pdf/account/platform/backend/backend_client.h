#pragma once

#include "palvex_pdf/account/platform/backend/backend_auth.h"
#include "palvex_pdf/account/platform/backend/backend_realtime.h"
#include "palvex_pdf/account/platform/backend/backend_rest.h"
#include "palvex_pdf/account/platform/backend/backend_storage.h"

#include <memory>

namespace app {

class HttpsTransport;
class VelmoraAccountConfig;
class VelmoraSecureAuthStorage;

// The backend client: the project's authentication, database, storage and realtime interfaces
// over one transport.
// One per process; every request carries the publishable key, and the signed-in user's access
// token once there is a session. Tests make one per simulated device, each over its own
// storage (or, for a device restarting, the same one).
class BackendClient {
public:
    BackendClient(const VelmoraAccountConfig& config, HttpsTransport& transport, VelmoraSecureAuthStorage& storage,
                  TimerSource& timers = TimerSource::system(), WallClock& clock = WallClock::system());
    ~BackendClient();
    BackendClient(const BackendClient&) = delete;
    BackendClient& operator=(const BackendClient&) = delete;

    [[nodiscard]] BackendAuth& auth() { return *auth_; }
    [[nodiscard]] BackendRest& rest() { return *rest_; }
    [[nodiscard]] BackendStorage& storage() { return *storage_; }
    [[nodiscard]] BackendRealtime& realtime() { return *realtime_; }
    [[nodiscard]] const QString& projectOrigin() const { return endpoint_.origin(); }

private:
    BackendEndpoint endpoint_;
    std::unique_ptr<BackendAuth> auth_;
    std::unique_ptr<BackendRest> rest_;
    std::unique_ptr<BackendStorage> storage_;
    // Last, so it goes first: its channels use the session until the end.
    std::unique_ptr<BackendRealtime> realtime_;
};

} // namespace app
