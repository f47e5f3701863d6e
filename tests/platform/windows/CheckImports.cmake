# Checks that each Windows program imports SetDefaultDllDirectories, which it calls first thing so that
# libraries it loads at run time come from the system folder only.
# Usage: cmake -DOBJDUMP=<objdump> "-DPROGRAMS=<a.exe;b.exe>" -P CheckImports.cmake
foreach(program IN LISTS PROGRAMS)
    execute_process(COMMAND ${OBJDUMP} -p ${program} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} failed on ${program}")
    endif()
    # The import table lists each imported name after its address and hint numbers.
    if(NOT listing MATCHES "[\r\n][\t ]+[0-9a-fA-F]+[\t ]+[0-9]+[\t ]+SetDefaultDllDirectories[\r\n]")
        message(FATAL_ERROR "${program} does not import SetDefaultDllDirectories")
    endif()
    message(STATUS "${program} imports SetDefaultDllDirectories")
endforeach()
