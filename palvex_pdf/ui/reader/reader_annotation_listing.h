#pragma once

#include "palvex_pdf/pdf/annotation_manager.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>

namespace app {

// One listing of a file's annotations that any number of waiters share: a reader tab starts it at
// its first note lookup, and every tap that arrives while it runs waits for the same result. It
// belongs to the file it was made for; the tab drops it when its source changes.
class ReaderAnnotationListing : public QObject {
    Q_OBJECT

public:
    // Starts listing `sourcePath` in the background.
    static std::shared_ptr<ReaderAnnotationListing> start(QString sourcePath);

    [[nodiscard]] const QString& sourcePath() const { return sourcePath_; }
    [[nodiscard]] bool isFinished() const { return list_.has_value() || error_ != nullptr; }
    // The list once it is read; rethrows the listing's failure.
    static QCoro::Task<QList<PdfAnnotationInfo>> result(std::shared_ptr<ReaderAnnotationListing> listing);

signals:
    void finished();

private:
    explicit ReaderAnnotationListing(QString sourcePath) : sourcePath_(std::move(sourcePath)) {}
    static QCoro::Task<> run(std::shared_ptr<ReaderAnnotationListing> listing);

    QString sourcePath_;
    std::optional<QList<PdfAnnotationInfo>> list_;
    std::exception_ptr error_;
};

} // namespace app
