# cmake -DDEMO=<scripts/demo> -DBUILD=<build folder> -DOUT=<folder> -DLANGUAGE=<de|ja> [-DWINDOWS=ON]
#       -DSCRATCH=<folder> -P DemoInLanguage.cmake
# The README's demo in another language: the update is verified, and the log (English) says the window
# spoke that language. Under Wine the language is the user's display language, which Wine takes from
# LANG, and only for a locale the host has: the locale is made here, in a folder of the test's own
# (LOCPATH), so that the machine's own locales are never needed.
set(locale_names de "de_DE" ja "ja_JP")
list(FIND locale_names ${LANGUAGE} index)
math(EXPR index "${index} + 1")
list(GET locale_names ${index} locale)
set(environment "LANGUAGE=${LANGUAGE}")
set(options --no-build --headless --build-dir ${BUILD} --out ${OUT})
if(WINDOWS)
    file(MAKE_DIRECTORY ${SCRATCH})
    execute_process(COMMAND localedef -i ${locale} -f UTF-8 ${SCRATCH}/${locale}.UTF-8
        RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
    if(failed AND NOT EXISTS ${SCRATCH}/${locale}.UTF-8)
        message(FATAL_ERROR "localedef could not make ${locale}.UTF-8 (the locales package's sources)")
    endif()
    set(environment "LOCPATH=${SCRATCH}" "LANG=${locale}.UTF-8")
    list(APPEND options --windows)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment} ${DEMO} ${options}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}${errors}")
if(NOT status EQUAL 0 OR NOT output MATCHES "demo: the update was verified")
    message(FATAL_ERROR "the demo failed in ${LANGUAGE}")
endif()
if(NOT output MATCHES " language: ${LANGUAGE} ")
    message(FATAL_ERROR "the window did not speak ${LANGUAGE}")
endif()
