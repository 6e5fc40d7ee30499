#include "palvex_pdf/l10n/language_controller.h"

#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/secure_random.h"
#include "palvex_pdf/core/strict_json.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace app {
namespace {

const QString fileName = QStringLiteral("language.json");

// Writes all of `bytes` to a new file and makes it durable; the caller renames it into place.
void writeNewFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throwErrno(QStringLiteral("No se pudo crear el archivo de idioma"), path);
    }
    qsizetype written = 0;
    int failure = 0;
    while (written < bytes.size() && failure == 0) {
        const ssize_t n = ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno != EINTR) {
            failure = errno;
        } else if (n > 0) {
            written += n;
        }
    }
    if (failure == 0 && ::fsync(fd) != 0) {
        failure = errno;
    }
    ::close(fd);
    if (failure != 0) {
        ::unlink(native.constData());
        throwErrno(QStringLiteral("No se pudo escribir el archivo de idioma"), path, failure);
    }
}

} // namespace

LanguageController::LanguageController(QString directory, const QLocale& systemLocale, QObject* parent)
    : QObject(parent), directory_(std::move(directory)), locale_(normalize(systemLocale))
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
        const OrderedJson json = parseStrictJson(file.read(64 * 1024));
        if (json.is_object() && json.contains("language") && json["language"].is_string()) {
            locale_ = normalizeCode(jsonString(json["language"]));
        }
    } catch (const std::exception&) {
    }
}

QLocale LanguageController::normalizeCode(const QString& languageCode)
{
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

void LanguageController::setLocale(const QLocale& locale)
{
    const QLocale next = normalize(locale);
    if (next == locale_) {
        return;
    }
    locale_ = next;
    // The interface follows at once; a failed write below leaves the choice in memory only.
    emit languageChanged(locale_);
    store();
}

void LanguageController::store() const
{
    if (!QDir().mkpath(directory_)) {
        throwErrno(QStringLiteral("No se pudo crear la carpeta del idioma"), directory_);
    }
    OrderedJson json = OrderedJson::object();
    json["language"] = languageCode().toStdString();
    const QDir dir(directory_);
    const QString target = dir.filePath(fileName);
    // A temporary name of its own per write, so two writes never share one half-written file.
    const QString temporary = target + QStringLiteral(".tmp-") + secureRandomHex(8);
    writeNewFile(temporary, toJsonText(json));
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        const int failure = errno;
        ::unlink(QFile::encodeName(temporary).constData());
        throwErrno(QStringLiteral("No se pudo guardar el archivo de idioma"), target, failure);
    }
    DurableFile::syncFolder(directory_);
}

} // namespace app
