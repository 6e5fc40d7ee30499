#pragma once

#include "palvex_pdf/core/secure_bytes.h"
#include "palvex_pdf/data/library_file_work.h"
#include "palvex_pdf/vault/manifest_records.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace app::detail {

// The blocking file steps of the vault store. Each runs as one unit off the UI thread; tests can
// fail a step or end the process before any of them.
enum class VaultFileStep {
    createRoot,
    writeNext,
    removeBackup,
    keepBackup,
    commitRename,
    restoreBackup,
    load,
    removeManifest,
    scanFiles,
    writeDocument,
    readDocument,
    removeDocument,
    readManifest,
};

// The vault folder on disk: the sealed manifest with its ".next", ".bak", ".source-" and
// ".corrupt-" companions, and the store folders of sealed documents. Writes keep the previous
// manifest until the new one is in place, and every rename is flushed, so a crash at any point
// leaves a manifest the loader accepts.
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

    // Replaces the manifest with `sealed`. `beforeCommit` runs before every step (a throw stops
    // the write); `onCommitted` once the new manifest is in place. A failure after the old
    // manifest moved aside puts it back.
    QCoro::Task<> writeManifest(QByteArray sealed, Check beforeCommit = {}, Check onCommitted = {});

    // Loads the newest manifest that opens, parses and whose live documents have files, falling
    // back from the main file to ".next", ".bak" and ".source-"; a fallback winner is copied over
    // the main file (the damaged one kept as ".corrupt-" + microseconds). Nothing when no manifest
    // file exists; VaultCorruptException when all fail; other errors pass through.
    QCoro::Task<std::optional<VaultManifest>> loadManifest(QString vaultId, const SecureBytes& key, QString store);

    // Creates the vault folder and a store folder in it.
    QCoro::Task<> createStore(QString store);
    // Whether the vault folder holds any file or link at any depth (links are not followed).
    QCoro::Task<bool> hasLocalFiles();
    [[nodiscard]] bool manifestExists() const;
    QCoro::Task<> removeManifest();
    // The main manifest's sealed bytes as they lie on disk; FileSystemException when unreadable.
    QCoro::Task<QByteArray> readManifest();

    // Document files: written to a temporary name, flushed and renamed, so a file that exists
    // under its final name is complete.
    QCoro::Task<> writeDocument(QString store, QString documentId, QByteArray sealed);
    QCoro::Task<QByteArray> readDocument(QString store, QString documentId);
    QCoro::Task<> removeDocument(QString store, QString documentId);
    [[nodiscard]] bool documentExists(const QString& store, const QString& documentId) const;

    // Runs fn(args...) off the UI thread as one step (see LibraryFileWork::inBackground).
    template <typename F, typename... Args> auto step(VaultFileStep which, F fn, Args... args)
    {
        return LibraryFileWork::inBackground(runStep<F, Args...>, hook_, which, fn, args...);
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
