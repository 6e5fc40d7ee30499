#pragma once

#include <QFrame>

#include <functional>
#include <vector>

class QLabel;

namespace app {

class IconButton;
class PdfConversionAction;
class PdfConversionSectionLabel;
class ReaderDocumentPage;

// The raised column beside the page: the zoom box at the top, then the conversion tiles under
// their heading. It is compact (narrower tiles) when the working area is narrow.
class ReaderToolRail : public QFrame {
    Q_OBJECT

public:
    static constexpr int kWidth = 144;
    static constexpr int kCompactWidth = 116;

    explicit ReaderToolRail(ReaderDocumentPage& page, QWidget* parent = nullptr);

    void setCompact(bool compact);
    [[nodiscard]] bool isCompact() const { return compact_; }
    // Reads the tab's zoom and busy state into the controls.
    void updateState();

    [[nodiscard]] const std::vector<PdfConversionAction*>& tiles() const { return tiles_; }
    [[nodiscard]] QLabel* zoomLabel() const { return zoomLabel_; }

private:
    struct TileEntry;
    void addTile(QWidget* parent, const TileEntry& entry);

    ReaderDocumentPage& page_;
    bool compact_ = false;
    QLabel* zoomLabel_;
    IconButton* zoomOut_;
    IconButton* zoomIn_;
    PdfConversionSectionLabel* section_ = nullptr;
    std::vector<PdfConversionAction*> tiles_;
    // Whether each tile also needs the document to be ready.
    std::vector<bool> tileNeedsReady_;
    std::vector<std::function<void()>> tileActions_;
};

} // namespace app
