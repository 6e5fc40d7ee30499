#pragma once

// The screen harness. Every case of this program builds one named state of a screen on a real
// library in a temporary folder with real PDFs, shows it in a real top-level window of a stated
// size on a virtual X screen, grabs that area of the screen through the root window (menus and
// tooltips are windows of their own under X and appear only this way), writes it to
// build/screens/<case>.png (<case>@2x.png at scale 2) for people to look at, and asserts on the
// same window the layout facts of its screen. Pictures are never compared pixel by pixel.
//
// ./test runs each case on its own 2560 x 1600 Xvfb screen (scripts/with-virtual-screen), once at
// scale 1 and once with QT_SCALE_FACTOR=2 (CTest names "<Suite>.<case>@2x"); windows are at most
// 1280 x 800 so they fit the screen at both scales. Run one case by hand with
//   scripts/with-virtual-screen build/test/palvex_pdf/app_ui_screens_tests --gtest_filter='*Name*'
// (add QT_SCALE_FACTOR=2 in front for the 2x picture).
//
// Adding a case: a TEST_F(ScreenTest, ...) in a *_screen_test.cpp of this folder, in three steps:
//   1. build the state: documents (addDocument), PDF files outside the library (writePdf), host
//      answers (messenger()), then the page with show(page, size) and whatever is opened over it
//      (dialogs still open at the end are dismissed);
//   2. capture("area-state") once everything is on screen, popups and tooltips included;
//   3. assert: expectSound() (every named widget and every text inside the window and whole,
//      no named widget empty) and the facts the screen's description states, with rectOf(),
//      find<T>() and the sizes it names.

#include "palvex_pdf/data/library_document.h"
#include "support/manual_timer_source.h"
#include "support/test_support.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace channels {
class InProcessMessenger;
}

namespace app {

class AppContext;
class DocumentRepository;
class LanguageController;
class Navigator;

namespace testing {

class ScreenTest : public ::testing::Test {
protected:
    ScreenTest();
    ~ScreenTest() override;

    // Skips the case when there is no X screen (the program was started without the wrapper).
    void SetUp() override;

    // The library (empty at the start) and the objects every page is handed. Timers move only
    // when the case advances them, so snack bars stay up for the picture.
    [[nodiscard]] DocumentRepository& repository() const;
    [[nodiscard]] const AppContext& context() const;
    [[nodiscard]] LanguageController& language() const;
    [[nodiscard]] channels::InProcessMessenger& messenger() const;
    [[nodiscard]] ManualTimerSource& timers() { return timers_; }

    // A real PDF of `pages` empty A4 portrait pages written as `name` in the case's folder
    // (outside the library); returns its path.
    QString writePdf(const QString& name, int pages = 1);
    // The same PDF imported into the library under `name`.
    LibraryDocument addDocument(const QString& name, int pages = 1);

    // Shows `page` (the window takes it) as the first page of a navigator in a top-level window of
    // exactly `size` logical pixels at the screen's top-left corner, with the language scope and
    // the snack bars of the application, and waits until the window is on screen and focused.
    void show(QWidget* page, QSize size);
    [[nodiscard]] QWidget& window() const;
    [[nodiscard]] Navigator& navigator() const;

    // Lets pending layouts, paints and popups reach the screen.
    static void settle();
    // Grabs the window's area of the screen, writes the picture and returns it.
    QImage capture(const QString& caseName);

    // The visible widget named `name` in the window or in one of its open popups; null when none.
    template <typename T = QWidget> [[nodiscard]] T* find(const QString& name) const
    {
        return qobject_cast<T*>(findWidget(name));
    }
    // Its rectangle in the window's logical coordinates; an empty one when it is not shown.
    [[nodiscard]] QRect rectOf(const QString& name) const;
    // The named widget stands in the middle of the window (to a pixel), as dialogs do.
    void expectCentred(const QString& name) const;
    // Every layout problem of the window and its open popups (see layoutProblems) fails the case.
    void expectSound() const;

    // Problems of the widgets shown in `top` against `area` (global logical coordinates): a named
    // widget, or a label or button with text, that reaches outside the area or is clipped by an
    // ancestor (scrolled content excepted); a text that does not fit its label or button; a named
    // label or button without text or image; a named widget of no size.
    static QStringList layoutProblems(const QWidget* top, const QRect& area);
    // The open popups and tooltips, which are windows of their own.
    static QList<QWidget*> openPopups();
    // The scale the case runs at (1 or 2).
    [[nodiscard]] static qreal scale();

private:
    [[nodiscard]] QWidget* findWidget(const QString& name) const;

    struct Parts;
    TempFolder folder_;
    ManualTimerSource timers_;
    std::unique_ptr<Parts> parts_;
};

} // namespace testing
} // namespace app
