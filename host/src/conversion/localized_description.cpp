/*
 * Gives the text of an error, rethrowing a stored exception to reach its what() and using a fixed
 * Spanish sentence for other types.
 */
#include "conversion/localized_description.h"

namespace host {

QString localizedDescription(const std::exception& error) { return QString::fromUtf8(error.what()); }

QString localizedDescription(const std::exception_ptr& error)
{
    // The pointer must not be null.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return localizedDescription(e);
    } catch (...) {
        return QStringLiteral("Error desconocido.");
    }
}

} // namespace host
