#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

namespace app {

// Base of the application layers' typed errors. The message is the finished text the layer
// defines (Spanish user texts in the library and vault layers, short English texts elsewhere).
class AppException : public std::runtime_error {
public:
    explicit AppException(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
    [[nodiscard]] const QString& message() const { return message_; }

private:
    QString message_;
};

// An operation called in a state that does not allow it.
class StateError : public AppException {
public:
    using AppException::AppException;
};

// An argument that fails its checks: which argument, why, and the offending value when showing
// it is harmless.
class ArgumentError : public AppException {
public:
    ArgumentError(QString name, const QString& message, std::optional<QString> value = std::nullopt)
        : AppException(message), name_(std::move(name)), value_(std::move(value))
    {
    }
    [[nodiscard]] const QString& name() const { return name_; }
    [[nodiscard]] const std::optional<QString>& value() const { return value_; }

private:
    QString name_;
    std::optional<QString> value_;
};

// Input text or bytes that are not in the expected format.
class FormatException : public AppException {
public:
    explicit FormatException(const QString& message, std::optional<qint64> offset = std::nullopt)
        : AppException(message), offset_(offset)
    {
    }
    [[nodiscard]] std::optional<qint64> offset() const { return offset_; }

private:
    std::optional<qint64> offset_;
};

// A value of the wrong kind, such as a JSON field that is missing or has another type.
class TypeError : public AppException {
public:
    using AppException::AppException;
};

// A request this build or this input kind cannot serve.
class UnsupportedError : public AppException {
public:
    using AppException::AppException;
};

// A file-system call failed: the message, the path it concerned and the operating-system error
// number (0 when there was none).
class FileSystemException : public AppException {
public:
    FileSystemException(const QString& message, QString path, int osErrno = 0)
        : AppException(message), path_(std::move(path)), osErrno_(osErrno)
    {
    }
    [[nodiscard]] const QString& path() const { return path_; }
    [[nodiscard]] int osErrno() const { return osErrno_; }

private:
    QString path_;
    int osErrno_;
};

// Raises FileSystemException for the current errno.
[[noreturn]] void throwErrno(const QString& operation, const QString& path);
[[noreturn]] void throwErrno(const QString& operation, const QString& path, int osErrno);

} // namespace app
