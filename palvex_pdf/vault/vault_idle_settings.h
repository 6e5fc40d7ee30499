#pragma once

#include "palvex_pdf/core/serial_queue.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

namespace app {

// The vault's idle-lock time: 1, 2, 3, 5, 10 or 15 minutes, 3 until the stored choice is read
// from "vault_idle_settings.json" in the application-support folder. Its operations run one after
// another, whatever became of the one before.
class VaultIdleSettings : public QObject {
    Q_OBJECT

public:
    static constexpr int defaultMinutes = 3;
    static constexpr qint64 maxFileBytes = 4096;
    static constexpr const char* fileName = "vault_idle_settings.json";

    // `supportDirectory` is asked once, on first use.
    explicit VaultIdleSettings(std::function<QString()> supportDirectory, QObject* parent = nullptr);

    // The process's setting, over the user's application-support folder.
    static VaultIdleSettings& shared();

    [[nodiscard]] int minutes() const { return minutes_; }
    [[nodiscard]] bool loaded() const { return loaded_; }
    [[nodiscard]] std::chrono::minutes timeout() const { return std::chrono::minutes(minutes_); }

    // Reads the stored choice the first time; a missing, oversized or malformed file gives 3
    // minutes. Fails only when the file exists but cannot be read; a later load tries again.
    QCoro::Task<> load();

    // Stores a new choice. A value other than 1, 2, 3, 5, 10 or 15 fails at once with an
    // argument error and writes nothing; otherwise, after the stored choice was read, the file is
    // written only when the value differs, then the value changes and listeners hear of it. A
    // failed write keeps the previous file and value.
    QCoro::Task<> setMinutes(int minutes);

    // The minutes a settings text stands for: 3 for anything but the one valid form.
    static int decode(const std::optional<QString>& text);

    // Tests: runs after the new file is written and flushed, before it replaces the old one.
    void setBeforeReplaceHook(std::function<void()> hook) { beforeReplace_ = std::move(hook); }

signals:
    void changed();

private:
    [[nodiscard]] QString directory();
    [[nodiscard]] std::optional<QString> readFile();
    void loadOnce();
    QCoro::Task<> write(QByteArray text);

    std::function<QString()> supportDirectoryLookup_;
    std::optional<QString> supportDirectory_;
    int minutes_ = defaultMinutes;
    bool loaded_ = false;
    SerialQueue queue_;
    std::function<void()> beforeReplace_;
};

} // namespace app
