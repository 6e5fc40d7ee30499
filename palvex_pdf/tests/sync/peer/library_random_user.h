#pragma once

#include "data/library_fixtures.h"
#include "support/run_task.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/data/document_repository.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <random>

namespace app::testing {

// A user changing one device's library at random: imports (now and then of a PDF another device
// may import as well), renames, moves, favourites and removals of documents, and creations,
// renames, moves and deletions of folders. What the library refuses (a folder moved into itself)
// is skipped, as the user would see it refused. Deterministic for one seed and one library.
class LibraryRandomUser {
public:
    // Told of each import once the library holds it, and of each removal before it starts.
    struct Notes {
        std::function<void(const QString& id, const QByteArray& tag)> imported;
        std::function<void(const QString& id)> removing;
    };

    LibraryRandomUser(DocumentRepository& library, std::uint32_t seed, QByteArray device, Notes notes)
        : library_(library), random_(seed), device_(std::move(device)), notes_(std::move(notes))
    {
    }

    // The bytes of the PDF imported under `tag`.
    static QByteArray bytesOf(const QByteArray& tag) { return onePagePdf("convergence " + tag); }

    // A number in [0, n).
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    // One operation.
    void act()
    {
        const QList<LibraryDocument> documents = library_.documents();
        const QList<LibraryFolder> folders = library_.folders();
        const auto anyDocument = [&] { return documents.at(below(static_cast<int>(documents.size()))).id(); };
        const auto anyFolder = [&] { return folders.at(below(static_cast<int>(folders.size()))).id(); };
        const auto folderOrRoot = [&]() -> std::optional<QString> {
            return folders.isEmpty() || below(3) == 0 ? std::nullopt : std::optional<QString>(anyFolder());
        };
        const int n = ++count_;
        const QString mark = QString::fromLatin1(device_) + QString::number(n);
        try {
            switch (const int kind = below(16); documents.isEmpty() && kind >= 4 && kind < 10 ? 0 : folders.isEmpty() && kind >= 12 ? 10 : kind) {
            case 0:
            case 1:
            case 2:
            case 3: {
                // One import in eight is of a PDF every device may import.
                const QByteArray tag = below(8) == 0 ? "shared " + QByteArray::number(below(3)) : device_ + " " + QByteArray::number(n);
                LibraryImportOptions options;
                options.folderId = folderOrRoot();
                const LibraryDocument added =
                    run(library_.importStream(singleChunk(bytesOf(tag)), QStringLiteral("Documento %1.pdf").arg(mark), options));
                notes_.imported(added.id(), tag);
                break;
            }
            case 4:
            case 5: run(library_.renameDocument(anyDocument(), QStringLiteral("Renombrado %1.pdf").arg(mark))); break;
            case 6:
            case 7: run(library_.assignDocumentFolder(anyDocument(), folderOrRoot())); break;
            case 8: run(library_.toggleFavorite(anyDocument())); break;
            case 9: {
                const QString id = anyDocument();
                notes_.removing(id);
                run(library_.remove(id));
                break;
            }
            case 10:
            case 11: (void)run(library_.createFolder(QStringLiteral("Carpeta %1").arg(mark), folderOrRoot())); break;
            case 12: run(library_.renameFolder(anyFolder(), QStringLiteral("Carpeta %1").arg(mark))); break;
            case 13: run(library_.moveFolder(anyFolder(), folderOrRoot())); break;
            default: run(library_.deleteFolder(anyFolder())); break;
            }
        } catch (const AppException&) {
            // Refused by the library, as the user would see it.
        }
    }

private:
    DocumentRepository& library_;
    std::mt19937 random_;
    QByteArray device_;
    Notes notes_;
    int count_ = 0;
};

// Every document the users imported, with its bytes, and every one a user began to remove.
struct ImportLog {
    QHash<QString, QByteArray> imported;
    QSet<QString> removed;

    LibraryRandomUser::Notes notes()
    {
        return {[this](const QString& id, const QByteArray& tag) { imported.insert(id, LibraryRandomUser::bytesOf(tag)); },
                [this](const QString& id) { removed.insert(id); }};
    }
};

} // namespace app::testing
