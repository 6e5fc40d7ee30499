#pragma once

// The dialogs of the reader's marks: the edit chooser that leads to every editing tool, the help
// for highlighting, the list of a document's marks with what each allows, the note's new text and
// the confirmation of a removal. None of them changes the document; the tab acts on the answers.
#include "palvex_pdf/pdf/annotation_manager.h"
#include "palvex_pdf/ui/kit/app_dialog.h"

#include <QCoroTask>
#include <QList>

#include <optional>

class QScrollArea;

namespace app {

class CountedTextField;
class IconButton;

// The editing tools offered by the edit chooser, in its order: the value each answers and the
// key of its text.
struct ReaderEditOption {
    const char* value;
    const char* textKey;
    const char* icon;
};
inline constexpr ReaderEditOption kReaderEditOptions[] = {
    {"text", "reader.editText", "edit"},
    {"add-text", "reader.addStyledText", "text_fields"},
    {"image", "reader.insertImage", "image"},
    {"note", "reader.addANote", "sticky_note"},
    {"rotate-current", "reader.rotateCurrentPage", "rotate_right"},
    {"highlight", "reader.highlightText", "highlight"},
    {"manage", "reader.manageExistingMarks", "description"},
    {"sign", "reader.addSignature", "draw"},
};

// Answers the chosen option's value; the chooser checks nothing itself.
class ReaderEditChooserDialog : public AppDialog {
    Q_OBJECT

public:
    static constexpr int contentWidth = 390;
    explicit ReaderEditChooserDialog(QWidget* parent = nullptr);
};

// What the user chose in the mark manager, and for which mark.
struct ReaderMarkChoice {
    // "move", "edit" or "remove".
    QString action;
    PdfAnnotationInfo info;
};

// One listed mark: its kind and page, its comment (or why it has none) on at most two lines, and
// an options button whose menu offers what the mark's flags allow.
class ReaderMarkRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int subtitleLines = 2;
    ReaderMarkRow(PdfAnnotationInfo info, QWidget* parent = nullptr);

    [[nodiscard]] const PdfAnnotationInfo& info() const { return info_; }
    [[nodiscard]] IconButton* optionsButton() const { return options_; }
    // The menu entries' values as the options button would offer them, in order.
    [[nodiscard]] static QStringList actionsFor(const PdfAnnotationInfo& info);
    // The text key of the row's kind.
    [[nodiscard]] static QString kindKey(const QString& subtype);

signals:
    void chosen(const QString& action);

private:
    void openMenu();

    PdfAnnotationInfo info_;
    IconButton* options_;
};

// The supported marks of a document; answers a ReaderMarkChoice. The list box is min(520, what the
// dialog's width limit leaves) wide and min(rows × 76 + 150, 470, 62 % of the window's height) tall.
class ReaderMarkManagerDialog : public AppDialog {
    Q_OBJECT

public:
    static constexpr int contentWidth = 520;
    static constexpr int rowAllowance = 76;
    static constexpr int fixedAllowance = 150;
    static constexpr int maxHeight = 470;
    static constexpr double heightShare = 0.62;
    // `context` is the widget whose window the box's height follows.
    ReaderMarkManagerDialog(const QList<PdfAnnotationInfo>& entries, const QWidget* context, QWidget* parent = nullptr);

    [[nodiscard]] QWidget* box() const { return box_; }
    [[nodiscard]] QScrollArea* scrollArea() const { return scroll_; }
    [[nodiscard]] QList<ReaderMarkRow*> rows() const;

private:
    QWidget* box_;
    QScrollArea* scroll_;
};

// The note's new text: four lines shown, at most `maxLength` characters, line breaks allowed.
// Answers the text trimmed.
class ReaderNoteEditDialog : public AppDialog {
    Q_OBJECT

public:
    static constexpr int contentWidth = 420;
    static constexpr int maxLength = 1000;
    static constexpr int shownLines = 4;
    explicit ReaderNoteEditDialog(const QString& contents, QWidget* parent = nullptr);
    [[nodiscard]] CountedTextField* field() const { return field_; }

private:
    CountedTextField* field_;
};

// Each over the window of `context`; nothing when cancelled, dismissed or closed by a click outside.
QCoro::Task<std::optional<QString>> chooseReaderEditAction(QWidget* context);
QCoro::Task<> showReaderHighlightHelp(QWidget* context);
QCoro::Task<std::optional<ReaderMarkChoice>> chooseReaderMark(QWidget* context, QList<PdfAnnotationInfo> entries);
QCoro::Task<std::optional<QString>> askReaderNoteText(QWidget* context, QString contents);
// True only for "save a copy".
QCoro::Task<bool> confirmReaderMarkRemoval(QWidget* context);

} // namespace app
