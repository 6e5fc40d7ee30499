#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace backend {

class StartupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The server's own folder: its secrets (made once, owner-only files), the TLS certificate and key
// it is given, and the stored objects. Nothing secret is built into the program.
class DataFolder {
public:
    explicit DataFolder(QString path);

    // True when the secrets do not exist yet: the first start, which also installs the schema.
    [[nodiscard]] bool isFresh() const;
    // Makes the signing secret, publishable key and control token (each once, mode 0600).
    void createSecrets() const;

    [[nodiscard]] QByteArray jwtSecret() const;
    [[nodiscard]] QString publishableKey() const;
    [[nodiscard]] QByteArray controlToken() const;
    [[nodiscard]] QString certificatePath() const;
    [[nodiscard]] QString privateKeyPath() const;
    [[nodiscard]] QString objectsPath() const;
    [[nodiscard]] QString path() const { return path_; }

    // Writes KEY=value lines to a file of the folder in one rename.
    void writeFileAtomically(const QString& name, const QByteArray& content) const;

private:
    [[nodiscard]] QByteArray readSecret(const QString& name) const;
    void createSecret(const QString& name, const QByteArray& value) const;

    QString path_;
};

// A publishable key in the platform's form: the prefix, then 31 letters, digits and underscores
// in groups of 9, 4, 7 and 8.
QString generatePublishableKey();

} // namespace backend
