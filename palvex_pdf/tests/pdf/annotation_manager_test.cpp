// Guards the annotation manager: every annotation is listed with its flags, a change is made exactly
// when the list offers it (ReadOnly blocks all, Locked moving and removing, LockedContents only
// re-wording), the change is what pikepdf reads back from an incremental copy, and every refusal
// leaves nothing behind.
#include "pdf/annotation_oracles.h"
#include "support/test_support.h"

#include "palvex_pdf/core/errors.h"
#include "palvex_pdf/pdf/annotation_manager.h"

#include <pdf_cos/cos_exceptions.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <functional>
#include <limits>

#include <unistd.h>

namespace app {
namespace {

using testing::readFile;
using testing::run;

// The order matters: a kind's position here sets its row on the page and its block of eight
// indexes, so Highlight 3 is annotation 1 * 8 + 3 = 11.
const QStringList changeableKinds{QStringLiteral("Text"), QStringLiteral("Highlight"), QStringLiteral("Ink")};
// These bits only number the fixture's combinations 0 to 7. They aren't the values a PDF stores in
// /F, where ReadOnly is 64, Locked 128 and LockedContents 512.
constexpr int readOnlyBit = 1;
constexpr int lockedBit = 2;
constexpr int lockedContentsBit = 4;

// What annotation_oracle.py's "flags" fixture holds, written out independently of the manager.
QList<PdfAnnotationInfo> flagsFixtureList()
{
    const pdf::PdfRect crop{20, 30, 600, 780};
    QList<PdfAnnotationInfo> list;
    for (qsizetype kind = 0; kind < changeableKinds.size(); ++kind) {
        for (int combination = 0; combination < 8; ++combination) {
            // Columns are 60 apart and rows 100 apart, so no two rectangles coincide. Highlight 3
            // has x = 220 and y = 200, which gives the rectangle 220 200 240 210.
            const double x = 40 + 60 * combination;
            const double y = 100 + 100 * static_cast<double>(kind);
            list.append({.pageIndex = 0,
                         .annotationIndex = list.size(),
                         .subtype = changeableKinds[kind],
                         .contents = changeableKinds[kind] + QLatin1Char(' ') + QString::number(combination),
                         .rect = {x, y, x + 20, y + 10},
                         .cropBox = crop,
                         .readOnly = (combination & readOnlyBit) != 0,
                         .locked = (combination & lockedBit) != 0,
                         .lockedContents = (combination & lockedContentsBit) != 0});
        }
    }
    // Continues the numbering after the 24 flagged annotations: list.size() is still the count
    // before the append, so these four become 24 to 27, with all three flags left at false.
    const auto plain = [&](const char* subtype, pdf::PdfRect rect) {
        list.append({.pageIndex = 0, .annotationIndex = list.size(), .subtype = QLatin1String(subtype), .contents = std::nullopt, .rect = rect, .cropBox = crop});
    };
    plain("Link", {40, 500, 140, 520});
    plain("Widget", {40, 550, 140, 570});
    plain("Text", {300, 600, 320, 620}); // its /Contents is a number, so it has none
    plain("Popup", {320, 560, 460, 620});
    // Indexes restart on each page, so this one is annotation 0 of page 1 although it is entry 28
    // of the list.
    list.append({.pageIndex = 1, .annotationIndex = 0, .subtype = QStringLiteral("Text"), .contents = QStringLiteral("second"),
                 .rect = {100, 700, 120, 710}, .cropBox = {0, 0, 612, 792}});
    return list;
}

class PdfAnnotationManagerTest : public testing::AnnotationFixtureTest {
protected:
    // Builds the flags PDF anew for each test, so no test sees another's files. The tests compare
    // source_ with original_ at the end to show that the source bytes didn't change.
    void SetUp() override { makeSource(QStringLiteral("flags")); }

