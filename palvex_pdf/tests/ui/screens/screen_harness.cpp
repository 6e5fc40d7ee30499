/*
 * Shows a page in a real window on an X screen, saves a picture of it and checks its widgets for
 * layout faults. The constructor builds the services that pages work with; `show()` then puts the
 * page in a navigator inside a window of fixed size and lets it settle. Capturing, looking up
 * widgets by position and the `expect` checks read that window, so `show()` has to come first.
 * Faults are gathered as lines of text by `layoutProblems()`, which also walks widgets embedded in
 * graphics views. On teardown popups, overlays and pages go before the services.
 */
#include "screen_harness.h"

#include "platform/platform_test_support.h"

#include "palvex_pdf/data/byte_chunk_stream.h"
#include "palvex_pdf/data/document_repository.h"
#include "palvex_pdf/data/pdf_validator.h"
#include "palvex_pdf/l10n/language_controller.h"
#include "palvex_pdf/l10n/language_scope.h"
#include "palvex_pdf/platform/document_open_queue.h"
#include "palvex_pdf/ui/kit/dialog_overlay.h"
#include "palvex_pdf/ui/kit/elided_label.h"
#include "palvex_pdf/ui/kit/snack_bar_queue.h"
#include "palvex_pdf/ui/shell/app_context.h"
#include "palvex_pdf/ui/shell/navigator.h"

#include <channels/binary_messenger.h>
#include <channels/method_channel.h>
#include <pdf_document/pdf_blank_document.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

namespace app::testing {

namespace {

QString screensDirectory()
{
    // An unset variable and an empty one both lead to the build folder.
    const QString chosen = qEnvironmentVariable("VELMORA_SCREENS_DIR");
    return chosen.isEmpty() ? sourceDir() + QStringLiteral("/build/screens") : chosen;
}

QRect globalRect(const QWidget* widget)
{
    // Through both corners: a widget inside a scaled graphics view is drawn smaller than its size.
    const QPoint topLeft = widget->mapToGlobal(QPoint(0, 0));
    const QPoint bottomRight = widget->mapToGlobal(QPoint(widget->width(), widget->height()));
    // A `QRect` made from two points includes both, so the far corner moves in by one. A widget
    // 200 wide at x 10 maps to 10 and 210, and the rectangle ends at 209 with its width still 200.
    return QRect(topLeft, bottomRight - QPoint(1, 1));
}

// The widgets a top-level widget shows, those embedded in its graphics views included.
QList<const QWidget*> shownWidgets(const QWidget* top)
{
    QList<const QWidget*> shown{top};
    for (const QWidget* child : top->findChildren<QWidget*>()) {
        // Visibility is asked relative to `top`, so a child counts as shown even when `top` itself
        // is not on screen.
        if (child->isVisibleTo(top)) {
            shown.append(child);
        }
        // An embedded widget hangs on a proxy in the scene and has no parent widget, so
        // `findChildren` does not reach it. It has to be fetched through the scene, and the
        // recursion covers views nested inside it.
        if (const auto* view = qobject_cast<const QGraphicsView*>(child); view != nullptr && view->scene() != nullptr &&
                                                                            child->isVisibleTo(top)) {
            for (QGraphicsItem* item : view->scene()->items()) {
                if (auto* proxy = dynamic_cast<QGraphicsProxyWidget*>(item); proxy && proxy->widget() && proxy->isVisible()) {
                    shown.append(shownWidgets(proxy->widget()));
                }
            }
        }
    }
    return shown;
}

// Scrolled content may rightly lie beyond the visible part, so position checks do not apply to it.
// A viewport is a direct child of its scroll area, and therefore each ancestor is compared with
// its own parent's viewport. A graphics view is a scroll area as well but is left out, so that
// widgets placed in it are still checked.
bool isScrolledContent(const QWidget* widget)
{
    for (const QWidget* above = widget->parentWidget(); above != nullptr; above = above->parentWidget()) {
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(above->parentWidget());
            area != nullptr && area->viewport() == above && !qobject_cast<const QGraphicsView*>(area)) {
            return true;
        }
    }
    return false;
}

// The first ancestor that does not hold the whole widget, or null.
const QWidget* clippingAncestor(const QWidget* widget)
{
    for (const QWidget* above = widget->parentWidget(); above != nullptr; above = above->parentWidget()) {
        // The widget's rectangle in the ancestor's coordinates. In a parent 400 wide, a child at x
        // 380 with width 80 reaches 460 and that parent is returned.
        const QRect inAncestor(widget->mapTo(above, QPoint(0, 0)), widget->size());
        if (!above->rect().contains(inAncestor)) {
            return above;
        }
        // A window is not clipped by its parent, so the search ends there.
        if (above->isWindow()) {
            break;
        }
    }
    return nullptr;
}

// Gives unnamed widgets a name one can recognise in a report: the class followed by the first 40
// characters of the text in quotes. Widgets other than labels and buttons get empty quotes.
QString nameOf(const QWidget* widget)
{
    if (!widget->objectName().isEmpty()) {
        return widget->objectName();
    }
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        text = label->text();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        text = button->text();
    }
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(widget->metaObject()->className()), text.left(40));
}

