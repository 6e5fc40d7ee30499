#pragma once

#include <functional>

#include "pdf_cos/cos_object.h"

namespace pdf {

// Stores a new indirect object and returns its reference: an editor's
// CosIncrementalUpdater::addObject, or CosDocumentBuilder::add for a new file. Builders of objects
// (font resources, image XObjects) store through it and keep nothing themselves; what they return
// directly is entered by the caller.
using PdfAddObject = std::function<CosReference(CosObjectPtr)>;

} // namespace pdf
