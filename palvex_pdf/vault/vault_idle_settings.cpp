#include "palvex_pdf/vault/vault_idle_settings.h"

#include "palvex_pdf/core/durable_file.h"
#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/core/private_temp.h"
#include "palvex_pdf/data/library_file_work.h"
#include "palvex_pdf/data/library_index_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace app {

namespace {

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
    if (minutes == minutes_) {
        co_return;
    }
    co_await write(QByteArrayLiteral("{\"version\":1,\"minutes\":") + QByteArray::number(minutes) + '}');
    minutes_ = minutes;
    emit changed();
}

namespace {

// Writes the new file in a fresh private folder beside the target, flushes it and renames it onto
// the target; the folder goes away whatever happens.
void writeSettingsFile(QString directory, QByteArray text, std::function<void()> beforeReplace)
{
    makeFolder(directory);
    const QString temporary = makePrivateFolder(directory, QStringLiteral(".vault-idle-"));
    struct RemoveFolder {
        QString path;
        ~RemoveFolder() { QDir(path).removeRecursively(); }
    } removal{temporary};
    const QString staged = temporary + QStringLiteral("/settings.json");
    DurableFile::writeSynced(staged, text);
    if (beforeReplace) {
        beforeReplace();
    }
    renameSynced(staged, QDir(directory).filePath(QString::fromLatin1(VaultIdleSettings::fileName)));
}

} // namespace

QCoro::Task<> VaultIdleSettings::write(QByteArray text)
{
    co_await LibraryFileWork::inBackground(writeSettingsFile, directory(), std::move(text), beforeReplace_);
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
    if (file.error() != QFileDevice::NoError) {
        throw FileSystemException(QStringLiteral("Cannot read the vault idle setting"), file.fileName());
    }
    if (bytes.size() > maxFileBytes) {
        return std::nullopt;
    }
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
    const nlohmann::json json = nlohmann::json::parse(text->toStdString(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return defaultMinutes;
    }
    const auto version = json.find("version");
    if (version == json.end() || !version->is_number() || version->get<double>() != 1.0) {
        return defaultMinutes;
    }
    const auto minutes = json.find("minutes");
    if (minutes == json.end() || !minutes->is_number_integer()) {
        return defaultMinutes;
    }
    const auto value = minutes->get<std::int64_t>();
    for (const int allowed : allowedMinutes) {
        if (value == allowed) {
            return allowed;
        }
    }
    return defaultMinutes;
}

} // namespace app
