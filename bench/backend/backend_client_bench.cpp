// The application's backend client against the development server: how many sequential
// GET /auth/v1/user requests and 200-row selects it completes per second over one keep-alive
// connection, for client_vs_curl.sh to set beside curl doing the same in the same run.
//
//   backend_client_bench ORIGIN KEY CA_FILE EMAIL PASSWORD OWNER_ID REQUESTS
// prints "user <requests/s>" and "select200 <requests/s>".
#include "account/fake_secure_key_store.h"
#include "palvex_pdf/account/platform/backend/backend_client.h"
#include "palvex_pdf/account/platform/backend/https_transport.h"
#include "palvex_pdf/account/velmora_account_config.h"
#include "palvex_pdf/account/velmora_secure_auth_storage.h"
#include "support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>

#include <cstdio>

using namespace app;

namespace {

template <typename Request> double perSecond(int requests, Request request)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < requests; ++i) {
        request();
    }
    return requests * 1000.0 / std::max<qint64>(timer.elapsed(), 1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() != 8) {
        std::fprintf(stderr, "usage: backend_client_bench ORIGIN KEY CA_FILE EMAIL PASSWORD OWNER_ID REQUESTS\n");
        return 2;
    }
    const VelmoraAccountConfig config = VelmoraAccountConfig::fromValues(args[1], args[2]);
    HttpsTransport transport(args[3]);
    testing::FakeSecureKeyStore keyring;
    VelmoraSecureAuthStorage storage(QUrl(config.projectOrigin()), keyring);
    BackendClient client(config, transport, storage);
    if (!testing::run(client.auth().signInWithPassword(args[4], args[5])).session) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    const int requests = args[7].toInt();
    // One round first, so the connection and TLS session exist before timing, as for curl's.
    (void)testing::run(client.auth().getUser());
    const double users = perSecond(requests, [&] { (void)testing::run(client.auth().getUser()); });
    const BackendQuery page = BackendQuery(QStringLiteral("library_documents"))
                                  .select(QStringLiteral("id,name,folder_id,size_bytes,imported_at,is_favorite,revision,deleted_at,updated_at"))
                                  .eq(QStringLiteral("owner_id"), args[6])
                                  .order(QStringLiteral("id"), false, false)
                                  .limit(200)
                                  .offset(0);
    if (testing::run(client.rest().select(page)).size() != 200) {
        std::fprintf(stderr, "the page does not hold 200 rows\n");
        return 1;
    }
    const double selects = perSecond(requests, [&] { (void)testing::run(client.rest().select(page)); });
    std::printf("user %.1f\nselect200 %.1f\n", users, selects);
    return 0;
}
