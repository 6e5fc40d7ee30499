#pragma once

#include <QString>
#include <QStringView>

namespace app {

// What an account password must hold: 8 to 128 code points (not UTF-16 units), an upper-case
// and a lower-case letter of any script, and an ASCII digit. The account page applies the same
// test to its field before it asks the service.
class VelmoraPasswordPolicy {
public:
    static constexpr int minimumCodePoints = 8;
    static constexpr int maximumCodePoints = 128;

    [[nodiscard]] static bool isValid(QStringView password);
};

namespace detail {

// The account service's input rules, each failing with VelmoraAccountException.
// The e-mail trimmed and lower-cased, shorter than 255 UTF-16 units and of the form
// local@domain.tld without spaces or a second "@"; else invalidInput.
QString checkedEmail(const QString& email);
// The display name trimmed, 1 to 80 UTF-16 units without control characters; else invalidInput.
QString checkedName(const QString& name);
// weakPassword unless the policy accepts the password.
void checkedPassword(QStringView password);

} // namespace detail

} // namespace app
