# cmake -DXGETTEXT=... -DOPTIONS=... -DSOURCES=... -DTEMPLATE=<pot> -DSCRATCH=<folder> -P CheckTemplate.cmake
# Extracts the texts from the sources again and compares them with the template in po/: a text added
# to or changed in the sources without `--target update-translations` fails here.
string(REPLACE "|" ";" OPTIONS "${OPTIONS}")
string(REPLACE "|" ";" SOURCES "${SOURCES}")
file(MAKE_DIRECTORY ${SCRATCH})
set(fresh ${SCRATCH}/fresh.pot)
execute_process(COMMAND ${XGETTEXT} ${OPTIONS} --omit-header -o ${fresh} ${SOURCES} RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "xgettext failed on the sources")
endif()
file(READ ${fresh} expected)
file(READ ${TEMPLATE} stored)
if(NOT expected STREQUAL stored)
    execute_process(COMMAND diff -u ${TEMPLATE} ${fresh})
    message(FATAL_ERROR "${TEMPLATE} is not the texts of the sources: run cmake --build <build> --target update-translations")
endif()
message(STATUS "the template holds exactly the texts of the sources")
