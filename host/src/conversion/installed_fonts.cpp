/*
 * Reads the faces fontconfig knows and answers exact lookups by family, PostScript name or Arial
 * name. The constructor fills the family and PostScript maps, sorts each family's faces and only
 * then derives the Arial names, which are picked from the sorted lists. Lookups fold the name,
 * choose a face and turn it into a FontSpec through specOf. Nothing changes the maps after
 * construction.
 */
#include "conversion/installed_fonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace host {
namespace {

const QString arialFamily = QStringLiteral("Arial");
const QString arialTwin = QStringLiteral("Liberation Sans");
constexpr int boldWeight = FC_WEIGHT_BOLD;
constexpr int regularWeight = FC_WEIGHT_REGULAR;

struct ArialName {
    const char* postScriptName;
    bool bold;
    bool italic;
};

// The Arial names the conversion falls back to, with the face each stands for. "Arial" is the
// family and names the regular face.
constexpr ArialName arialNames[] = {
    {"ArialMT", false, false},
    {"Arial-BoldMT", true, false},
    {"Arial-ItalicMT", false, true},
    {"Arial-BoldItalicMT", true, true},
};

// Map keys and the names asked for must both go through this, or lookups miss: "ARIAL" and "Arial"
// both become "arial".
QString foldedName(const QString& name) { return name.toCaseFolded(); }

struct FontSetDeleter {
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
struct PatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct ObjectSetDeleter {
    void operator()(FcObjectSet* set) const { FcObjectSetDestroy(set); }
};
struct ConfigDeleter {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};

// The string fontconfig returns belongs to the pattern, so it is copied into the QString. The
// result is empty when there is no value at that index, which listedFaces uses to find the end of
// the family names.
QString stringOf(FcPattern* pattern, const char* object, int index)
{
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, object, index, &value) != FcResultMatch || value == nullptr) {
        return {};
    }
    return QString::fromUtf8(reinterpret_cast<const char*>(value));
}

// Every face fontconfig lists, once per family name it carries.
std::vector<InstalledFonts::Face> listedFaces()
{
    std::vector<InstalledFonts::Face> faces;
    const std::unique_ptr<FcConfig, ConfigDeleter> config(FcInitLoadConfigAndFonts());
    const std::unique_ptr<FcPattern, PatternDeleter> all(FcPatternCreate());
    // The listed patterns carry only the properties named here, so one that is read below must be
    // added to this list. The null pointer ends the arguments.
    const std::unique_ptr<FcObjectSet, ObjectSetDeleter> objects(
        FcObjectSetBuild(FC_FAMILY, FC_POSTSCRIPT_NAME, FC_WEIGHT, FC_SLANT, nullptr));
    if (!config || !all || !objects) {
        return faces;
    }
    const std::unique_ptr<FcFontSet, FontSetDeleter> set(FcFontList(config.get(), all.get(), objects.get()));
    if (!set) {
        return faces;
    }
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* font = set->fonts[i];
        // These defaults stand when the pattern has no weight or slant: such a face counts as
        // regular and upright.
        int weight = regularWeight;
        int slant = FC_SLANT_ROMAN;
        FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(font, FC_SLANT, 0, &slant);
        const QString postScriptName = stringOf(font, FC_POSTSCRIPT_NAME, 0);
        for (int f = 0;; ++f) {
            const QString family = stringOf(font, FC_FAMILY, f);
            if (family.isEmpty()) {
                break;
            }
            // A font with two family names gives two faces with the same PostScript name, so it is
            // found under either family. Any slant other than roman, oblique included, counts as
            // italic.
            faces.push_back({family, postScriptName, weight, slant != FC_SLANT_ROMAN});
        }
    }
    return faces;
}

// Semi-bold (180) already counts as bold, while medium (100) does not.
bool isBold(int weight) { return weight >= FC_WEIGHT_DEMIBOLD; }

} // namespace

const InstalledFonts& InstalledFonts::system()
{
    // Built on the first call, which pays for the listing; fonts installed later are not seen
    // until the process restarts.
    static const InstalledFonts fonts;
    return fonts;
}

InstalledFonts::InstalledFonts() : InstalledFonts(listedFaces()) {}

