#pragma once

#include "palvex_pdf/core/sha256.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/data/library_index.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace app::testing {

// What the library reports for a file that is not a PDF.
inline const QString kNotAPdf = QStringLiteral("El archivo seleccionado no es un PDF válido");

// A document id (64 hex digits) derived from a small number, so tables stay readable.
inline QString docId(int n) { return Sha256::hexOf(QByteArray::number(n)); }
// A folder id (32 hex digits).
inline QString folderId(int n) { return docId(1000 + n).left(32); }

inline DateTime at(std::int64_t seconds, int micros = 0) { return DateTime::fromMicrosecondsSinceEpoch(seconds * 1'000'000 + micros, true); }

inline LibraryDocument doc(const QString& id, const QString& name = QStringLiteral("a.pdf"), std::optional<QString> folder = std::nullopt,
                           std::optional<QString> hash = std::nullopt, DateTime opened = at(1'700'000'000))
{
    return LibraryDocument(id, hash.value_or(id), name, at(1'700'000'000), opened, false, std::move(folder), true);
}

// A minimal one-page PDF with a correct cross-reference table; `tag` makes its bytes unique.
inline QByteArray onePagePdf(const QByteArray& tag = "x", int pages = 1)
{
    QByteArray kids;
    for (int i = 0; i < pages; ++i) {
        kids += "3 0 R ";
    }
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [" + kids.trimmed() + "] /Count " + QByteArray::number(pages) + " >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
    };
    return pdfOfObjects(objects, "%PDF-1.4\n% " + tag + "\n");
}

// A library root in a temporary folder, with helpers to lay out files before a load.
class LibraryRoot {
public:
    LibraryRoot() { QDir().mkpath(documents()); }
    [[nodiscard]] QString path() const { return temp_.path(); }
    [[nodiscard]] QString file(const QString& name) const { return temp_.file(name); }
    [[nodiscard]] QString documents() const { return temp_.file(QStringLiteral("documents")); }
    [[nodiscard]] QString pdf(const QString& id) const { return documents() + QLatin1Char('/') + id + QStringLiteral(".pdf"); }
    [[nodiscard]] QString index() const { return file(QStringLiteral("library.json")); }

    // An index listing the records, with a PDF for every document.
    void seed(const QList<LibraryDocument>& documents, const QList<LibraryFolder>& folders = {}) const
    {
        for (const LibraryDocument& d : documents) {
            putPdf(d.id());
        }
        putIndex(QStringLiteral("library.json"), documents, folders);
    }

    void putPdf(const QString& id, const QByteArray& bytes = "%PDF-1.4 stub") const { writeFile(pdf(id), bytes); }
    void putIndex(const QString& name, const QList<LibraryDocument>& documents, const QList<LibraryFolder>& folders = {}) const
    {
        writeFile(file(name), LibraryIndex::text(documents, folders));
    }
    // Names in the root and in "documents", sorted, ".corrupt-<micros>" shortened to ".corrupt-";
    // the lock a loaded library holds is left out.
    [[nodiscard]] QStringList listing() const
    {
        QStringList names;
        for (const QString& folder : {path(), documents()}) {
            const QString prefix = folder == path() ? QString() : QStringLiteral("documents/");
            for (QString name : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
                if (name == QLatin1String("library.lock")) {
                    continue;
                }
                const qsizetype corrupt = name.indexOf(QStringLiteral(".corrupt-"));
                if (corrupt >= 0) {
                    name = name.left(corrupt + 9);
                }
                names.append(prefix + name);
            }
        }
        names.sort();
        return names;
    }

private:
    TempFolder temp_;
};

// A validator that accepts everything.
inline QCoro::Task<> acceptAll(QString) { co_return; }

inline std::unique_ptr<DocumentRepository> openRepository(const LibraryRoot& root, DocumentRepository::Validator validator = acceptAll)
{
    auto repository = std::make_unique<DocumentRepository>(root.path(), std::move(validator));
    run(repository->load());
    return repository;
}

inline QStringList namesOf(const QList<LibraryDocument>& documents)
{
    QStringList names;
    for (const LibraryDocument& d : documents) {
        names.append(d.name());
    }
    return names;
}

// Every change the repository announces, in order, as "<kind>:<id>:<origin>" texts; `notified`
// counts the change-notifier signal.
class ChangeRecorder {
public:
    explicit ChangeRecorder(DocumentRepository& repository)
    {
        QObject::connect(&repository, &DocumentRepository::changes, &repository, [this](const LibraryChange& c) { changes.append(c); });
        QObject::connect(&repository, &DocumentRepository::changed, &repository, [this] { ++notified; });
    }
    [[nodiscard]] QStringList kinds() const
    {
        QStringList out;
        for (const LibraryChange& c : changes) {
            out.append(libraryChangeKindName(c.kind()));
        }
        return out;
    }
    QList<LibraryChange> changes;
    int notified = 0;
};

// The message of the failure of type E that `f` throws, or "no failure".
template <typename E, typename F> QString failureOf(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.message();
    }
    return QStringLiteral("no failure");
}

inline bool hasTool(const char* name) { return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty(); }

// Runs a program with arguments and no shell; true on exit status 0.
inline bool runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace app::testing
