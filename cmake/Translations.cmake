# The tool's translations: gettext catalogs in po/, one per language, keyed by the English texts.
#   po/velmar-kesto4-update.pot   the template, extracted from the sources by xgettext; the test
#                                 translations_template_current fails when it is stale
#   po/<language>.po              one catalog per language, complete (checked by msgfmt at every build)
#   po/wx-ko.po                   the library's own texts that the window shows, for a language the
#                                 library has no catalog of (Korean); joined into that language's catalog
# `cmake --build build --target update-translations` extracts the template again and merges it into
# every catalog (new texts then show as untranslated, and the build fails until they are translated).
set(VK_LANGUAGES de fr es it nl sv pl ja zh_CN ko)
set(VK_CATALOG velmar-kesto4-update)
set(VK_PO_DIR ${PROJECT_SOURCE_DIR}/po)
set(VK_POT ${VK_PO_DIR}/${VK_CATALOG}.pot)
# Languages for which the GUI library has no catalog of its own in Debian's wx3.2-i18n.
set(VK_LANGUAGES_WITHOUT_WX_CATALOG ko)

find_program(VK_XGETTEXT xgettext REQUIRED)
find_program(VK_MSGFMT msgfmt REQUIRED)
find_program(VK_MSGMERGE msgmerge REQUIRED)
find_program(VK_MSGCAT msgcat REQUIRED)
find_program(VK_MSGATTRIB msgattrib REQUIRED)
find_program(VK_MSGEN msgen REQUIRED)
find_program(VK_MSGFILTER msgfilter REQUIRED)

# Where xgettext finds the texts: _() shows a text at once, wxTRANSLATE() marks an English text that is
# written as it is (log, JSON) and translated where it is shown, wxPLURAL() a text with a count;
# VK_CATALOG_TEXT() and VK_CATALOG_PLURAL() mark them without the GUI library
# (platform/include/platform/CatalogMark.h: the system layer's texts too),
# wxTRANSLATE_IN_CONTEXT() a short text whose meaning its context gives (an answer's letter).
set(VK_XGETTEXT_OPTIONS
    --language=C++ --from-code=UTF-8 --no-location --no-wrap --sort-output
    --keyword=_ --keyword=wxTRANSLATE --keyword=VK_CATALOG_TEXT --keyword=wxPLURAL:1,2
    --keyword=VK_CATALOG_PLURAL:1,2 --keyword=wxTRANSLATE_IN_CONTEXT:1c,2
    --add-comments=TRANSLATORS:
    --package-name=${VK_CATALOG} --msgid-bugs-address=${VK_SUPPORT_ADDRESS})

# The keys of the template, compiled into the program: the formats (texts with a conversion), so that a
# text built from one is recognised where it is shown (src/language/CatalogText.h), and all of them, for
# the tests that show every text.
function(vk_catalog_keys formats_output keys_output)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VK_POT})
    file(READ ${VK_POT} pot)
    # A ";" would split CMake's list; it is written as its octal escape, which C reads the same.
    string(REPLACE ";" "\\073" pot "${pot}")
    string(REGEX MATCHALL "(#, c-format[^\n]*\n)?msgid \"[^\n]*\"\n(\"[^\n]*\"\n)*" entries "${pot}")
    set(formats "// Made by the build from ${VK_CATALOG}.pot: its format keys.\n")
    set(keys "// Made by the build from ${VK_CATALOG}.pot: its keys.\n")
    foreach(entry IN LISTS entries)
        set(format FALSE)
        if(entry MATCHES "^#, c-format")
            set(format TRUE)
        endif()
        string(REGEX REPLACE "^(#, c-format[^\n]*\n)?msgid " "" entry "${entry}")
        string(REGEX REPLACE "\"\n\"" "" entry "${entry}")
        string(STRIP "${entry}" entry)
        if(entry STREQUAL "\"\"")
            continue()
        endif()
        string(APPEND keys "wxString::FromUTF8(${entry}),\n")
        if(format)
            string(APPEND formats "wxString::FromUTF8(${entry}),\n")
        endif()
    endforeach()
    file(CONFIGURE OUTPUT ${formats_output} CONTENT "${formats}" @ONLY)
    file(CONFIGURE OUTPUT ${keys_output} CONTENT "${keys}" @ONLY)