// Whether a text of the widget is cut, and whether a named label or button shows nothing.
void checkContent(const QWidget* widget, bool named, QStringList& problems)
{
    const QString name = nameOf(widget);
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        // A label showing a picture or an animation has no text by design and must not be reported
        // as empty.
        const bool hasImage = !label->pixmap().isNull() || label->movie() != nullptr;
        if (label->text().isEmpty()) {
            if (named && !hasImage) {
                problems << name + QStringLiteral(" is empty");
            }
            return;
        }
        // Wrapped text adapts to the width, so only the height it needs at that width can be too
        // much. Unwrapped text is compared in both directions with the smallest size the label
        // asks for.
        const bool cut = label->wordWrap() ? label->heightForWidth(label->width()) > label->height()
                                           : label->minimumSizeHint().width() > label->width() ||
                                                 label->minimumSizeHint().height() > label->height();
        if (cut) {
            problems << QStringLiteral("%1: text cut (%2x%3 for a text of %4x%5)")
                            .arg(name)
                            .arg(label->width())
                            .arg(label->height())
                            .arg(label->sizeHint().width())
                            .arg(label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height());
        }
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        if (button->text().isEmpty()) {
            // Some buttons draw their content through child widgets (the logo button).
            if (named && button->icon().isNull() && button->findChildren<QWidget*>().isEmpty()) {
                problems << name + QStringLiteral(" is empty");
            }
            return;
        }
        // Only the width is compared, because a button's text runs out of room sideways first.
        if (button->sizeHint().width() > button->width()) {
            problems << QStringLiteral("%1: text cut (%2 wide for %3)").arg(name).arg(button->width()).arg(button->sizeHint().width());
        }
    } else if (const auto* elided = qobject_cast<const ElidedLabel*>(widget); elided != nullptr && named && elided->text().isEmpty()) {
        // This label shortens its text by itself, so a cut is no fault here and only missing text
        // is reported.
        problems << name + QStringLiteral(" is empty");
    }
}

} // namespace

// Members are destroyed in reverse order, so each one may use those above it: the window goes
// first, then the context, the language and the repository, and the messenger after its channel.
struct ScreenTest::Parts {
    // Previews and their sweep stay inside the case's own folder.
    PrivateRuntime runtime;
    std::unique_ptr<channels::InProcessMessenger> messenger = std::make_unique<channels::InProcessMessenger>();
    // The host's end of the document-open channel: nothing waits to be opened.
    channels::MethodChannel documentOpen{messenger->host(), QString::fromUtf16(DocumentOpenQueue::channelName)};
    std::unique_ptr<DocumentRepository> repository;
    std::unique_ptr<LanguageController> language;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<QWidget> window;
    // Owned by the window through its layout, so it is valid only as long as `window` holds the
    // same widget.
    Navigator* navigator = nullptr;
};

ScreenTest::ScreenTest() : parts_(std::make_unique<Parts>())
{
    parts_->documentOpen.setMethodCallHandler([](const channels::MethodCall&, const channels::MethodResultPtr& result) {
        // An empty list is a successful answer, so whoever asks at start gets a reply and goes on
        // without a document.
        result->success(channels::EncodableList{});
    });
    parts_->repository = std::make_unique<DocumentRepository>(folder_.file(QStringLiteral("library")), validatePdfFile);
    run(parts_->repository->load());
    // A fixed locale in place of the machine's, since the language decides the texts and with them
    // the widths being checked.
    parts_->language = std::make_unique<LanguageController>(folder_.file(QStringLiteral("settings")), QLocale(QStringLiteral("es")));
    parts_->context = std::make_unique<AppContext>(AppContext::Members{
        .repository = *parts_->repository,
        .language = *parts_->language,
        .messenger = parts_->messenger->application(),
        .timers = timers_,
    });
}

