cmake_minimum_required(VERSION 3.16)
# Checks the import tables of the Windows programs and libraries:
#   PROGRAMS   each imports SetDefaultDllDirectories, which it calls before anything else runs, so that
#              libraries it loads later come from the system folder only;
#   MODULES    each (the programs, drivertools.dll) imports at load time nothing but the system's known
#              libraries (KNOWN, one a line): the loader looks for any other beside the program first,
#              before its code runs, where a library planted beside a portable copy would be found.
# Usage: cmake -DOBJDUMP=<objdump> -DKNOWN=<known-libraries.txt> "-DPROGRAMS=<a.exe;b.exe>"
#              "-DMODULES=<a.exe;b.dll>" -P CheckImports.cmake
function(read_imports module out)
    execute_process(COMMAND ${OBJDUMP} -p ${module} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} failed on ${module}")
    endif()
    set(${out} "${listing}" PARENT_SCOPE)
endfunction()

foreach(program IN LISTS PROGRAMS)
    read_imports(${program} listing)
    # The import table lists each imported name after its address and hint numbers.
    if(NOT listing MATCHES "[\r\n][\t ]+[0-9a-fA-F]+[\t ]+[0-9]+[\t ]+SetDefaultDllDirectories[\r\n]")
        message(FATAL_ERROR "${program} does not import SetDefaultDllDirectories")
    endif()
    message(STATUS "${program} imports SetDefaultDllDirectories")
endforeach()

file(STRINGS ${KNOWN} known REGEX "^[a-z0-9_]+$")
foreach(module IN LISTS MODULES)
    read_imports(${module} listing)
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" names "${listing}")
    if(NOT names)
        message(FATAL_ERROR "${module}: no import table found")
    endif()
    set(imported)
    foreach(entry IN LISTS names)
        string(REGEX REPLACE "^DLL Name: " "" library "${entry}")
        string(TOLOWER "${library}" library)
        string(REGEX REPLACE "\\.(dll|drv)$" "" library "${library}")
        if(NOT library IN_LIST known)
            message(FATAL_ERROR "${module} imports ${library} at load time, which the system would look for "
                                "beside it first (delay-load it: cmake/WindowsDelayLoad.cmake)")
        endif()
        list(APPEND imported ${library})
    endforeach()
    list(JOIN imported " " imported)
    message(STATUS "${module} imports only the system's known libraries at load time: ${imported}")
endforeach()
