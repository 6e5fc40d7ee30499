#pragma once

#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/vault/manifest_records.h"

#include <QByteArray>
#include <QCoroTask>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace app::detail {

// The blocking file steps of the vault store. Each runs as one unit off the UI thread; tests can
// fail a step or end the process before any of them.
enum class VaultFileStep {
    createRoot,
    writeNext,
    keepBackup,
    commitRename,
    syncFolder,
    load,
    removeManifest,
    scanFiles,
    writeDocument,
    readDocument,
    removeDocument,
    readManifest,
    removeLeftovers,
};

// The vault folder on disk: the sealed manifest with its ".next", ".bak", ".source-" and
// ".corrupt-" companions, and the store folders of sealed documents. The manifest is replaced
// through the application's crash-safe protocol (DurableFile): the main file is never missing, so
// a crash at any point leaves it whole, old or new, and a write that fails leaves no ".next".
class VaultFiles {
public:
    using StepHook = std::function<void(VaultFileStep)>;
    using Check = std::function<void()>;

    explicit VaultFiles(QString root) : root_(std::move(root)) {}

    // Runs before every file step, on the thread that does it.
    void setStepHook(StepHook hook) { hook_ = std::move(hook); }

    [[nodiscard]] const QString& root() const { return root_; }
    [[nodiscard]] QString manifestFile() const { return root_ + QStringLiteral("/manifest.v1.aead"); }
    [[nodiscard]] QString nextManifest() const { return manifestFile() + QStringLiteral(".next"); }
    [[nodiscard]] QString backupManifest() const { return manifestFile() + QStringLiteral(".bak"); }
    [[nodiscard]] QString sourceManifest(const QString& vaultId) const { return manifestFile() + QStringLiteral(".source-") + vaultId; }
    [[nodiscard]] QString documentsDirectoryFor(const QString& store) const { return root_ + QLatin1Char('/') + store; }
    [[nodiscard]] QString documentFileInStore(const QString& store, const QString& documentId) const
    {
        return documentsDirectoryFor(store) + QLatin1Char('/') + documentId + QStringLiteral(".pdf.aead");
    }

    // Replaces the manifest with `sealed`. `beforeCommit` runs before the folder is made, before
    // ".next" is written, before ".bak" is linked and right before the rename (a throw stops the
    // write with the manifest untouched and no ".next"); `onCommitted` once the new manifest is
    // in place. A failed flush of the folder after that is logged, not thrown: the new manifest
    // is what every later load reads.
    QCoro::Task<> writeManifest(QByteArray sealed, Check beforeCommit = {}, Check onCommitted = {});

    // Loads the newest manifest that opens, parses and whose live documents have files, falling
    // back from the main file to ".next", ".bak" and ".source-"; a ".next" counts only when it is
    // the same state as an intact ".bak" or newer (every record of ".bak" at its revision or an
    // earlier one), never merely for being there. A fallback winner is copied over the main file
    // (the damaged one kept as ".corrupt-" + microseconds). Nothing when no manifest file exists;
    // VaultCorruptException when all fail; other errors pass through.
    QCoro::Task<std::optional<VaultManifest>> loadManifest(QString vaultId, const SecureBytes& key, QString store);

    // Creates the vault folder and a store folder in it.
    QCoro::Task<> createStore(QString store);
    // Whether the vault folder holds any file or link at any depth (links are not followed).
    QCoro::Task<bool> hasLocalFiles();
    [[nodiscard]] bool manifestExists() const;
    QCoro::Task<> removeManifest();
    // The main manifest's sealed bytes as they lie on disk; FileSystemException when unreadable.
    QCoro::Task<QByteArray> readManifest();

    // Document files: staged, flushed and renamed into place, so a file that exists under its
    // final name is complete. A document's content never changes under its id, so a file left
    // there by an earlier attempt is replaced.
    QCoro::Task<> writeDocument(QString store, QString documentId, QByteArray sealed);
    QCoro::Task<QByteArray> readDocument(QString store, QString documentId);
    // The same two steps with the cipher on the way (VaultKeyScheme::sealToFile and openFile):
    // for content in the clear, so that no whole sealed copy of a document is held in memory.
    // The worker wipes its copy of the key when it is done.
    QCoro::Task<> sealDocument(QString store, QString documentId, std::shared_ptr<const SecureBytes> plaintext, std::shared_ptr<SecureBytes> key,
                               QString aad, std::shared_ptr<const SecureBytes> nonce);
    QCoro::Task<std::shared_ptr<SecureBytes>> openDocument(QString store, QString documentId, std::shared_ptr<SecureBytes> key, QString aad);
    QCoro::Task<> removeDocument(QString store, QString documentId);
    [[nodiscard]] bool documentExists(const QString& store, const QString& documentId) const;
    // Removes what a crash or a failed removal left: files of the store whose document is not one
    // of `liveIds` (deleted, replaced, or never committed), and staging files in the store and
    // beside the manifest. Only for a store whose manifest was loaded from the main file. Each
    // failure is logged and the rest goes on.
    QCoro::Task<> removeLeftovers(QString store, QSet<QString> liveIds);

    // Runs fn(args...) off the UI thread as one step (see runInBackground).
    template <typename F, typename... Args> auto step(VaultFileStep which, F fn, Args... args)
    {
        return runInBackground(runStep<F, Args...>, hook_, which, fn, args...);
    }

private:
    template <typename F, typename... Args> static auto runStep(StepHook hook, VaultFileStep which, F fn, Args... args)
    {
        if (hook) {
            hook(which);
        }
        return fn(args...);
    }

    QString root_;
    StepHook hook_;
};

// Whether a path names anything, a dangling link included.
bool pathExists(const QString& path);

} // namespace app::detail
