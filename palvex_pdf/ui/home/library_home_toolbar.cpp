/*
 * Lays five controls handed in by the caller out in one row or, when the search field would get
 * too little room, in stacked lines. arrangementFor works out the rectangles and total height for
 * a width from the current label texts, without touching a widget. place applies that result at
 * the actual width, and heightForWidth reports its height to the parent layout. Resizing, showing
 * and language or font changes lead back to place, so the promised height and the real positions
 * come from one calculation.
 */
#include "palvex_pdf/ui/home/library_home_toolbar.h"

#include "palvex_pdf/l10n/app_strings.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QEvent>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace app {

LibraryHomeToolbar::LibraryHomeToolbar(Controls controls, QWidget* parent) : QWidget(parent), controls_(controls)
{
    setObjectName(QStringLiteral("home-library-toolbar"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    for (QWidget* control : {controls_.vaultShortcut, controls_.favoritesButton, controls_.navigationButton, controls_.searchField,
                             controls_.newFolderButton}) {
        // Reparenting hides a widget, so each control is shown again explicitly. The pointers are
        // dereferenced here and in place, so all five must be set.
        control->setParent(this);
        control->show();
    }
}

int LibraryHomeToolbar::labelWidth(const QString& key) const
{
    // Measured in the theme's label font, not the control's own, and rounded up so that a
    // fractional width is not cut short.
    const QFontMetricsF metrics(AppTheme::font(TextRole::labelLarge));
    return static_cast<int>(std::ceil(metrics.horizontalAdvance(app::tr(this, key))));
}

LibraryHomeToolbar::Arrangement LibraryHomeToolbar::arrangementFor(int width) const
{
    const int w = std::max(width, 0);
    const int vault = labelWidth(QStringLiteral("home.vault")) + 58;
    const int favorites = labelWidth(QStringLiteral("home.favoritesOnly")) + 54;
    const int navigation =
        labelWidth(controls_.atLibraryRoot ? QStringLiteral("folder.library") : QStringLiteral("home.backToLibrary")) + 30;
    const int newFolder = labelWidth(QStringLiteral("home.newFolder")) + 54;

    Arrangement a;
    if (w >= vault + favorites + navigation + newFolder + minSearchWidth + 4 * gap) {
        int x = 0;
        const auto next = [&x](int span) {
            const QRect box(x, 0, span, controlHeight);
            x += span + gap;
            return box;
        };
        a.vault = next(vault);
        a.favorites = next(favorites);
        a.navigation = next(navigation);
        // The search field takes what the four measured widths and four gaps leave, so the
        // new-folder button ends exactly at w.
        a.search = next(w - (vault + favorites + navigation + newFolder + 4 * gap));
        a.newFolder = next(newFolder);
        a.height = controlHeight;
        return a;
    }
    a.stacked = true;
    a.vault = QRect(0, 0, std::min(vault, w), controlHeight);
    if (vault + gap + favorites <= w) {
        a.favorites = QRect(vault + gap, 0, favorites, controlHeight);
    } else {
        a.favorites = QRect(0, controlHeight + lineGap, std::min(favorites, w), controlHeight);
    }
    // QRect::bottom is the last pixel row inside the box, hence the + 1. With the favourites on
    // the first line y is 46 and the total height 132; with them wrapped, 92 and 178.
    int y = a.favorites.bottom() + 1 + lineGap;
    // At a width of 330 a long navigation label is held to 148 pixels, so the search field starts
    // at 156 and gets 174.
    const int shownNavigation = std::min(navigation, static_cast<int>(0.45 * w));
    a.navigation = QRect(0, y, shownNavigation, controlHeight);
    a.search = QRect(shownNavigation + gap, y, std::max(w - shownNavigation - gap, 0), controlHeight);
    y += controlHeight + lineGap;
    const int shownNewFolder = std::min(newFolder, w);
    a.newFolder = QRect(w - shownNewFolder, y, shownNewFolder, controlHeight);
    a.height = y + controlHeight;
    return a;
}

QSize LibraryHomeToolbar::sizeHint() const
{
    const int w = width() > 0 ? width() : 1072;
    return {w, heightForWidth(w)};
}

QSize LibraryHomeToolbar::minimumSizeHint() const { return {0, controlHeight}; }

void LibraryHomeToolbar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

bool LibraryHomeToolbar::event(QEvent* event)
{
    // Texts change their widths: measure again.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::FontChange || event->type() == QEvent::Show) {
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

void LibraryHomeToolbar::place()
{
    const Arrangement a = arrangementFor(width());
    controls_.vaultShortcut->setGeometry(a.vault);
    controls_.favoritesButton->setGeometry(a.favorites);
    controls_.navigationButton->setGeometry(a.navigation);
    controls_.searchField->setGeometry(a.search);
    controls_.newFolderButton->setGeometry(a.newFolder);
    // Only a height that differs is reported, so the resize that follows does not trigger yet
    // another layout request.
    if (height() != a.height) {
        updateGeometry();
    }
}

QList<QWidget*> LibraryHomeToolbar::focusOrder() const
{
    QList<QWidget*> order;
    for (QWidget* control : {controls_.vaultShortcut, controls_.favoritesButton, controls_.navigationButton, controls_.searchField,
                             controls_.newFolderButton}) {
        if (control != nullptr) {
            order.append(control);
        }
    }
    return order;
}

} // namespace app
