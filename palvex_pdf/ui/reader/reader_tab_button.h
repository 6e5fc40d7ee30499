#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace app::detail {

// One button of the reader window's tab strip: a PDF icon, the name on one line and a close
// button. A click on a tab that is not the selected one selects it.
class ReaderTabButton final : public QWidget {
public:
    // The height of the strip the buttons stand in, and the width of each.
    static constexpr int stripHeight = 48;
    static constexpr int tabWidth = 210;

    ReaderTabButton(const QString& id, const QString& name, bool selected, std::function<void()> onSelect,
                    std::function<void()> onClose, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool selected_;
    std::function<void()> onSelect_;
};

} // namespace app::detail
