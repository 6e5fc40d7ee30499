#pragma once

// Actions of links and widgets (ISO 32000-1, 12.6), one class per kind the system acts on.

#include <memory>
#include <string>

#include "pdf_cos/cos_object.h"
#include "pdf_document/pdf_destination.h"

namespace pdf {

class PdfDocument;

class PdfAction {
public:
    virtual ~PdfAction() = default;

    // The action of a dictionary (or a reference to one); none when the value is no dictionary, or
    // when a URI, GoTo, Named or JavaScript action lacks what it needs. Other kinds, and a missing
    // /S, give a PdfUnknownAction.
    [[nodiscard]] static std::shared_ptr<const PdfAction> parse(PdfDocument& document, const CosObjectPtr& value);

protected:
    PdfAction() = default;
    PdfAction(const PdfAction&) = default;
    PdfAction& operator=(const PdfAction&) = default;
};

class PdfUriAction final : public PdfAction {
public:
    explicit PdfUriAction(std::string uri) : uri_(std::move(uri)) { }
    [[nodiscard]] const std::string& uri() const { return uri_; }

private:
    std::string uri_;
};

class PdfGoToAction final : public PdfAction {
public:
    explicit PdfGoToAction(PdfDestination destination) : destination_(std::move(destination)) { }
    [[nodiscard]] const PdfDestination& destination() const { return destination_; }

private:
    PdfDestination destination_;
};

class PdfNamedAction final : public PdfAction {
public:
    explicit PdfNamedAction(std::string name) : name_(std::move(name)) { }
    [[nodiscard]] const std::string& name() const { return name_; }

private:
    std::string name_;
};

class PdfJavaScriptAction final : public PdfAction {
public:
    explicit PdfJavaScriptAction(std::string script) : script_(std::move(script)) { }
    // UTF-8; malformed bytes of a script stream became U+FFFD.
    [[nodiscard]] const std::string& script() const { return script_; }

private:
    std::string script_;
};

class PdfUnknownAction final : public PdfAction {
};

} // namespace pdf
