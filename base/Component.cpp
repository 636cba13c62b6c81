/*
 * Reads component characters under two separate rules, and takes them out of file names or puts
 * them in. OfTrace joins the parts: it tries the header's text first, then gives the character
 * from OfName to FromArchive, and to FromSeed when FromArchive does not know it. WithComponent and
 * WithoutComponent also ask OfName whether there is an ending to change, so their fixed offsets
 * from the end hold only after it has found one. Nothing here keeps state.
 */
#include "base/Component.h"

#include <cctype>

namespace component {

namespace {

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

}  // namespace

char FromArchive(char c) {
    switch (c) {
        case '1':
        case '4':
        case 'v':
        case 'V':
        case 'z':
        case 'Z':
            return 'z';
        case '2':
        case '5':
        case 'n':
        case 'N':
            return 'n';
        case '3':
        case '6':
        case 'e':
        case 'E':
            return 'e';
        default:
            return 0;
    }
}

char FromSeed(char c) { return std::isalnum(static_cast<unsigned char>(c)) ? Upper(c) : 0; }

int Slot(char seed) {
    switch (Upper(seed)) {
        case 'Z':
            return 1;
        case 'N':
        case '1':
            return 2;
        case 'E':
        case '2':
            return 3;
        default:
            return 0;
    }
}

char OfTrace(std::string_view kcmpnm, std::string_view fileName) {
    if (kcmpnm == "Vertical") return 'Z';
    if (kcmpnm == "North") return 'N';
    if (kcmpnm == "East") return 'E';
    if (!kcmpnm.empty() && kcmpnm.size() <= 3) return FromSeed(kcmpnm.back());
    // The same digit differs by source: "X.2.sac" gives N by the cutter's rule, while a KCMPNM of
    // "BH2" has already returned 2.
    if (const char c = OfName(fileName); c != 0) {
        const char cut = FromArchive(c);
        return cut != 0 ? Upper(cut) : FromSeed(c);
    }
    return 0;
}

char OfName(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    constexpr std::string_view kSac = ".sac";
    // NAME.C.sac: a name before the component, the component, the ending.
    if (base.size() > 6 && base.substr(base.size() - kSac.size()) == kSac && base[base.size() - 6] == '.')
        return base[base.size() - 5];
    return 0;
}

std::string WithComponent(std::string_view path, char c) {
    std::string out(path);
    if (OfName(path) != 0)
        out[out.size() - 5] = c;
    else
        out += std::string(".") + c + ".sac";
    return out;
}

std::string WithoutComponent(std::string_view path) {
    return std::string(OfName(path) != 0 ? path.substr(0, path.size() - 6) : path);
}

}  // namespace component
