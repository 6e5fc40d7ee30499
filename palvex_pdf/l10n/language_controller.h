#pragma once

#include "palvex_pdf/core/serial_queue.h"

#include <QCoroTask>
#include <QLocale>
#include <QObject>
#include <QString>

#include <memory>

namespace app {

// The user's interface language, stored as "language.json" in the application-support folder.
// The locale is always one of exactly three: "es", "en", or "pt" with country BR.
class LanguageController : public QObject {
    Q_OBJECT

public:
    // Starts on the normalised `systemLocale` without reading any file; load() reads the file.
    LanguageController(QString directory, const QLocale& systemLocale, QObject* parent = nullptr);

    // A controller for the folder with the stored language, or the system language when the file
    // is missing or unusable. Never fails. `systemLocale` is injectable for tests.
    static QCoro::Task<LanguageController*> load(const QString& directory, QObject* parent = nullptr,
                                                 const QLocale& systemLocale = QLocale::system());
    // The same, synchronously (the read is small and local).
    void loadStored();

    // "en" -> en, "pt" (any country) -> pt_BR, every other language code -> es. Exact compare.
    static QLocale normalize(const QLocale& locale);
    static QLocale normalizeCode(const QString& languageCode);
    // "es", "en" or "pt" of a normalised locale.
    static QString codeOf(const QLocale& locale);

    [[nodiscard]] const QString& directory() const { return directory_; }
    [[nodiscard]] const QLocale& locale() const { return locale_; }
    [[nodiscard]] QString languageCode() const { return codeOf(locale_); }

    // Makes the normalised locale current and emits languageChanged at once, then stores it off
    // the UI thread; writes land one after another in the order of the choices. The task fails
    // with FileSystemException when the file cannot be written; the new locale stays current.
    // Choosing the current language does nothing (no signal, no write).
    QCoro::Task<> setLocale(QLocale locale);

signals:
    void languageChanged(const QLocale& locale);

private:
    QString directory_;
    QLocale locale_;
    // Shared with writes in flight, which may outlive the controller.
    std::shared_ptr<SerialQueue> writes_;
};

} // namespace app
