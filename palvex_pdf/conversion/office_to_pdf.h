#pragma once

#include <QCoroTask>
#include <QString>

namespace channels {
class BinaryMessenger;
}

namespace app {

// Office documents into new PDFs, written by the host program's conversion: this side checks
// the paths before the call and that a non-empty PDF is there after it. The host writes the
// output itself, so no partial file is involved, and a failed conversion leaves whatever the host
// left. The host's channel errors pass unchanged.
class OfficeToPdfConverter {
public:
    explicit OfficeToPdfConverter(channels::BinaryMessenger& messenger) : messenger_(messenger) {}

    // A DOCX, XLSX or PPTX file into a new PDF. Returns the absolute output path.
    [[nodiscard]] QCoro::Task<QString> convert(QString sourcePath, QString outputPath) const;
    // The host's preview of a DOCX as a new PDF. Returns the absolute output path.
    [[nodiscard]] QCoro::Task<QString> renderPreview(QString sourcePath, QString outputPath) const;

private:
    [[nodiscard]] QCoro::Task<QString> convertThroughHost(QString sourcePath, QString outputPath, bool preview) const;

    channels::BinaryMessenger& messenger_;
};

} // namespace app