    const PdfAnnotationManager manager_{};
};

TEST_F(PdfAnnotationManagerTest, ListsEveryAnnotationWithItsFlagsAndTheActionsTheyAllow)
{
    const QList<PdfAnnotationInfo> listed = run(manager_.list(source_));
    EXPECT_EQ(listed, flagsFixtureList());

    // Written as the rules read, per combination of ReadOnly, Locked and LockedContents.
    const struct {
        int combination;
        bool noteEditable;
        bool removable;
    } rules[] = {{0, true, true}, {readOnlyBit, false, false}, {lockedBit, true, false}, {readOnlyBit | lockedBit, false, false},
                 {lockedContentsBit, false, true}, {readOnlyBit | lockedContentsBit, false, false},
                 {lockedBit | lockedContentsBit, false, false}, {7, false, false}};
    for (qsizetype kind = 0; kind < changeableKinds.size(); ++kind) {
        for (const auto& rule : rules) {
            // Undoes the numbering of the fixture: Ink with Locked set is 2 * 8 + 2 = 18.
            const PdfAnnotationInfo& info = listed.at(kind * 8 + rule.combination);
            SCOPED_TRACE(info.contents->toStdString());
            EXPECT_TRUE(info.isSupported());
            // The flags alone aren't enough for re-wording: a Highlight or Ink without any flag
            // can be removed, but its contents can't be edited.
            EXPECT_EQ(info.canEditNote(), rule.noteEditable && info.subtype == QLatin1String("Text"));
            EXPECT_EQ(info.canRemove(), rule.removable);
        }
    }
    // Entries 24 to 27 carry no flags, so support alone decides here, and of Link, Widget, Text
    // and Popup only the Text note has it. They have no contents either, so the trace label used
    // above can't be repeated for them.
    for (int i = 24; i < 28; ++i) {
        const PdfAnnotationInfo& info = listed.at(i);
        EXPECT_EQ(info.isSupported(), info.subtype == QLatin1String("Text")) << info.subtype.toStdString();
        EXPECT_EQ(info.canRemove(), info.isSupported());
    }
}

TEST_F(PdfAnnotationManagerTest, EachChangeIsMadeExactlyWhenTheListOffersIt)
{
    const QList<PdfAnnotationInfo> listed = run(manager_.list(source_));
    const QString newText = QStringLiteral("Revisado ✓ ñ");
    // Every move goes to the same place: top-left corner at (10, 700) from the crop box's corner.
    const double newLeft = 30;
    // The manager takes offsets from the crop box's lower-left corner (20, 30), so the page
    // position (30, 730) is passed as 30 - 20 = 10 and 730 - 30 = 700.
    const double newTop = 730;
    enum Action { move, reword, remove };
    struct Done {
        const PdfAnnotationInfo* info;
        Action action;
        QString path;
    };
    // Done keeps pointers into listed, which is const and outlives this list, so they stay valid
    // for the checks after the loop.
    QList<Done> done;
    for (const PdfAnnotationInfo& info : listed) {
        // The calls below pass page 0, so the index of the note on page 1 would hit a different
        // annotation.
        if (info.pageIndex != 0) {
            continue;
        }
        for (const Action action : {move, reword, remove}) {
            const QString path = out(QStringLiteral("%1-%2.pdf").arg(info.annotationIndex).arg(action));
            SCOPED_TRACE(path.toStdString());
            // Each use of call() starts a new operation, and exactly one branch below uses it, so
            // an output path is tried once. The lambda only passes the manager's task on, and
            // run() or failureOfTask() finishes it while path is still alive.
            const auto call = [&]() -> QCoro::Task<QString> {
                switch (action) {
                case move:
                    return manager_.move(source_, path, 0, info.annotationIndex, newLeft - 20, newTop - 30);
                case reword:
                    return manager_.updateNote(source_, path, 0, info.annotationIndex, newText);
                case remove:
                    break;
                }
                return manager_.remove(source_, path, 0, info.annotationIndex);
            };
            // Moving and removing share one permission. Re-wording has its own, so a Locked note
            // can still be re-worded and one with LockedContents can still be moved.
            const bool offered = action == reword ? info.canEditNote() : info.canRemove();
            const QString actionName = action == move ? QStringLiteral("move") : action == reword ? QStringLiteral("edit contents") : QStringLiteral("remove");
            if (offered) {
                EXPECT_EQ(run(call()), path);
                // An incremental update appends to the file, so the copy must begin with the
                // source's exact bytes.
                EXPECT_TRUE(readFile(path).startsWith(original_)) << "not an incremental update of the source";
                done.append({&info, action, path});
            } else if (action == reword && info.subtype != QLatin1String("Text")) {
                // The branches follow the order of the refusals: the kind is checked for
                // re-wording first, then support, then the locks. Re-wording a Link or a locked
                // Highlight therefore gives this message and not one about support or locking.
                EXPECT_EQ(testing::failureOfTask<UnsupportedError>(call()).message(), QStringLiteral("Only Text notes can change their contents"));
            } else if (!info.isSupported()) {
                EXPECT_EQ(testing::failureOfTask<UnsupportedError>(call()).message(),
                          QStringLiteral("Cannot %1 %2 annotations").arg(actionName, info.subtype));
            } else {
                EXPECT_EQ(testing::failureOfTask<StateError>(call()).message(), QStringLiteral("This annotation is locked for ") + actionName);
            }
            // Runs for refused calls as well: a refusal must not leave a file at the output path.
            EXPECT_EQ(QFileInfo::exists(path), offered);
        }
    }
    // Moved and removed: 2 of each changeable kind's 8 and the note with a number as contents;
    // re-worded: 2 of the 8 Text notes and that note.
    ASSERT_EQ(done.size(), (2 * 3 + 1) + (2 + 1) + (2 * 3 + 1));
    EXPECT_TRUE(testing::partialFilesIn(dir_.path()).isEmpty());
    EXPECT_EQ(readFile(source_), original_);

    QStringList paths;
    for (const Done& change : done) {
        paths.append(change.path);
    }
    // All copies are read back in one call, and result k belongs to done[k]. The size check below
    // keeps that pairing from running past the end.
    const QList<QJsonArray> reread = testing::pikepdfAnnotations(paths);
    ASSERT_EQ(reread.size(), done.size());
    // Page 0 of the untouched source, read by the same outside reader, is what each copy is
    // compared with.
    const QJsonArray before = testing::pikepdfAnnotations({source_}).front().at(0).toArray();
    for (qsizetype k = 0; k < done.size(); ++k) {
        const Done& change = done[k];
        const qsizetype index = change.info->annotationIndex;
        SCOPED_TRACE(change.path.toStdString());
        const QJsonArray page = reread[k].at(0).toArray();
        const QJsonObject was = before.at(index).toObject();
        if (change.action == remove) {
            // A note's pop-up goes with it.
            const bool withPopup = was.contains(QStringLiteral("Popup"));
            // The page starts with 28 annotations, so 27 are left, or 26 when a pop-up went too.
            ASSERT_EQ(page.size(), before.size() - (withPopup ? 2 : 1));
            for (const QJsonValue& left : page) {
                // Later annotations move down after a removal, so the index no longer identifies
                // one. The rectangles on this page all differ, which makes Rect a usable key.
                EXPECT_NE(left.toObject().value(QStringLiteral("Rect")), was.value(QStringLiteral("Rect")));
            }
            continue;
        }
        ASSERT_EQ(page.size(), before.size());
        const QJsonObject now = page.at(index).toObject();
        if (change.action == reword) {
            EXPECT_EQ(now.value(QStringLiteral("Contents")).toString(), newText);
            // Re-wording must leave the note where it was.
            EXPECT_EQ(now.value(QStringLiteral("Rect")), was.value(QStringLiteral("Rect")));
            continue;
        }
        const pdf::PdfRect& rect = change.info->rect;
        // The shift is taken from the top-left corner. Annotation 0 at 40 100 60 110 gets dx = 30
        // - 40 = -10 and dy = 730 - 110 = 620, and ends at 30 720 50 730 with its size unchanged.
        const double dx = newLeft - rect.left;
        const double dy = newTop - rect.top;
        EXPECT_EQ(testing::jsonNumbers(now.value(QStringLiteral("Rect"))), QList<double>({newLeft, newTop - rect.height(), newLeft + rect.width(), newTop}));
        // Coordinates come as a flat x, y, x, y list, so even positions take dx and odd ones dy.
        const auto shiftedPairs = [&](const QJsonValue& points) {
            QList<double> values = testing::jsonNumbers(points);
            for (qsizetype i = 0; i < values.size(); ++i) {
                values[i] += i % 2 == 0 ? dx : dy;
            }
            return values;
        };
        // A highlight's quads and an ink stroke's points are page coordinates of their own. If
        // only Rect moved, the drawn shape and its rectangle would come apart.
        if (was.contains(QStringLiteral("QuadPoints"))) {
            EXPECT_EQ(testing::jsonNumbers(now.value(QStringLiteral("QuadPoints"))), shiftedPairs(was.value(QStringLiteral("QuadPoints"))));
        }
        if (was.contains(QStringLiteral("InkList"))) {
            EXPECT_EQ(testing::jsonNumbers(now.value(QStringLiteral("InkList")).toArray().at(0)),
                      shiftedPairs(was.value(QStringLiteral("InkList")).toArray().at(0)));
        }
    }
    EXPECT_TRUE(testing::qpdfChecks(done.front().path));
}

TEST_F(PdfAnnotationManagerTest, AMovedAnnotationMustStayInsideTheCropBox)
{
    // The first note is 20 x 10; the crop box 20 30 600 780 is 580 x 750.
    const struct {
        // x and y place the top-left corner relative to the crop box's lower-left one. The width
        // limits x to 580 - 20 = 560, and the height limits y to between 10 and 750. Each limit is
        // tried exactly and 0.1 beyond it.
        double x;
        double y;
        bool fits;
    } cases[] = {{560, 100, true}, {560.1, 100, false}, {0, 100, true}, {-0.1, 100, false},
                 {100, 750, true}, {100, 750.1, false}, {100, 10, true}, {100, 9.9, false}};
    int n = 0;
    for (const auto& row : cases) {
        const QString path = out(QStringLiteral("moved%1.pdf").arg(++n));
        SCOPED_TRACE(path.toStdString());
        if (row.fits) {
            (void)run(manager_.move(source_, path, 0, 0, row.x, row.y));
            const PdfAnnotationInfo moved = run(manager_.list(path)).front();
            // The result is in page coordinates, with y as the top edge: x = 560 and y = 100 give
            // 580 120 600 130, which just touches the right side of the crop box.
            EXPECT_EQ(moved.rect, (pdf::PdfRect{20 + row.x, 30 + row.y - 10, 20 + row.x + 20, 30 + row.y}));
        } else {
            const pdf::RangeError error = testing::failureOfTask<pdf::RangeError>(manager_.move(source_, path, 0, 0, row.x, row.y));
            EXPECT_EQ(error.message(), "Annotation must stay inside the page crop box");
            EXPECT_FALSE(QFileInfo::exists(path));
        }
    }
    // NaN compares false with any bound, so limits alone could let it through; finiteness needs
    // its own check. As x is a valid 10, the error has to name y.
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        const ArgumentError error = testing::failureOfTask<ArgumentError>(manager_.move(source_, out(QStringLiteral("never.pdf")), 0, 0, 10, bad));
        EXPECT_EQ(error.message(), QStringLiteral("x and y must be finite PDF coordinates"));
        EXPECT_EQ(error.name(), QStringLiteral("y"));
    }
}

TEST_F(PdfAnnotationManagerTest, TheFrameRefusesBeforeAnythingIsWritten)
{
    const QString output = out(QStringLiteral("out.pdf"));
    // Takes the task by value because running it uses it up; each call below hands over a new one.
    const auto argumentFailure = [](QCoro::Task<QString> task, const char* name, const char* message) {
        const ArgumentError error = testing::failureOfTask<ArgumentError>(std::move(task));
        EXPECT_EQ(error.name(), QLatin1String(name));
        EXPECT_EQ(error.message(), QLatin1String(message));
    };
    // Blank text counts as empty. In each of these three calls the other arguments are usable, so
    // the name in the error shows which one was refused.
    argumentFailure(manager_.remove(source_, QStringLiteral("  "), 0, 0), "outputPath", "must not be empty");
    argumentFailure(manager_.remove(QStringLiteral(" \t"), output, 0, 0), "sourcePath", "must not be empty");
    argumentFailure(manager_.updateNote(source_, output, 0, 0, QStringLiteral(" \n ")), "text", "must not be empty");

    const QString missing = out(QStringLiteral("missing.pdf"));
    const FileSystemException notFound = testing::failureOfTask<FileSystemException>(manager_.remove(missing, output, 0, 0));
    EXPECT_EQ(notFound.message(), QStringLiteral("PDF source not found"));
    // The error carries the missing source's path, not the output's.
    EXPECT_EQ(notFound.path(), missing);

    const QString empty = out(QStringLiteral("empty.pdf"));
    testing::makeAnnotationFixture({QStringLiteral("empty"), empty});
    // Listing must fail on a PDF without pages instead of answering with an empty list, and a
    // change fails with the same message.
    EXPECT_EQ(testing::failureOfTask<FormatException>(manager_.list(empty)).message(), QStringLiteral("PDF has no pages"));
    EXPECT_EQ(testing::failureOfTask<FormatException>(manager_.remove(empty, output, 0, 0)).message(), QStringLiteral("PDF has no pages"));

    const struct {
        qint64 page;
        qint64 annotation;
        const char* name;
        // The flags PDF has two pages with 28 and 1 annotations, so 2, 28 and 1 are each the first
        // index past the end. Page 1 with annotation 1 shows that the limit belongs to the chosen
        // page, since page 0 does have an annotation 1.
        qint64 value;
    } ranges[] = {{2, 0, "pageIndex", 2}, {-1, 0, "pageIndex", -1}, {0, 28, "annotationIndex", 28}, {1, 1, "annotationIndex", 1}};
    for (const auto& row : ranges) {
        const pdf::RangeError error = testing::failureOfTask<pdf::RangeError>(manager_.remove(source_, output, row.page, row.annotation));
        EXPECT_EQ(error.name(), row.name);
        EXPECT_EQ(error.invalidValue(), row.value);
    }

    // Anything at the output, even a dangling link, is refused and left as it was.
    const QString file = out(QStringLiteral("file.pdf"));
    testing::writeFile(file, "theirs");
    const QString folder = out(QStringLiteral("folder.pdf"));
    QDir().mkpath(folder);
    const QString dangling = out(QStringLiteral("dangling.pdf"));
    // QFileInfo::exists follows links and answers false for a dangling one, so a check built on it
    // alone would take this path for free.
    ASSERT_EQ(::symlink(QFile::encodeName(out(QStringLiteral("target.pdf"))).constData(), QFile::encodeName(dangling).constData()), 0);
    for (const QString& taken : {file, folder, dangling}) {
        // Annotation 0 is a Text note without flags and can be re-worded, so the taken output path
        // is the only reason left to refuse.
        const FileSystemException error = testing::failureOfTask<FileSystemException>(manager_.updateNote(source_, taken, 0, 0, QStringLiteral("x")));
        EXPECT_EQ(error.message(), QStringLiteral("Output already exists; choose a new path"));
        EXPECT_EQ(error.path(), taken);
    }
    EXPECT_EQ(readFile(file), "theirs");
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
    // Writing through the dangling link would have created its target, so the target must still be
    // missing.
    EXPECT_FALSE(QFileInfo::exists(out(QStringLiteral("target.pdf"))));

    // The refused calls above share this output path, so one check at the end covers them all.
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_TRUE(testing::partialFilesIn(dir_.path()).isEmpty());
    EXPECT_EQ(readFile(source_), original_);
}

} // namespace
} // namespace app
