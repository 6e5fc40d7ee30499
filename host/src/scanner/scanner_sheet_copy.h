#pragma once

#include <QHash>
#include <QString>

#include <array>
#include <cstdint>

namespace host {

// The scanner's own texts in the language of the request that opened it: Spanish, English or
// Brazilian Portuguese. Separate from the application's tables because the host answers with them.
class ScannerSheetCopy {
public:
    // "en" English, "pt" Portuguese; any other code, upper-case and regional forms included, Spanish.
    explicit ScannerSheetCopy(const QString& languageCode = {});

    // 0 Spanish, 1 English, 2 Portuguese.
    [[nodiscard]] std::int64_t languageIndex() const { return languageIndex_; }

    // The key's text (the key itself when it is not in the table) with every "{name}" of the
    // replacements put in, literally and case-sensitively; placeholders without a value stay.
    [[nodiscard]] QString text(const QString& key, const QHash<QString, QString>& replacements = {}) const;

    // Every key and its three texts (Spanish, English, Portuguese).
    [[nodiscard]] static const QHash<QString, std::array<QString, 3>>& entries();

private:
    std::int64_t languageIndex_ = 0;
};

} // namespace host
