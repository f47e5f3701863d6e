// A build tool: the manual page's summary in one language, made from the catalogs of the build
// (Cli::TranslatedManualPage).
//   velmar-kesto4-manual-page <language> <catalog folder> <English page> <output>
#include "cli/ManualPage.h"
#include "language/Language.h"
#include "platform/virtual/VirtualDesktop.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <wx/init.h>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s LANGUAGE CATALOG-FOLDER ENGLISH-PAGE OUTPUT\n", argv[0]);
        return 2;
    }
    const wxInitializer library;
    const std::string language = argv[1];
    // The catalogs are files here; the program's resources hold none.
    const Platform::Virtual::CResources none;
    if (Language::UseLanguage({language}, {wxString::FromUTF8(argv[2])}, none) != language) {
        std::fprintf(stderr, "%s: no catalog for %s in %s\n", argv[0], argv[1], argv[2]);
        return 1;
    }
    std::ifstream in(argv[3], std::ios::binary);
    std::stringstream english;
    english << in.rdbuf();
    const std::string page = Cli::TranslatedManualPage(english.str());
    if (!in || page.empty()) {
        std::fprintf(stderr, "%s: %s is no manual page with a SYNOPSIS\n", argv[0], argv[3]);
        return 1;
    }
    std::ofstream out(argv[4], std::ios::binary);
    out << page;
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: %s could not be written\n", argv[0], argv[4]);
        return 1;
    }
    return 0;
}