InstalledFonts::InstalledFonts(const std::vector<Face>& faces)
{
    for (const Face& face : faces) {
        add(face);
    }
    // Ties between faces are settled by PostScript name, not by the order fontconfig listed them.
    for (auto& [family, list] : families_) {
        // nearestFace takes the first of equally near faces, so this order decides ties. It must
        // be in place before addArialNames picks its faces.
        std::stable_sort(list.begin(), list.end(), [](const Face& a, const Face& b) { return a.postScriptName < b.postScriptName; });
    }
    addArialNames();
}

void InstalledFonts::add(const Face& face)
{
    families_[foldedName(face.family)].push_back(face);
    if (!face.postScriptName.isEmpty()) {
        // The first face added under a PostScript name stays; later ones with that name remain
        // reachable through their family only.
        postScriptNames_.try_emplace(foldedName(face.postScriptName), face);
    }
}

FontSpec InstalledFonts::specOf(const Face& face, double size)
{
    return {face.family, face.postScriptName, size, isBold(face.weight), face.italic};
}

// Expects a name that is already folded. It answers with some face whenever the family is there,
// however far from the request, so callers that need a certain weight or slant must check the
// result.
std::optional<InstalledFonts::Face> InstalledFonts::nearestFace(const QString& foldedFamily, bool bold, bool italic) const
{
    const auto found = families_.find(foldedFamily);
    if (found == families_.end()) {
        return std::nullopt;
    }
    const int wanted = bold ? boldWeight : regularWeight;
    // The slant asked for first, then the nearest weight.
    const auto distance = [&](const Face& face) { return (face.italic != italic ? 1000 : 0) + std::abs(face.weight - wanted); };
    // The list cannot be empty here, since add creates a family's entry together with its first
    // face.
    return *std::min_element(found->second.begin(), found->second.end(),
                             [&](const Face& a, const Face& b) { return distance(a) < distance(b); });
}

// Each Arial name stands for the face of Liberation Sans with its weight and slant, when that face
// is installed.
void InstalledFonts::addArialNames()
{
    for (const ArialName& arial : arialNames) {
        const auto twin = nearestFace(foldedName(arialTwin), arial.bold, arial.italic);
        // Without this check a machine with only the regular twin would serve "Arial-BoldMT" with
        // a regular face.
        if (!twin || isBold(twin->weight) != arial.bold || twin->italic != arial.italic) {
            continue;
        }
        const Face face{arialFamily, QLatin1String(arial.postScriptName), twin->weight, twin->italic};
        arialNames_.emplace(foldedName(face.postScriptName), face);
        if (!arial.bold && !arial.italic) {
            arialNames_.emplace(foldedName(arialFamily), face);
        }
    }
}

// The Arial names go first, so the twin serves them even where Arial itself is installed. A family
// comes before a PostScript name, so a name that is both gives the family's face nearest to
// regular.
std::optional<FontSpec> InstalledFonts::named(const QString& name, double size) const
{
    const QString folded = foldedName(name);
    if (const auto arial = arialNames_.find(folded); arial != arialNames_.end()) {
        return specOf(arial->second, size);
    }
    if (const auto face = nearestFace(folded, false, false)) {
        return specOf(*face, size);
    }
    if (const auto face = postScriptNames_.find(folded); face != postScriptNames_.end()) {
        return specOf(face->second, size);
    }
    return std::nullopt;
}

std::optional<FontSpec> InstalledFonts::matching(const QString& family, bool bold, bool italic, double size) const
{
    const QString folded = foldedName(family);
    if (folded == foldedName(arialFamily)) {
        // An Arial face without a twin is not in arialNames_; the request then goes on to the
        // families actually listed, where an installed Arial may answer.
        for (const ArialName& arial : arialNames) {
            const auto face = arialNames_.find(foldedName(QLatin1String(arial.postScriptName)));
            if (arial.bold == bold && arial.italic == italic && face != arialNames_.end()) {
                return specOf(face->second, size);
            }
        }
    }
    if (const auto face = nearestFace(folded, bold, italic)) {
        return specOf(*face, size);
    }
    return std::nullopt;
}

FontSpec InstalledFonts::withBoldTrait(const FontSpec& font) const
{
    const auto bold = matching(font.family, true, font.italic, font.size);
    // matching may return a face that is not bold. For an italic font whose family has only a
    // regular italic and an upright bold, the slant wins, and the font comes back unchanged.
    return bold && bold->bold ? *bold : font;
}

// No lookup is made, so this works even when no font is listed.
FontSpec InstalledFonts::systemFont(double size) { return {arialFamily, QStringLiteral("ArialMT"), size, false, false}; }

} // namespace host
