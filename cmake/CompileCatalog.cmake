# cmake -DMSGFMT=... -DMSGCAT=... -DOUTPUT=<file.mo> -DSOURCES=<po;po...> -DJOINED=<file.po> -P CompileCatalog.cmake
# Joins the catalogs (the tool's, and for some languages the library's texts it carries), checks them
# with msgfmt and compiles them. A catalog with an untranslated or fuzzy entry fails: its language
# would show English words inside translated sentences.
list(LENGTH SOURCES count)
set(po ${SOURCES})
if(count GREATER 1)
    set(po ${JOINED})
    execute_process(COMMAND ${MSGCAT} --use-first -o ${po} ${SOURCES} RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "msgcat could not join ${SOURCES}")
    endif()
endif()
execute_process(COMMAND ${MSGFMT} --check --statistics -o ${OUTPUT} ${po}
    RESULT_VARIABLE failed ERROR_VARIABLE statistics)
if(failed)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "${SOURCES}: msgfmt --check failed:\n${statistics}")
endif()
if(statistics MATCHES "untranslated|fuzzy")
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "${SOURCES} is not complete: ${statistics}")
endif()
