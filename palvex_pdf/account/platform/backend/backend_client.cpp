/*
 * Wires one endpoint and one BackendAuth into the database, storage and realtime services. Members
 * are built in the order the class declares them, so endpoint_ and auth_ must stay declared before
 * the services that take them here.
 */
#include "palvex_pdf/account/platform/backend/backend_client.h"

#include "palvex_pdf/account/velmora_account_config.h"

namespace app {

BackendClient::BackendClient(const VelmoraAccountConfig& config, HttpsTransport& transport, VelmoraSecureAuthStorage& storage,
                             TimerSource& timers, WallClock& clock)
    : endpoint_(config.projectOrigin(), config.publishableKey(), transport),
      auth_(std::make_unique<BackendAuth>(endpoint_, storage, timers, clock)), rest_(std::make_unique<BackendRest>(endpoint_, *auth_)),
      storage_(std::make_unique<BackendStorage>(endpoint_, *auth_)), realtime_(std::make_unique<BackendRealtime>(endpoint_, *auth_, timers))
{
}

BackendClient::~BackendClient() = default;

} // namespace app
