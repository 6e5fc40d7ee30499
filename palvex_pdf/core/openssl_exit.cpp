#include <openssl/crypto.h>

namespace app {
namespace {

// OpenSSL's exit handler frees the state of every thread that used it. A worker of the global
// thread pool that is still ending when main returns frees its own state at the same moment, and
// the two free one block twice (seen as a double free at exit). The process's memory goes with
// it anyway, so the library is told not to clean up at exit. This runs when the application's
// library is loaded, before any other OpenSSL call: only the first initialisation decides.
[[maybe_unused]] const bool openSslSkipsExitCleanup = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

} // namespace
} // namespace app
