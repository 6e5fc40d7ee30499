/*
 * Holds the current interface language and keeps it in a small JSON file. A locale that enters
 * from the system, the file or setLocale() is first normalised, so locale_ can be compared
 * directly with a new choice. A change is announced first and written afterwards on a background
 * thread, through a queue shared by the pending writes of this controller.
 */
#include "palvex_pdf/l10n/language_controller.h"

#include "palvex_pdf/core/background_task.h"
#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/strict_json.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace app {
namespace {

const QString fileName = QStringLiteral("language.json");

void storeLanguage(const QString& directory, const QString& code)
{
    posix::makeFolders(directory);
    OrderedJson json = OrderedJson::object();
    json["language"] = code.toStdString();
    DurableFile::replace(QDir(directory).filePath(fileName), toJsonText(json));
}

} // namespace

LanguageController::LanguageController(QString directory, const QLocale& systemLocale, QObject* parent)
    : QObject(parent), directory_(std::move(directory)), locale_(normalize(systemLocale)),
      writes_(std::make_shared<SerialQueue>(QCoreApplication::instance()))
{
}

QCoro::Task<LanguageController*> LanguageController::load(const QString& directory, QObject* parent,
                                                          const QLocale& systemLocale)
{
    auto* controller = new LanguageController(directory, systemLocale, parent); // owned by parent
    controller->loadStored();
    co_return controller;
}

void LanguageController::loadStored()
{
    QFile file(QDir(directory_).filePath(fileName));
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    // Any problem with the stored choice leaves the system language: start-up must go on.
    try {
        // At most 65536 bytes are read, which bounds the work an oversized file can add to
        // start-up.
        const OrderedJson json = parseStrictJson(file.read(64 * 1024));
        if (json.is_object() && json.contains("language") && json["language"].is_string()) {
            // A stored but unsupported code still counts as a choice: "fr" gives Spanish here,
            // even when the system language is English.
            locale_ = normalizeCode(jsonString(json["language"]));
        }
    } catch (const std::exception&) {
    }
}

QLocale LanguageController::normalizeCode(const QString& languageCode)
{
    // The match is exact, so "EN" or "pt_BR" ends up as Spanish.
    if (languageCode == QLatin1String("en")) {
        return QLocale(QLocale::English);
    }
    if (languageCode == QLatin1String("pt")) {
        return QLocale(QLocale::Portuguese, QLocale::Brazil);
    }
    return QLocale(QLocale::Spanish);
}

QLocale LanguageController::normalize(const QLocale& locale)
{
    switch (locale.language()) {
    case QLocale::English:
        return QLocale(QLocale::English);
    case QLocale::Portuguese:
        return QLocale(QLocale::Portuguese, QLocale::Brazil);
    default:
        return QLocale(QLocale::Spanish);
    }
}

QString LanguageController::codeOf(const QLocale& locale)
{
    switch (locale.language()) {
    case QLocale::English:
        return QStringLiteral("en");
    case QLocale::Portuguese:
        return QStringLiteral("pt");
    default:
        return QStringLiteral("es");
    }
}

QCoro::Task<> LanguageController::setLocale(QLocale locale)
{
    const QLocale next = normalize(locale);
    // Compared after normalising: with Brazilian Portuguese current, choosing pt_PT does nothing.
    if (next == locale_) {
        co_return;
    }
    // Set before the signal, so slots that read locale() already get the new language.
    locale_ = next;
    // The interface follows at once; a failed write below leaves the choice in memory only.
    emit languageChanged(locale_);
    const QString directory = directory_;
    // Read after the signal: if a slot has called setLocale() meanwhile, this write carries that
    // later choice too.
    const QString code = languageCode();
    // Nothing of the controller is touched from here on: it may go while the write runs.
    const std::shared_ptr<SerialQueue> writes = writes_;
    // turn lives until the coroutine ends, so it is held for the whole write.
    const SerialQueue::Turn turn = co_await writes->enter();
    co_await runInBackground(storeLanguage, directory, code);
}

} // namespace app