ScreenTest::~ScreenTest()
{
    // Popups are top-level widgets of their own, so destroying the window need not close them.
    for (QWidget* popup : openPopups()) {
        popup->close();
    }
    // There is no window when the case was skipped or never called `show()`.
    if (parts_->window) {
        for (DialogOverlay* overlay : DialogOverlay::openOver(parts_->window.get())) {
            overlay->finish();
        }
        QCoreApplication::processEvents();
    }
    // The pages go before the objects they were handed.
    parts_->window.reset();
    // Deletions put off during teardown are carried out here, while the repository, language and
    // messenger still exist. `parts_` itself is released only after this body.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void ScreenTest::SetUp()
{
    // The captures are read from the screen itself, which needs a real X server. Skipping in
    // `SetUp` keeps the test body from running, though the constructor and destructor still do.
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        GTEST_SKIP() << "needs an X screen: run through scripts/with-virtual-screen";
    }
}

DocumentRepository& ScreenTest::repository() const
{
    return *parts_->repository;
}

const AppContext& ScreenTest::context() const
{
    return *parts_->context;
}

LanguageController& ScreenTest::language() const
{
    return *parts_->language;
}

channels::InProcessMessenger& ScreenTest::messenger() const
{
    return *parts_->messenger;
}

QString ScreenTest::writePdf(const QString& name, int pages)
{
    const pdf::Bytes bytes = pdf::PdfBlankDocument::create(pdf::PdfPageSize::a4, pages);
    const QString path = folder_.file(name);
    writeFile(path, QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    return path;
}

LibraryDocument ScreenTest::addDocument(const QString& name, int pages)
{
    // The source file gets a prefix, so it cannot be mistaken for the library's copy, which
    // carries the plain `name`.
    const QString path = writePdf(QStringLiteral("import-") + name, pages);
    return run(parts_->repository->importStream(readFileChunks(path), name));
}

// Takes over `page`, which goes when the window is destroyed. A second call replaces the window
// and destroys the earlier page with it, so pointers into that page are then invalid.
void ScreenTest::show(QWidget* page, QSize size)
{
    parts_->window = std::make_unique<QWidget>();
    QWidget& window = *parts_->window;
    window.setObjectName(QStringLiteral("screen-window"));
    LanguageScope::install(&window, parts_->language.get());
    new SnackBarQueue(&window, timers_);
    parts_->navigator = new Navigator(page);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(parts_->navigator);
    // A fixed size keeps the layout from enlarging the window to suit its content. Without it, a
    // page too big for the size under test would stretch the window and hide the fault.
    window.setFixedSize(size);
    window.move(0, 0);
    window.show();
    // On failure this leaves only `show()`, and the case goes on with a window that may not be
    // ready.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    settle();
}

QWidget& ScreenTest::window() const
{
    return *parts_->window;
}

Navigator& ScreenTest::navigator() const
{
    return *parts_->navigator;
}

void ScreenTest::settle()
{
    // Layout requests post further events, and the X server draws what the last round flushed.
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    QTest::qWait(50);
    QCoreApplication::processEvents();
}

QImage ScreenTest::capture(const QString& caseName)
{
    settle();
    const QRect area = window().frameGeometry();
    QScreen* screen = window().screen();
    // Window 0 stands for the whole screen, so popups and tooltips lying over the area are in the
    // picture too.
    const QImage picture = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    EXPECT_FALSE(picture.isNull()) << "the screen could not be grabbed";
    // The area is logical and the picture physical: a 400 by 300 window at scale 2 must give 800
    // by 600 pixels.
    EXPECT_EQ(picture.size(), area.size() * scale()) << "the picture holds the window at the case's scale";
    QDir().mkpath(screensDirectory());
    const QString suffix = scale() > 1.0 ? QStringLiteral("@%1x").arg(scale()) : QString();
    const QString file = QStringLiteral("%1/%2%3.png").arg(screensDirectory(), caseName, suffix);
    EXPECT_TRUE(picture.save(file)) << file.toStdString();
    return picture;
}

QList<QWidget*> ScreenTest::openPopups()
{
    QList<QWidget*> popups;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = top->windowType();
        // Tooltips count as popups here, so they are searched, checked and closed like menus.
        if (top->isVisible() && (type == Qt::Popup || type == Qt::ToolTip)) {
            popups.append(top);
        }
    }
    return popups;
}

