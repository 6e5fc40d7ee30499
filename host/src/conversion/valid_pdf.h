#pragma once

#include <QString>

namespace host {

// Whether the file is a usable PDF: it starts with "%PDF-", our engine opens it without a
// password, and it has at least one page. The file is closed on every path.
bool validPdf(const QString& path);

} // namespace host
