/*
 * Holds one number, the idle minutes, both in memory and in a small JSON file. Loading and setting
 * each wait for a turn in the same queue, so a read, comparison, write and update cannot mix with
 * another caller's. Both go through one lazy read, whose text is decoded leniently: malformed
 * content becomes the default, and only a failing read throws. A new value is written on a worker
 * first, and memory and listeners follow only once that has succeeded.
 */
#include "palvex_pdf/vault/vault_idle_settings.h"

#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/posix_file.h"
#include "palvex_pdf/core/strict_json.h"
#include "palvex_pdf/core/background_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>
#include <array>

namespace app {

namespace {

// Shared by setMinutes and decode: a value dropped from this list would also turn files that
// already store it into the default.
constexpr std::array<int, 6> allowedMinutes = {1, 2, 3, 5, 10, 15};

} // namespace

VaultIdleSettings::VaultIdleSettings(std::function<QString()> supportDirectory, QObject* parent)
    : QObject(parent), supportDirectoryLookup_(std::move(supportDirectory)), queue_(this)
{
}

VaultIdleSettings& VaultIdleSettings::shared()
{
    // Owned by the application object, which outlives every screen that follows the setting.
    static VaultIdleSettings* settings = new VaultIdleSettings(
        [] { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }, QCoreApplication::instance());
    return *settings;
}

QString VaultIdleSettings::directory()
{
    if (!supportDirectory_) {
        supportDirectory_ = supportDirectoryLookup_();
    }
    return *supportDirectory_;
}

QCoro::Task<> VaultIdleSettings::load()
{
    const SerialQueue::Turn turn = co_await queue_.enter();
    loadOnce();
}

void VaultIdleSettings::loadOnce()
{
    if (loaded_) {
        return;
    }
    const int stored = decode(readFile());
    // Set only after the read returned, so a throw leaves the next call to try again, and set
    // before the signal, so listeners already see loaded() as true.
    loaded_ = true;
    if (stored != minutes_) {
        minutes_ = stored;
        emit changed();
    }
}

QCoro::Task<> VaultIdleSettings::setMinutes(int minutes)
{
    if (std::find(allowedMinutes.begin(), allowedMinutes.end(), minutes) == allowedMinutes.end()) {
        throw ArgumentError(QStringLiteral("minutes"), QStringLiteral("Unsupported Vault idle time"), QString::number(minutes));
    }
    const SerialQueue::Turn turn = co_await queue_.enter();
    loadOnce();
    // With 10 on disk, a first call of setMinutes(10) loads 10 and ends here without writing. With
    // no file, setMinutes(3) likewise creates none.
    if (minutes == minutes_) {
        co_return;
    }
    co_await write(QByteArrayLiteral("{\"version\":1,\"minutes\":") + QByteArray::number(minutes) + '}');
    minutes_ = minutes;
    emit changed();
}

namespace {

void writeSettingsFile(QString directory, QByteArray text, std::function<void()> beforeReplace)
{
    posix::makeFolders(directory);
    DurableFile::replace(QDir(directory).filePath(QString::fromLatin1(VaultIdleSettings::fileName)), text, [&beforeReplace](DurableFile::Step step) {
        if (step == DurableFile::Step::keepBackup && beforeReplace) {
            beforeReplace();
        }
    });
}

} // namespace

QCoro::Task<> VaultIdleSettings::write(QByteArray text)
{
    // directory() is evaluated here, before the step starts, so the cached path member is not
    // touched from the worker.
    co_await runInBackground(writeSettingsFile, directory(), std::move(text), beforeReplace_);
}

std::optional<QString> VaultIdleSettings::readFile()
{
    QFile file(QDir(directory()).filePath(QString::fromLatin1(fileName)));
    if (!file.exists()) {
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemException(QStringLiteral("Cannot read the vault idle setting"), file.fileName());
    }
    if (file.size() > maxFileBytes) {
        return std::nullopt;
    }
    // One byte more than allowed tells a file that grew since the size was taken.
    const QByteArray bytes = file.read(maxFileBytes + 1);
    // A failed read also returns a short or empty array, so only the error state tells it from a
    // short file.
    if (file.error() != QFileDevice::NoError) {
        throw FileSystemException(QStringLiteral("Cannot read the vault idle setting"), file.fileName());
    }
    if (bytes.size() > maxFileBytes) {
        return std::nullopt;
    }
    // Stateless makes a multi-byte character cut off at the end an error instead of a remainder
    // kept for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) {
        return std::nullopt;
    }
    return text;
}

int VaultIdleSettings::decode(const std::optional<QString>& text)
{
    if (!text || text->size() > maxFileBytes) {
        return defaultMinutes;
    }
    OrderedJson json;
    try {
        json = parseStrictJson(text->toUtf8());
    } catch (const FormatException&) {
        return defaultMinutes;
    }
    if (!json.is_object()) {
        return defaultMinutes;
    }
    const auto version = json.find("version");
    if (version == json.end() || !version->is_number() || version->get<double>() != 1.0) {
        return defaultMinutes;
    }
    const auto minutes = json.find("minutes");
    // Stricter than the version check: version 1.0 passes, but minutes 5.0 is not an integer and
    // gives the default.
    if (minutes == json.end() || !minutes->is_number_integer()) {
        return defaultMinutes;
    }
    // Compared in 64 bits, so 4294967301 is not cut down to 5.
    const auto value = minutes->get<std::int64_t>();
    for (const int allowed : allowedMinutes) {
        if (value == allowed) {
            return allowed;
        }
    }
    return defaultMinutes;
}

} // namespace app
