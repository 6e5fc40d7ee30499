/*
 * Builds the refusal's Spanish message from the operation and the kinds of loss, then keeps both
 * values for callers that word it themselves.
 */
#include "palvex_pdf/pdf/page_copy_loss_refusal.h"

#include <QStringList>

namespace app {

namespace {

QString spanishPhrase(PageCopyLossRefusal::Loss loss)
{
    using Loss = PageCopyLossRefusal::Loss;
    // There is no default case: a new `Loss` needs its phrase here, or it falls through to an
    // empty string and leaves a gap in the message.
    switch (loss) {
    case Loss::xfaForm:
        return QStringLiteral("un formulario XFA");
    case Loss::attachments:
        return QStringLiteral("adjuntos del documento");
    case Loss::namedData:
        return QStringLiteral("datos con nombre o JavaScript del documento");
    case Loss::automaticActions:
        return QStringLiteral("acciones automáticas del documento");
    case Loss::bookmarks:
        return QStringLiteral("marcadores");
    case Loss::forms:
        return QStringLiteral("formularios");
    case Loss::namedDestinations:
        return QStringLiteral("destinos, adjuntos u otros datos con nombre");
    case Loss::pageLabels:
        return QStringLiteral("etiquetas de página");
    }
    return {};
}

// Phrases keep the order of `losses`. A merge with attachments and bookmarks reads "No se puede
// unir este PDF porque contiene adjuntos del documento, marcadores que no se conservarían en la
// copia."
QString spanishMessage(PageCopyLossRefusal::Operation operation, const std::vector<PageCopyLossRefusal::Loss>& losses)
{
    QStringList phrases;
    for (const auto loss : losses) {
        phrases.append(spanishPhrase(loss));
    }
    const QString lead = operation == PageCopyLossRefusal::Operation::merge
                             ? QStringLiteral("No se puede unir este PDF porque contiene ")
                             : QStringLiteral("No se pueden extraer páginas de este PDF porque contiene ");
    return lead + phrases.join(QStringLiteral(", ")) + QStringLiteral(" que no se conservarían en la copia.");
}

} // namespace

// The base class is initialised before the members, so the message is built while `losses` is
// still full; the move comes after.
PageCopyLossRefusal::PageCopyLossRefusal(Operation operation, std::vector<Loss> losses)
    : UnsupportedError(spanishMessage(operation, losses)), operation_(operation), losses_(std::move(losses))
{
}

} // namespace app
