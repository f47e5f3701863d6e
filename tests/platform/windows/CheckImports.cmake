cmake_minimum_required(VERSION 3.16)
# Checks that each Windows program imports SetDefaultDllDirectories, which it calls first thing so that
# libraries it loads at run time come from the system folder only.
# Usage: cmake -DOBJDUMP=<objdump> "-DPROGRAMS=<a.exe;b.exe>" "-DELEVATED=<installer.exe>" -P CheckImports.cmake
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

# The carried installer runs elevated from a folder its user can write to. Libraries it imports are found
# before its own code runs, in the program's folder first, except those the system always loads from its
# own folder (its known libraries): it may import nothing else, or a library planted beside it would run
# with the administrator's rights.
set(kKnownLibraries advapi32.dll gdi32.dll kernel32.dll msvcrt.dll ole32.dll rpcrt4.dll setupapi.dll
    shell32.dll user32.dll)
foreach(program IN LISTS ELEVATED)
    execute_process(COMMAND ${OBJDUMP} -p ${program} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} failed on ${program}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" names "${listing}")
    if(NOT names)
        message(FATAL_ERROR "${program}: no import table found")
    endif()
    foreach(entry IN LISTS names)
        string(REGEX REPLACE "^DLL Name: " "" library "${entry}")
        string(TOLOWER "${library}" library)
        if(NOT library IN_LIST kKnownLibraries)
            message(FATAL_ERROR "${program} imports ${library}, which the system would look for beside it")
        endif()
    endforeach()
    message(STATUS "${program} imports only the system's known libraries")
endforeach()
