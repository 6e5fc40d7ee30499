#pragma once

#include <QString>

#include <exception>

namespace host {

// The text the conversion channel sends for an error. Every error type of the conversions keeps
// its finished user text, UTF-8, in what(); file-system errors keep the system's own wording.
QString localizedDescription(const std::exception& error);
QString localizedDescription(const std::exception_ptr& error);

} // namespace host
