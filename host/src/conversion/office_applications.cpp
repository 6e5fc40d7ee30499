#include "conversion/office_applications.h"

#include "conversion/office_to_pdf_error.h"

namespace host {

// Never reached: find() reports no program, and the routes only drive a program they found.
void NoOfficeApplications::convert(const QString&, const QString&, const QString&, const QString&)
{
    throw OfficeToPdfError::wordNativeFailure(std::nullopt);
}

void NoOfficeApplications::probe(const QString&) { throw OfficeToPdfError::wordNativeFailure(std::nullopt); }

} // namespace host
