/*
 * Builds a row of checkable tool buttons that look like one joined control and are held in an
 * exclusive button group. The group owns the selection: reading it asks the group, while a click
 * or setSelectedIndex() checks a button, and the group's toggle signal is passed on as
 * selectionChanged. A button's id in the group equals its index in buttons_, which lets both be
 * used interchangeably.
 */
#include "palvex_pdf/ui/kit/segmented_control.h"

#include "palvex_pdf/ui/shell/app_icons.h"
#include "palvex_pdf/ui/shell/app_theme.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

namespace app {

namespace {

// Outer corners rounded, inner edges shared.
QString segmentCss(bool first, bool last)
{
    const ColorScheme& c = AppTheme::current().colors();
    // A radius of 20 is half the button's least height, 38 plus two 1-pixel borders, so the outer
    // ends are semicircles. A lone segment is both first and last and is rounded on both sides.
    const int left = first ? 20 : 0;
    const int right = last ? 20 : 0;
    // Segments after the first drop their left border, as the right border of the neighbour
    // already draws the dividing line. The arguments fill the lowest free placeholders in turn, so
    // their order must follow the numbering.
    return QStringLiteral("QToolButton { border: 1px solid %1; %2 border-top-left-radius: %3px; "
                          "border-bottom-left-radius: %3px; border-top-right-radius: %4px; "
                          "border-bottom-right-radius: %4px; padding: 0 12px; min-height: 38px; color: %5; background: transparent; }\n"
                          "QToolButton:checked { background: %6; color: %7; }\n"
                          "QToolButton:disabled { color: %8; }")
        .arg(cssColor(c.outline), first ? QString() : QStringLiteral("border-left: none;"))
        .arg(left)
        .arg(right)
        .arg(cssColor(c.onSurface), cssColor(c.secondaryContainer), cssColor(c.onSecondaryContainer),
             cssColor(withOpacity(c.onSurface, 0.38)));
}

} // namespace

SegmentedControl::SegmentedControl(const std::vector<Segment>& segments, int selected, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    group_->setExclusive(true);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& segment = segments[i];
        auto* button = new QToolButton(this);
        button->setObjectName(segment.key);
        button->setText(segment.text);
        button->setCheckable(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        if (!segment.iconName.isEmpty()) {
            button->setIcon(AppIcons::icon(segment.iconName));
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        }
        button->setFont(AppTheme::font(TextRole::labelLarge));
        button->setStyleSheet(segmentCss(i == 0, i + 1 == segments.size()));
        // The id is the index; without it the group would assign ids of its own, and
        // selectedIndex() and the signal would report those.
        group_->addButton(button, static_cast<int>(i));
        layout->addWidget(button);
        buttons_.push_back(button);
    }
    // An index out of range, or an empty list, leaves nothing checked, and selectedIndex() then
    // returns -1.
    if (selected >= 0 && selected < count()) {
        buttons_[static_cast<std::size_t>(selected)]->setChecked(true);
    }
    // Connected after the initial check, so construction emits nothing. Moving from segment 0 to 1
    // toggles both buttons, and the test lets only the newly checked one through, giving a single
    // signal with 1.
    connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) {
            emit selectionChanged(id);
        }
    });
}

int SegmentedControl::selectedIndex() const
{
    return group_->checkedId();
}

void SegmentedControl::setSelectedIndex(int index)
{
    // An index out of range is ignored, and choosing the current segment again changes no state
    // and emits nothing.
    if (QToolButton* target = button(index)) {
        target->setChecked(true);
    }
}

QToolButton* SegmentedControl::button(int index) const
{
    return index >= 0 && index < count() ? buttons_[static_cast<std::size_t>(index)] : nullptr;
}

} // namespace app
