#pragma once

#include "palvex_pdf/core/errors.h"

#include <QString>

#include <vector>

namespace app {

// A page operation's refusal of a source whose document-level data the new copy would lose. Its
// message is the operation's own (Spanish) wording; screens name the data in the user's language
// from the kinds it carries.
class PageCopyLossRefusal : public UnsupportedError {
public:
    // Which operation refused: a merge imports the pages of a later source, an extraction copies
    // pages into a new document.
    enum class Operation { merge, extract };
    // What would be lost, in the order the pre-flight tests for it.
    enum class Loss { xfaForm, attachments, namedData, automaticActions, bookmarks, forms, namedDestinations, pageLabels };

    PageCopyLossRefusal(Operation operation, std::vector<Loss> losses);

    [[nodiscard]] Operation operation() const { return operation_; }
    [[nodiscard]] const std::vector<Loss>& losses() const { return losses_; }

private:
    Operation operation_;
    std::vector<Loss> losses_;
};

} // namespace app
