#pragma once

#include <QPixmap>
#include <QWidget>

namespace app::detail {

// The square brand mark: the application icon at a given size, spoken as the product's logo.
// When the image cannot be loaded an empty square of the same size stands in its place.
class BrandMark : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* defaultAsset = ":/assets/pdf_velmora_icon.png";

    explicit BrandMark(qreal size, QWidget* parent = nullptr, const QString& asset = QString::fromLatin1(defaultAsset));

    [[nodiscard]] bool hasImage() const { return !image_.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap image_;
};

} // namespace app::detail
