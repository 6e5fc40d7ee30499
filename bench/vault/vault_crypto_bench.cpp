// Seals and opens 1 MiB and 30 MiB in memory, round-trips a file (read, seal, write; read, open,
// write) and derives one PIN key; prints seconds per step. compare_crypto.sh runs openssl on the
// same sizes and the same file in the same run and prints the ratios.
#include "support/run_task.h"
#include "vault/secure_pin.h"

#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/vault/vault_key_scheme.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace {

using app::detail::VaultKeyScheme;

const app::detail::VaultRandomSource secureSource = [](std::uint8_t* data, std::size_t size) { app::fillSecureRandom(data, size); };

template <typename F> double secondsOf(int repeat, F&& body)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < repeat; ++i) {
        body();
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e9 / repeat;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        std::exit(1);
    }
    return file.readAll();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: vault_crypto_bench <input file> <work folder>\n");
        return 2;
    }
    const QString input = QString::fromLocal8Bit(argv[1]);
    const QString work = QString::fromLocal8Bit(argv[2]);
    const app::SecureBytes key = app::secureRandomBytes(32);
    const QString aad = VaultKeyScheme::documentAad(QStringLiteral("0123456789abcdef0123456789abcdef"), QStringLiteral("fedcba9876543210fedcba9876543210"));

    // In memory (`seal` allocates its output on every call), then the way document files are
    // sealed and opened: piece by piece into the staging file, and read straight into the
    // plaintext buffer.
    for (const qsizetype mib : {1, 30}) {
        const QByteArray plain(mib * 1024 * 1024, 'x');
        QByteArray sealed;
        const int repeat = mib == 1 ? 50 : 5;
        const double seal = secondsOf(repeat, [&] { sealed = VaultKeyScheme::sealWith(secureSource, plain, key, aad); });
        const double open = secondsOf(repeat, [&] { (void)VaultKeyScheme::open(sealed, key, aad); });
        const QString sealedPath = work + QStringLiteral("/sealed-%1").arg(mib);
        const app::SecureBytes nonce = app::secureRandomBytes(VaultKeyScheme::nonceBytes);
        const double sealFile = secondsOf(repeat, [&] {
            app::DurableFile::Staged staged = app::DurableFile::Staged::beside(sealedPath);
            VaultKeyScheme::sealToFile(staged, plain, key, aad.toUtf8(), nonce.span());
            // Not flushed: the cipher and its writes, as openssl speed measures the cipher alone.
        });
        app::DurableFile::publishNew(sealedPath, sealed, app::DurableFile::Existing::replace);
        const double openFile = secondsOf(repeat, [&] {
            const app::UniqueFd fd = app::posix::openRegularForReading(sealedPath);
            (void)VaultKeyScheme::openFile(fd.get(), sealedPath, key, aad.toUtf8());
        });
        const auto mbps = [&](double seconds) { return static_cast<double>(plain.size()) / 1e6 / seconds; };
        std::printf("seal_%lldMiB_MBps=%.1f open_%lldMiB_MBps=%.1f seal_file_%lldMiB_MBps=%.1f open_file_%lldMiB_MBps=%.1f\n", static_cast<long long>(mib), mbps(seal),
                    static_cast<long long>(mib), mbps(open), static_cast<long long>(mib), mbps(sealFile), static_cast<long long>(mib), mbps(openFile));
    }

    // What a document's way in and out of the vault does: read the file, seal it into a durable
    // file; open that file and write the content out durably.
    const double roundTrip = secondsOf(3, [&] {
        const app::SecureBytes plain = app::posix::readWholeSecure(input);
        const app::SecureBytes nonce = app::secureRandomBytes(VaultKeyScheme::nonceBytes);
        const QString sealedPath = work + QStringLiteral("/sealed");
        app::DurableFile::Staged staged = app::DurableFile::Staged::beside(sealedPath);
        VaultKeyScheme::sealToFile(staged, plain.view(), key, aad.toUtf8(), nonce.span());
        staged.publish(sealedPath, app::DurableFile::Existing::replace);
        const app::UniqueFd fd = app::posix::openRegularForReading(sealedPath);
        const app::SecureBytes opened = VaultKeyScheme::openFile(fd.get(), sealedPath, key, aad.toUtf8());
        app::DurableFile::publishNew(work + QStringLiteral("/opened"), opened.view(), app::DurableFile::Existing::replace);
    });
    std::printf("file_round_trip_seconds=%.4f\n", roundTrip);

    app::detail::DeviceRecord record;
    record.salt = QString::fromLatin1(QByteArray(16, 's').toBase64());
    record.pepper = app::SecureBytes(QByteArray(32, 'p'));
    const double derive = secondsOf(5, [&] { (void)app::testing::run(VaultKeyScheme::derivePinKey(app::testing::securePin(QStringLiteral("123456")), record)); });
    std::printf("derive_seconds=%.4f\n", derive);
    return 0;
}
