# cmake -DMSGEN=... -DMSGFILTER=... -DMSGFMT=... -DTEMPLATE=<pot> -DSCRATCH=<folder> -DOUTPUT=<file.mo>
#       -P MakePseudoCatalog.cmake
# The pseudo-language: every text of the template as itself between "⟦" and "⟧" (each of its lines), so
# that a window shown in it reveals any text that does not come from the catalog.
file(MAKE_DIRECTORY ${SCRATCH})
file(READ ${TEMPLATE} entries)
file(WRITE ${SCRATCH}/pseudo-template.po
"msgid \"\"
msgstr \"\"
\"Project-Id-Version: velmar-kesto4-update\\n\"
\"PO-Revision-Date: 2027-01-04 00:00+0000\\n\"
\"Last-Translator: the build\\n\"
\"Language-Team: none\\n\"
\"Language: x_pseudo\\n\"
\"MIME-Version: 1.0\\n\"
\"Content-Type: text/plain; charset=UTF-8\\n\"
\"Content-Transfer-Encoding: 8bit\\n\"
\"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"

${entries}")
execute_process(COMMAND ${MSGEN} --no-wrap -o ${SCRATCH}/pseudo-english.po ${SCRATCH}/pseudo-template.po
    RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "msgen failed on ${TEMPLATE}")
endif()
execute_process(COMMAND ${MSGFILTER} --keep-header --no-wrap -i ${SCRATCH}/pseudo-english.po
                        -o ${SCRATCH}/pseudo.po sed -e "s/^/⟦/" -e "s/$/⟧/"
    RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "msgfilter failed")
endif()
execute_process(COMMAND ${MSGFMT} --check -o ${OUTPUT} ${SCRATCH}/pseudo.po RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "msgfmt failed on the pseudo-language")
endif()