QWidget* ScreenTest::findWidget(const QString& name) const
{
    // The window comes first, so a name found both there and in a popup gives the window's widget.
    QList<const QWidget*> tops{parts_->window.get()};
    for (const QWidget* popup : openPopups()) {
        tops.append(popup);
    }
    for (const QWidget* top : tops) {
        if (top == nullptr) {
            continue;
        }
        for (const QWidget* widget : shownWidgets(top)) {
            // `shownWidgets()` judges visibility within its top widget only, so this asks again
            // whether the widget is really on screen.
            if (widget->objectName() == name && widget->isVisible()) {
                return const_cast<QWidget*>(widget);
            }
        }
    }
    return nullptr;
}

QRect ScreenTest::rectOf(const QString& name) const
{
    const QWidget* widget = findWidget(name);
    if (widget == nullptr) {
        return {};
    }
    // Relative to the window's content corner, so results compare directly with sizes inside the
    // window. A widget in a popup can have negative coordinates, and one not found gives an empty
    // rectangle.
    return globalRect(widget).translated(-window().mapToGlobal(QPoint(0, 0)));
}

QStringList ScreenTest::layoutProblems(const QWidget* top, const QRect& area)
{
    QStringList problems;
    for (const QWidget* widget : shownWidgets(top)) {
        // Names starting with `qt_` mark Qt's own inner widgets. They count as unnamed, so they
        // are checked only if they show text.
        const bool named = !widget->objectName().isEmpty() && !widget->objectName().startsWith(QStringLiteral("qt_"));
        const bool texted = (qobject_cast<const QLabel*>(widget) != nullptr && !qobject_cast<const QLabel*>(widget)->text().isEmpty()) ||
                            (qobject_cast<const QAbstractButton*>(widget) != nullptr &&
                             !qobject_cast<const QAbstractButton*>(widget)->text().isEmpty());
        if (!named && !texted) {
            continue;
        }
        const QString name = nameOf(widget);
        if (widget->width() <= 0 || widget->height() <= 0) {
            // A widget without size is reported only when it has a name. Either way the remaining
            // checks are skipped, since they have nothing to measure.
            if (named) {
                problems << name + QStringLiteral(" has no size");
            }
            continue;
        }
        if (isScrolledContent(widget)) {
            continue;
        }
        // At most one position fault per widget: clipping is looked for only when the widget lies
        // inside the area. The content check follows in both cases, so a misplaced widget can also
        // be reported for cut text.
        if (!area.contains(globalRect(widget))) {
            problems << QStringLiteral("%1 reaches outside the window").arg(name);
        } else if (const QWidget* clip = clippingAncestor(widget)) {
            problems << QStringLiteral("%1 is cut off by %2").arg(name, nameOf(clip));
        }
        checkContent(widget, named, problems);
    }
    return problems;
}

void ScreenTest::expectCentred(const QString& name) const
{
    const QRect shown = rectOf(name);
    ASSERT_FALSE(shown.isEmpty()) << name.toStdString() << " is not shown";
    // `right()` is the last pixel inside, hence the extra 1: a widget from 100 to 299 in a window
    // 400 wide leaves 100 on both sides. A difference of one pixel is allowed, since an odd
    // remainder cannot be halved.
    EXPECT_LE(std::abs(shown.left() - (window().width() - shown.right() - 1)), 1) << name.toStdString();
    EXPECT_LE(std::abs(shown.top() - (window().height() - shown.bottom() - 1)), 1) << name.toStdString();
}

void ScreenTest::expectSound() const
{
    const QRect area(window().mapToGlobal(QPoint(0, 0)), window().size());
    QStringList problems = layoutProblems(&window(), area);
    for (const QWidget* popup : openPopups()) {
        // Popups are held to the window's area as well, so a menu that opens beyond its edge is a
        // fault.
        problems << layoutProblems(popup, area);
    }
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
}

qreal ScreenTest::scale()
{
    return QGuiApplication::primaryScreen()->devicePixelRatio();
}

} // namespace app::testing
