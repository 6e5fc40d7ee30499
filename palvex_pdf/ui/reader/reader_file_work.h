#pragma once

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/reader/reader_document_page.h"

#include <QLoggingCategory>
#include <QPointer>

#include <optional>

namespace app {

Q_DECLARE_LOGGING_CATEGORY(lcReaderOperations)

// Why an operation of a tab ended without doing anything and without a word to the user: each
// such way out leaves a line here, so "nothing happened" can always be told apart.
void logReaderOperationSkipped(const char* operation, const char* why);

// One operation flag of a tab and its progress message, from the start of a step to the end of
// the action, however it ends; a tab that went meanwhile is left alone.
class ReaderFileWork {
public:
    ReaderFileWork(ReaderDocumentPage& page, bool ReaderOperationFlags::*flag, std::optional<QString> messageKey = std::nullopt)
        : page_(&page), flag_(flag)
    {
        page.flags().*flag_ = true;
        if (messageKey) {
            setMessage(*messageKey);
        } else {
            page.rebuild();
        }
    }
    ~ReaderFileWork()
    {
        if (page_) {
            page_->flags().*flag_ = false;
            // A print may run beside another output action: its message stays until it ends.
            if (ownsMessage_) {
                page_->setProgressMessage(std::nullopt);
            }
            page_->rebuild();
        }
    }
    ReaderFileWork(const ReaderFileWork&) = delete;
    ReaderFileWork& operator=(const ReaderFileWork&) = delete;

    void setMessage(const QString& messageKey) { setMessageText(app::tr(page_, messageKey)); }
    // A message already put together (one with arguments).
    void setMessageText(const QString& text)
    {
        ownsMessage_ = true;
        page_->setProgressMessage(text);
        page_->rebuild();
    }
    // The message goes (a dialog takes over) while the flag stays.
    void clearMessage()
    {
        page_->setProgressMessage(std::nullopt);
        page_->rebuild();
    }

private:
    QPointer<ReaderDocumentPage> page_;
    bool ReaderOperationFlags::*flag_;
    bool ownsMessage_ = false;
};

} // namespace app