endfunction()

# vk_translation_catalogs(<target> <folder>): <folder>/<language>/LC_MESSAGES/velmar-kesto4-update.mo
# for every language, built with the target <target>; each catalog is checked by msgfmt (formats whose
# conversions differ from the English ones fail) and must have no untranslated or fuzzy entry.
function(vk_translation_catalogs target folder)
    set(catalogs)
    foreach(language IN LISTS VK_LANGUAGES)
        set(po ${VK_PO_DIR}/${language}.po)
        set(mo ${folder}/${language}/LC_MESSAGES/${VK_CATALOG}.mo)
        set(sources ${po})
        if(language IN_LIST VK_LANGUAGES_WITHOUT_WX_CATALOG)
            list(APPEND sources ${VK_PO_DIR}/wx-${language}.po)
        endif()
        add_custom_command(OUTPUT ${mo}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/${language}/LC_MESSAGES
            COMMAND ${CMAKE_COMMAND} -DMSGFMT=${VK_MSGFMT} -DMSGCAT=${VK_MSGCAT} -DOUTPUT=${mo}
                    "-DSOURCES=${sources}" -DJOINED=${CMAKE_CURRENT_BINARY_DIR}/${target}-${language}.po -P ${PROJECT_SOURCE_DIR}/cmake/CompileCatalog.cmake
            DEPENDS ${sources} ${PROJECT_SOURCE_DIR}/cmake/CompileCatalog.cmake
            COMMENT "Checking and compiling the ${language} catalog"
            VERBATIM)
        list(APPEND catalogs ${mo})
    endforeach()
    add_custom_target(${target} ALL DEPENDS ${catalogs})
endfunction()

