#pragma once

#include "palvex_pdf/ui/kit/dialog_overlay.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace app::testing {

// A shown window to open dialogs over, and the named widgets of the top dialog.
class DialogWindowTest : public ::testing::Test {
protected:
    void showWindow(int width = 1000, int height = 700)
    {
        window.resize(width, height);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    [[nodiscard]] QWidget* dialog() const
    {
        const auto open = DialogOverlay::openOver(&window);
        return open.empty() ? nullptr : open.back()->dialog();
    }

    template <typename T> T* named(const QString& name) const { return dialog() != nullptr ? dialog()->findChild<T*>(name) : nullptr; }

    QWidget window;
};

} // namespace app::testing
