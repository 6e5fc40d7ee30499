/*
 * Keeps the server's files under one folder: the generated secrets, the TLS file paths and the
 * stored objects. The constructor prepares the folder; on a first start, told by isFresh,
 * createSecrets must run before the getters can read anything. Failures to create, read or write
 * these files are thrown as StartupError.
 */
#include "data_folder.h"

#include "secure_random.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace backend {

namespace {

const QString jwtSecretFile = QStringLiteral("jwt-secret");
const QString publishableKeyFile = QStringLiteral("publishable-key");
const QString controlTokenFile = QStringLiteral("control-token");

} // namespace

// The path is made absolute once, so a later change of working directory does not move the folder.
DataFolder::DataFolder(QString path) : path_(QDir(path).absolutePath())
{
    if (!QDir().mkpath(path_)) {
        throw StartupError("cannot create the data folder " + path_.toStdString());
    }
    // Applied to an existing folder too, so each start narrows it to its owner again.
    QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(objectsPath());
}

bool DataFolder::isFresh() const
{
    return !QFile::exists(QDir(path_).filePath(jwtSecretFile));
}

void DataFolder::createSecret(const QString& name, const QByteArray& value) const
{
    QFile file(QDir(path_).filePath(name));
    // Created new and owner-only from the start, never widened afterwards.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(value) != value.size() || !file.flush()) {
        throw StartupError("cannot create " + file.fileName().toStdString());
    }
}

// Call this only while isFresh is true: once the signing secret exists, the last createSecret
// throws. After an interrupted first start, the files already there are kept and only the rest are
// made.
void DataFolder::createSecrets() const
{
    // The signing secret is written last: its presence marks a completed first start.
    if (!QFile::exists(QDir(path_).filePath(publishableKeyFile))) {
        createSecret(publishableKeyFile, generatePublishableKey().toLatin1());
    }
    if (!QFile::exists(QDir(path_).filePath(controlTokenFile))) {
        createSecret(controlTokenFile, randomHex(32).toLatin1());
    }
    createSecret(jwtSecretFile, randomHex(32).toLatin1());
}

QByteArray DataFolder::readSecret(const QString& name) const
{
    QFile file(QDir(path_).filePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        throw StartupError("cannot read " + file.fileName().toStdString());
    }
    // Trimming lets a file end in a newline without it becoming part of the secret; a file of
    // whitespace alone counts as empty.
    const QByteArray value = file.read(4096).trimmed();
    if (value.isEmpty()) {
        throw StartupError(file.fileName().toStdString() + " is empty");
    }
    return value;
}

QByteArray DataFolder::jwtSecret() const { return readSecret(jwtSecretFile); }
QString DataFolder::publishableKey() const { return QString::fromLatin1(readSecret(publishableKeyFile)); }
QByteArray DataFolder::controlToken() const { return readSecret(controlTokenFile); }
QString DataFolder::certificatePath() const { return QDir(path_).filePath(QStringLiteral("tls/server.crt")); }
QString DataFolder::privateKeyPath() const { return QDir(path_).filePath(QStringLiteral("tls/server.key")); }
QString DataFolder::objectsPath() const { return QDir(path_).filePath(QStringLiteral("objects")); }

void DataFolder::writeFileAtomically(const QString& name, const QByteArray& content) const
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so after a
    // failure the old content is still there.
    QSaveFile file(QDir(path_).filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        throw StartupError("cannot write " + file.fileName().toStdString());
    }
}

QString generatePublishableKey()
{
    return QStringLiteral("sb_publishable_") + randomAlphanumeric(9) + QLatin1Char('_') + randomAlphanumeric(4) +
           QLatin1Char('_') + randomAlphanumeric(7) + QLatin1Char('_') + randomAlphanumeric(8);
}

} // namespace backend