# The template extracted again from the sources, and merged into every catalog.
file(GLOB_RECURSE VK_TRANSLATED_SOURCES CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h
    ${PROJECT_SOURCE_DIR}/platform/*.cpp ${PROJECT_SOURCE_DIR}/platform/*.h)
list(SORT VK_TRANSLATED_SOURCES)
set(VK_MERGE_COMMANDS)
foreach(language IN LISTS VK_LANGUAGES)
    list(APPEND VK_MERGE_COMMANDS
        COMMAND ${VK_MSGMERGE} --quiet --update --backup=none --no-wrap --sort-output
                ${VK_PO_DIR}/${language}.po ${VK_POT}
        COMMAND ${VK_MSGATTRIB} --no-obsolete --no-wrap --sort-output -o ${VK_PO_DIR}/${language}.po
                ${VK_PO_DIR}/${language}.po)
endforeach()
add_custom_target(update-translations
    COMMAND ${VK_XGETTEXT} ${VK_XGETTEXT_OPTIONS} --omit-header -o ${VK_POT} ${VK_TRANSLATED_SOURCES}
    ${VK_MERGE_COMMANDS}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Extracting the texts into po/${VK_CATALOG}.pot and merging them into every catalog"
    VERBATIM)

# The test that the template holds exactly the texts of the sources (called where the tests are made).
function(vk_translation_template_test)
    # Lists reach the script with "|" between their items.
    string(REPLACE ";" "|" sources_argument "${VK_TRANSLATED_SOURCES}")
    string(REPLACE ";" "|" options_argument "${VK_XGETTEXT_OPTIONS}")
    add_test(NAME translations_template_current
        COMMAND ${CMAKE_COMMAND} -DXGETTEXT=${VK_XGETTEXT} "-DOPTIONS=${options_argument}"
                "-DSOURCES=${sources_argument}" -DTEMPLATE=${VK_POT}
                -DSCRATCH=${CMAKE_BINARY_DIR}/translations-check
                -P ${PROJECT_SOURCE_DIR}/cmake/CheckTemplate.cmake
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
    set_tests_properties(translations_template_current PROPERTIES LABELS unit)
endfunction()

# The catalogs of the build: <build>/locale/<language>/LC_MESSAGES/velmar-kesto4-update.mo.
set(VK_CATALOG_DIR ${CMAKE_BINARY_DIR}/locale)
# The pseudo-language's catalog, for the window tests only (never installed or embedded).
set(VK_PSEUDO_CATALOG_DIR ${CMAKE_BINARY_DIR}/locale-pseudo)
set(VK_PSEUDO_LANGUAGE x_pseudo)

# vk_pseudo_catalog(<target>): the pseudo-language's catalog, made from the template.
function(vk_pseudo_catalog target)
    set(mo ${VK_PSEUDO_CATALOG_DIR}/${VK_PSEUDO_LANGUAGE}/LC_MESSAGES/${VK_CATALOG}.mo)
    add_custom_command(OUTPUT ${mo}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${VK_PSEUDO_CATALOG_DIR}/${VK_PSEUDO_LANGUAGE}/LC_MESSAGES
        COMMAND ${CMAKE_COMMAND} -DMSGEN=${VK_MSGEN} -DMSGFILTER=${VK_MSGFILTER} -DMSGFMT=${VK_MSGFMT}
                -DTEMPLATE=${VK_POT} -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/pseudo -DOUTPUT=${mo}
                -P ${PROJECT_SOURCE_DIR}/cmake/MakePseudoCatalog.cmake
        DEPENDS ${VK_POT} ${PROJECT_SOURCE_DIR}/cmake/MakePseudoCatalog.cmake
        COMMENT "Making the pseudo-language's catalog"
        VERBATIM)
    add_custom_target(${target} DEPENDS ${mo})
endfunction()

# vk_catalogs_beside(<program>): the program of the build tree finds the catalogs in locale/ beside it
# (Language.h), a link to the build's catalogs.
function(vk_catalogs_beside target)
    add_dependencies(${target} vk_catalogs)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E create_symlink ${VK_CATALOG_DIR} $<TARGET_FILE_DIR:${target}>/locale
        VERBATIM)
endfunction()

# vk_catalog_entries(<var>): the catalogs as MOFILE resources (type, name, file triples for
# vk_embed_resources), the GUI library's own beside the tool's; the names are those of
# vk_catalog_resources.
function(vk_catalog_entries var)
    set(entries)
    foreach(language IN LISTS VK_LANGUAGES)
        string(MAKE_C_IDENTIFIER "${VK_CATALOG}_${language}" name)
        list(APPEND entries MOFILE ${name} ${VK_CATALOG_DIR}/${language}/LC_MESSAGES/${VK_CATALOG}.mo)
        if(NOT language IN_LIST VK_LANGUAGES_WITHOUT_WX_CATALOG)
            list(APPEND entries MOFILE wxstd_${language} /usr/share/locale/${language}/LC_MESSAGES/wxstd-3.2.mo)
        endif()
    endforeach()
    set(${var} ${entries} PARENT_SCOPE)
endfunction()

# vk_catalog_resources(<text var> <files var> <folder>): the .rc lines that carry the catalogs of
# <folder> (vk_translation_catalogs) and the GUI library's own catalogs of the same languages, and the
# files they name. The library's catalogs are Debian's (wx3.2-i18n); they are the same for every port
# of the library.
function(vk_catalog_resources text_var files_var folder)
    set(text "")
    set(files)
    foreach(language IN LISTS VK_LANGUAGES)
        set(mo ${folder}/${language}/LC_MESSAGES/${VK_CATALOG}.mo)
        # Resource names hold letters, digits and "_" only (src/Language.cpp).
        string(MAKE_C_IDENTIFIER "${VK_CATALOG}_${language}" name)
        string(APPEND text "${name} MOFILE \"${mo}\"\n")
        list(APPEND files ${mo})
        if(NOT language IN_LIST VK_LANGUAGES_WITHOUT_WX_CATALOG)
            set(wx_mo /usr/share/locale/${language}/LC_MESSAGES/wxstd-3.2.mo)
            if(NOT EXISTS ${wx_mo})
                message(FATAL_ERROR "${wx_mo} is missing: install wx3.2-i18n (scripts/setup)")
            endif()
            # The library looks for its catalog as "wxstd" when the versioned name is absent.
            string(APPEND text "wxstd_${language} MOFILE \"${wx_mo}\"\n")
            list(APPEND files ${wx_mo})
        endif()
    endforeach()
    set(${text_var} "${text}" PARENT_SCOPE)
    set(${files_var} ${files} PARENT_SCOPE)
endfunction()
