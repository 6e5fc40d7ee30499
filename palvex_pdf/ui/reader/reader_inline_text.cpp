// The reader's text tool: replacing a line already drawn on a page, or writing new text over it.
// Each committed draft becomes one quiet staged edit, so several changes are saved or discarded
// together with the rest of the session.
#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/pdf/pdf_overlay_editor.h"
#include "palvex_pdf/pdf/pdf_text_editor.h"
#include "palvex_pdf/pdf/pdf_text_hit_test.h"
#include "palvex_pdf/ui/kit/after_next_frame.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/ui/reader/pdf_inline_text_editor.h"
#include "palvex_pdf/ui/reader/reader_document_page.h"


namespace app {

namespace {

// Everything a commit writes, taken from the draft before the wait, so the write never reads a
// draft that changed or went meanwhile.
struct InlineTextWrite {
    // A copy of the draft's values, its hit included; whether the hit is set decides which of the
    // two writers below runs.
    PdfInlineTextDraftValues values;
    // As typed, not trimmed.
    QString text;
};

// Everything comes by value, so the coroutine's own frame keeps it alive for as long as the
// awaited write runs.
QCoro::Task<> writeInlineNewText(InlineTextWrite write, QString source, QString output)
{
    PdfOverlayText text;
    const PdfInlineTextDraftValues& v = write.values;
    text.text = write.text;
    // New text has no original style to fall back on, so an unset font becomes Helvetica and an
    // unset bold becomes regular.
    text.font = v.font.value_or(PdfOverlayFont::helvetica);
    text.fontSize = v.fontSize;
    text.bold = v.bold.value_or(false);
    text.underline = v.underline;
    text.border = v.border;
    const PdfOverlayEditor editor;
    (void)co_await editor.addText(std::move(text), std::move(source), std::move(output), v.pageIndex, v.pageWidth, v.pageHeight, v.x,
                                  v.y);
}

// Needs a write whose hit is set, as it is read below without a test; the hit's element index and
// old text name the line to replace.
QCoro::Task<> writeInlineReplacement(InlineTextWrite write, QString source, QString output)
{
    const PdfInlineTextDraftValues& v = write.values;
    // The size only when the user picked one; underline and frame are never passed for a line.
    const std::optional<double> size = v.fontSizeChanged ? std::optional(v.fontSize) : std::nullopt;
    // Unlike for new text, an unset font or bold is handed on unset instead of being given a
    // default.
    const PdfTextEditor editor;
    (void)co_await editor.replaceTextElement(std::move(source), std::move(output), v.pageIndex, v.hit->elementIndex, v.hit->text,
                                             write.text, v.font, size, v.bold);
}

// The tool goes off; the window hears of it.
void endInlineTextTool(ReaderDocumentPage& tab)
{
    // The draft is not touched here: callers release it first or hold none. Both flags drop before
    // the rebuild and the callback, so these already see the tool off.
    tab.flags().textSessionActive = false;
    tab.flags().addingText = false;
    tab.rebuild();
    if (tab.params().onChanged) {
        tab.params().onChanged();
    }
}

} // namespace

std::shared_ptr<PdfInlineTextDraft> ReaderDocumentPage::heldTextDraft() const
{
    const auto& held = textDraft_.value();
    if (!held) {
        return nullptr;
    }
    // The slot keeps its value as a std::any. The pointer form of any_cast gives null for another
    // type, where the reference form would throw.
    const auto* draft = std::any_cast<std::shared_ptr<PdfInlineTextDraft>>(&held->value);
    return draft != nullptr ? *draft : nullptr;
}

QWidget* ReaderDocumentPage::buildInlineTextEditor(QWidget* parent, const QRectF& pageRect, const PdfViewerPage& page)
{
    std::shared_ptr<PdfInlineTextDraft> draft = heldTextDraft();
    // Between release and disposal a draft can still be referenced, so a disposed one is refused
    // as well as a missing one.
    if (!draft || draft->isDisposed()) {
        return nullptr;
    }
    PdfInlineTextEditor::Texts texts;
    texts.boldTooltip = app::tr(this, QStringLiteral("reader.boldText"));
    texts.underlineTooltip = app::tr(this, QStringLiteral("reader.underlineText"));
    texts.frameTooltip = app::tr(this, QStringLiteral("reader.textFrame"));
    texts.hintText = app::tr(this, QStringLiteral("reader.textToAdd"));
    texts.keepOriginalLabel = app::tr(this, QStringLiteral("reader.keepOriginalStyle"));
    texts.existingTextStyleNote = app::tr(this, QStringLiteral("reader.replaceStyleLimit"));
    texts.cancelTooltip = app::tr(this, QStringLiteral("reader.cancel"));
    // The cancel callback holds a guarded pointer, so a call that comes after the page is gone
    // does nothing.
    const QPointer<ReaderDocumentPage> self(this);
    return new PdfInlineTextEditor(std::move(draft), page, pageRect, std::move(texts),
                                   [self] {
                                       if (self) {
                                           self->cancelInlineText();
                                       }
                                   },
                                   parent);
}

void ReaderDocumentPage::switchInlineTextOn(bool adding)
{
    // Taps open drafts only while textSessionActive is set, so returning here leaves the tool in
    // whatever state it had.
    if (!isDocumentReady() || fileBusy()) {
        return;
    }
    // Set on first use and kept for later sessions; it looks up the held draft at each call, so it
    // never goes stale.
    if (!textDraft_.contentBuilder()) {
        textDraft_.setContentBuilder([this](QWidget* parent, const QRectF& pageRect, const PdfViewerPage& page) {
            return buildInlineTextEditor(parent, pageRect, page);
        });
    }
    flags_.textSessionActive = true;
    flags_.addingText = adding;
    rebuild();
    if (params_.onChanged) {
        params_.onChanged();
    }
}

QCoro::Task<> ReaderDocumentPage::editText()
{
    // False means replacing: a tap must then land on drawn text. No draft is made yet, as that
    // waits for the tap.
    switchInlineTextOn(false);
    co_return;
}

QCoro::Task<> ReaderDocumentPage::addText()
{
    switchInlineTextOn(true);
    co_return;
}

void ReaderDocumentPage::beginInlineTextAt(const PdfPageTap& tap)
{
    // Runs on by itself; the tap is answered at once.
    (void)beginInlineTextSteps(tap);
}

// Settles the draft already open, looks up the text under the tap when replacing, then opens a new
// draft or tells why there is none. The tap is taken by value because it is read again after the
// waits.
QCoro::Task<> ReaderDocumentPage::beginInlineTextSteps(PdfPageTap tap)
{
    // A tap that comes while an earlier one is still being handled is dropped, not queued.
    if (!flags_.textSessionActive || flags_.lookingUpText) {
        co_return;
    }
    flags_.lookingUpText = true;
    rebuild();
    const QPointer<ReaderDocumentPage> self(this);
    // Tests the page first, since it may go during a wait. A way out that leaves lookingUpText set
    // would block further taps and make finishInlineTextEditing refuse.
    const auto finish = [&] {
        if (self) {
            flags_.lookingUpText = false;
            rebuild();
        }
    };
    try {
        if (std::shared_ptr<PdfInlineTextDraft> open = heldTextDraft()) {
            // The tool stays on for the new tap. If the commit is refused, for instance because
            // the text is blank, the old draft stays open and this tap opens nothing.
            const bool committed = co_await commitInlineTextDraft(open, true);
            if (!committed || !self || !flags_.textSessionActive) {
                finish();
                co_return;
            }
        }
        std::optional<PdfTextHitLookup> lookup;
        // When adding, the lookup stays empty. Below, an empty lookup therefore means new text,
        // one with a hit means replacement, and one without a hit means a message.
        if (!flags_.addingText) {
            const PdfTextHitTest hitTest;
            QString source = sourcePath();
            // The current source: after a commit above, the draft just written.
            PdfTextHitLookup found = co_await hitTest.lookup(std::move(source), tap.pageIndex, tap.x, tap.y, tap.onText);
            lookup = std::move(found);
        }
        if (!self || !flags_.textSessionActive) {
            finish();
            co_return;
        }
        flags_.lookingUpText = false;
        if (!lookup || lookup->hit) {
            std::optional<PdfInlineTextHit> hit = lookup ? lookup->hit : std::nullopt;
            auto draft = std::make_shared<PdfInlineTextDraft>(tap, std::move(hit));
            ReaderPlacementSlot::Placement placement;
            placement.pageIndex = tap.pageIndex;
            placement.value = draft;
            placement.width = tap.pageWidth;
            placement.height = tap.pageHeight;
            textDraft_.set(std::move(placement));
            rebuild();
            co_return;
        }
        // With no texts and two images the page counts as flattened; with one text or more the
        // user only missed it; with all three counts at zero there is nothing to replace.
        const QString key = lookup->textCount > 0                                ? QStringLiteral("reader.tapOriginalText")
                            : lookup->imageCount > 0 || lookup->formCount > 0 ? QStringLiteral("reader.textIsFlattened")
                                                                                 : QStringLiteral("reader.noOriginalText");
        SnackBarQueue::of(this).hideCurrent();
        showSnackBar(app::tr(this, key));
        rebuild();
    } catch (...) {
        // The task is discarded by beginInlineTextAt, so no caller could receive the exception; it
        // is shown here instead.
        if (self) {
            showError(std::current_exception());
        }
        finish();
    }
}

// True means the draft was staged or, being unchanged, simply released. On false it stays in its
// slot, if the page still exists, so the user can go on with it.
QCoro::Task<bool> ReaderDocumentPage::commitInlineTextDraft(std::shared_ptr<PdfInlineTextDraft> draft, bool continueEditing)
{
    // Only the draft held now may be committed, and only once at a time; a stale pointer or a
    // second call during the wait is refused.
    if (!draft || draft != heldTextDraft() || flags_.committingText) {
        co_return false;
    }
    if (!draft->hasChanges()) {
        releaseInlineTextDraft();
        if (!continueEditing) {
            endInlineTextTool(*this);
        }
        co_return true;
    }
    const QString text = draft->text();
    // Only the test uses the trimmed text: " Total " is written with its spaces, while "   " is
    // refused and the draft stays open.
    if (text.trimmed().isEmpty()) {
        showError(std::make_exception_ptr(app::tr(this, QStringLiteral("reader.textToAdd"))));
        co_return false;
    }
    if (!draft->hit && !flags_.addingText) {
        showError(std::make_exception_ptr(app::tr(this, QStringLiteral("reader.tapOriginalText"))));
        co_return false;
    }
    InlineTextWrite write{*draft, text};
    flags_.committingText = true;
    // The staged edit refuses to start while a tool is on; the editor stays, as the draft does.
    flags_.textSessionActive = false;
    rebuild();
    // Must be read before the next statement moves `write` into the lambda.
    const bool replacing = write.values.hit.has_value();
    // The lambda keeps its own write and gives the writer a copy, so the running coroutine does
    // not depend on how long the lambda lives.
    EditOperation edit = [write = std::move(write), replacing](QString source, QString output) {
        return replacing ? writeInlineReplacement(write, std::move(source), std::move(output))
                         : writeInlineNewText(write, std::move(source), std::move(output));
    };
    const QPointer<ReaderDocumentPage> self(this);
    StageOptions options;
    options.quiet = true;
    QString name = editedName(QStringLiteral("-editado.pdf"));
    const bool staged = co_await stageEdit(std::move(edit), std::move(name), options);
    // The page may have gone during the wait, so no member may be touched before this test.
    if (!self) {
        co_return false;
    }
    flags_.committingText = false;
    // The session flag was lowered only for staging; raising it again leaves tool and draft as
    // they were for another try.
    if (!staged) {
        flags_.textSessionActive = true;
        rebuild();
        co_return false;
    }
    releaseInlineTextDraft();
    if (continueEditing) {
        flags_.textSessionActive = true;
    } else {
        flags_.addingText = false;
    }
    rebuild();
    if (params_.onChanged) {
        params_.onChanged();
    }
    co_return true;
}

void ReaderDocumentPage::releaseInlineTextDraft()
{
    // This pointer, copied into the callback, keeps the draft alive after the slot is emptied.
    std::shared_ptr<PdfInlineTextDraft> draft = heldTextDraft();
    textDraft_.set(std::nullopt);
    if (draft) {
        // Any field still showing it is gone by the next frame.
        afterNextFrame(this, [draft] { draft->dispose(); });
    }
}

// True means the tool is off and nothing is left uncommitted; false means it could not be ended
// now.
QCoro::Task<bool> ReaderDocumentPage::finishInlineTextEditing()
{
    if (!flags_.textSessionActive) {
        co_return true;
    }
    if (flags_.lookingUpText || flags_.committingText || flags_.editing || flags_.fileOperationRunning || flags_.exporting ||
        flags_.printing) {
        co_return false;
    }
    if (std::shared_ptr<PdfInlineTextDraft> draft = heldTextDraft()) {
        // The result is passed on, so blank text or failed staging keeps the tool from ending.
        co_return co_await commitInlineTextDraft(std::move(draft), false);
    }
    endInlineTextTool(*this);
    co_return true;
}

void ReaderDocumentPage::cancelInlineText()
{
    // Drops only the open draft; edits staged by earlier commits are left as they are.
    releaseInlineTextDraft();
    endInlineTextTool(*this);
}

} // namespace app
