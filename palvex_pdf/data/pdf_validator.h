#pragma once

#include <QString>

#include <QCoroTask>

namespace app {

// Accepts a file that the PDF viewer engine opens and that has at least one page; otherwise
// fails with a FormatException: "El PDF no contiene páginas", or "El PDF está dañado o
// protegido con contraseña" when it does not open (damaged, password required, unreadable).
// The engine runs in a worker thread and the document is closed on every path.
QCoro::Task<> validatePdfFile(QString path);

} // namespace app
