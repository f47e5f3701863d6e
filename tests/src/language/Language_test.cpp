// The English texts as the user reads them: whole texts and texts built from formats are found in the
// catalog by their English words, the parts of a built text keep their places in a translation that
// reorders them, and anything the catalog does not hold stays English, whole.
#include "language/CatalogText.h"
#include "language/Language.h"
#include "platform/CatalogMark.h"

#include <gtest/gtest.h>
#include <map>
#include <wx/translation.h>

namespace {

// A catalog in the pseudo-language "Xx": every text is shown in brackets, and the version failure
// names its parts in another order.
const std::map<wxString, wxString> kCatalog = {
    {"Update completed successfully.", "[Update fertig.]"},
    {"ERROR: No %s connected.", "[Kein %s da.]"},
    {"%s disconnected.", "[%s weg.]"},
    {"ERROR: Update seems to have failed. %s has version %d, build %d", "[%1$s: Build %3$d, Version %2$d]"},
    {"Your current OS is %s.", "[OS: %s]"},
    {"Erase sector %d failed", "[Sektor %d: 100%% nicht]"},
    {"Error: File is too big! Memory is only %d KB.", "[%d KB, %s]"},
    {"failed: %s", "[gescheitert: %s]"},
};

const std::vector<wxString> kFormats = {
    "ERROR: No %s connected.",
    "%s disconnected.",
    "ERROR: Update seems to have failed. %s has version %d, build %d",
    "Your current OS is %s.",
    "Erase sector %d failed",
    "Error: File is too big! Memory is only %d KB.",
    // A format the catalog has no translation for.
    "ERROR: Lost contact with %s.",
    "failed: %s",
};

CCatalogText MakeText() {
    return CCatalogText(kFormats, [](const wxString& key) -> const wxString* {
        const auto found = kCatalog.find(key);
        return found == kCatalog.end() ? nullptr : &found->second;
    });
}

TEST(CatalogText, TextsAreShownFromTheCatalogWithTheirPartsInTheTranslationsPlaces) {
    const CCatalogText text = MakeText();
    const struct {
        const char* english;
        const char* shown;
    } cases[] = {
        {"Update completed successfully.", "[Update fertig.]"},
        {"ERROR: No Velmar Kesto 4 connected.", "[Kein Velmar Kesto 4 da.]"},
        // Reordered: the build before the version.
        {"ERROR: Update seems to have failed. Velmar Kesto 4 has version 144, build 2808",
         "[Velmar Kesto 4: Build 2808, Version 144]"},
        // A part that itself holds the format's words.
        {"Your current OS is v1.43, build 12.", "[OS: v1.43, build 12]"},
        // "%%" of the translation is one "%".
        {"Erase sector 7 failed", "[Sektor 7: 100% nicht]"},
        {"Kesto 4 disconnected.", "[Kesto 4 weg.]"},
        // A text that two formats could build is taken for the one with more words of its own (not
        // "%s disconnected."); that one has no translation, so the text stays English.
        {"ERROR: Lost contact with Kesto disconnected.", "ERROR: Lost contact with Kesto disconnected."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text.Shown(wxString::FromUTF8(c.english)).utf8_string(), c.shown) << c.english;
    }
}

TEST(CatalogText, WhatTheCatalogCannotShowStaysEnglishWhole) {
    const CCatalogText text = MakeText();
    const char* const cases[] = {
        // Not in the catalog at all.
        "Restarting...",
        // A format without a translation.
        "ERROR: Lost contact with Velmar Kesto 4.",
        // A number where the format has "%d" does not match it.
        "Erase sector seven failed",
        // The words of a format with more around them.
        "Note: ERROR: No Velmar Kesto 4 connected.",
        // A translation that names a part the text does not have (a "%s" for the one "%d").
        "Error: File is too big! Memory is only 512 KB.",
        "",
    };
    for (const char* english : cases) {
        EXPECT_EQ(text.Shown(english), english) << english;
    }
}

// A reason inside a text (an engine's failure inside the command line's line) is read in the same
// language; a part that is no text of the catalog (a serial number, a path) stays as it is.
TEST(CatalogText, APartThatIsItselfACatalogTextIsShownInTheSameLanguage) {
    const CCatalogText text = MakeText();
    EXPECT_EQ(text.Shown("failed: Update completed successfully.").utf8_string(),
              "[gescheitert: [Update fertig.]]");
    EXPECT_EQ(text.Shown("failed: ERROR: No Velmar Kesto 4 connected.").utf8_string(),
              "[gescheitert: [Kein Velmar Kesto 4 da.]]");
    EXPECT_EQ(text.Shown("failed: failed: K4D00001").utf8_string(), "[gescheitert: [gescheitert: K4D00001]]");
    EXPECT_EQ(text.Shown("failed: K4D00001").utf8_string(), "[gescheitert: K4D00001]");
}

// The English texts built without the GUI library are the formats filled in, exactly as the catalog's
// formats are recognised again.
TEST(CatalogMark, FilledPlacesPartsInOrderOrByPositionAndKeepsWhatItCannotFill) {
    EXPECT_EQ(Catalog::Filled("%1$s: %2$s", {"a", "b"}), "a: b");
    EXPECT_EQ(Catalog::Filled("%2$s then %1$s", {"a", "b"}), "b then a");
    EXPECT_EQ(Catalog::Filled("%s and %s", {"a", "b"}), "a and b");
    EXPECT_EQ(Catalog::Filled("progress %s%%", {"10"}), "progress 10%");
    EXPECT_EQ(Catalog::Filled("%s and %s", {"a"}), "a and %s");
    EXPECT_EQ(Catalog::Filled("%d left", {"a"}), "%d left");
    EXPECT_EQ(Catalog::Filled("no parts", {}), "no parts");
}

TEST(CatalogText, FillPlacesPartsInOrderOrByPosition) {
    EXPECT_EQ(CatalogText::Fill("%s then %d", {"a", "1"}), "a then 1");
    EXPECT_EQ(CatalogText::Fill("%2$d then %1$s", {"a", "1"}), "1 then a");
    EXPECT_EQ(CatalogText::Fill("%.2f%%", {"1.44"}), "1.44%");
    EXPECT_EQ(CatalogText::Fill("%3$s", {"a", "b"}), "");
    EXPECT_EQ(CatalogText::Fill("broken %", {"a"}), "");
}

TEST(Language, TheFirstRequestedLanguageWithACatalogIsChosen) {
    const std::vector<std::string> available = {"de", "fr", "zh_CN", "KO"};
    const struct {
        std::vector<std::string> requested;
        const char* chosen;
    } cases[] = {
        {{"de"}, "de"},
        {{"de_AT"}, "de"},
        {{"pt_BR", "fr"}, "fr"},
        {{"zh_CN"}, "zh_CN"},
        // Traditional Chinese is not Simplified Chinese: English.
        {{"zh_TW"}, ""},
        // Resource names come back in capitals.
        {{"ko_KR"}, "ko"},
        // English asked for before a translated language: English.
        {{"en_GB", "de"}, ""},
        {{"pt_BR"}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Language::Choose(c.requested, available), c.chosen)
            << (c.requested.empty() ? std::string("(none)") : c.requested.front());
    }
}

TEST(Language, CatalogsAreLookedForBesideTheProgramAndInTheInstalledTree) {
    std::vector<wxString> folders = Language::CatalogFolders("/usr/bin/velmar-kesto4-update");
    ASSERT_EQ(folders.size(), 2u);
    // Written with the system's separator.
    for (wxString& folder : folders) {
        folder.Replace("\\", "/");
    }
    EXPECT_EQ(folders[0], "/usr/bin/locale");
    EXPECT_EQ(folders[1], "/usr/share/locale");
    // Where the program's path is not known (the catalogs are then its resources), no folder.
    EXPECT_TRUE(Language::CatalogFolders(wxString()).empty());
    EXPECT_TRUE(Language::CatalogFolders("velmar-kesto4-update").empty());
}

} // namespace
