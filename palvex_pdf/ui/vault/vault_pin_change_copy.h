#pragma once

#include <QString>

class QObject;

namespace app {

class CopyTable;

// The PIN change dialog's own texts, apart from the shared catalogues, in Spanish, English and
// Brazilian Portuguese.
class VaultPinChangeCopy {
public:
    // The text of `key` in the language of the context's locale (Spanish for any language but
    // English and Portuguese, and for a key the chosen table lacks).
    static QString of(const QObject* context, const QString& key);
    static const CopyTable& table();
};

} // namespace app
