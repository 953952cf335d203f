# Every mutable global of a product library must be named in its module's inventory of state.
# Run by CTest: cmake -DNM=... -DCASES="library|header[,header]|..." -P state_inventory.cmake
# A variable that nm places in .bss or .data (not in read-only data) and whose name no inventory
# header of its library mentions fails the test, named with its library.
set(missing "")
foreach(case IN LISTS CASES)
    string(REPLACE "|" ";" parts "${case}")
    list(POP_FRONT parts library)
    set(inventory "")
    foreach(header IN LISTS parts)
        file(READ "${header}" text)
        string(APPEND inventory "${text}")
    endforeach()
    execute_process(COMMAND "${NM}" -C -f sysv --defined-only "${library}"
        OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    string(REPLACE "\n" ";" lines "${symbols}")
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "\\|[ \t]*OBJECT[ \t]*\\|" OR NOT line MATCHES "\\|(\\.bss|\\.data)[.a-zA-Z0-9_]*[ \t]*$"
           OR line MATCHES "\\|\\.data\\.rel\\.ro" OR line MATCHES "^(guard variable|DW\\.ref\\.|__odr_asan)")
            continue()
        endif()
        string(REGEX REPLACE "[ \t]*\\|.*" "" name "${line}")
        string(REGEX REPLACE ".*::" "" name "${name}")
        if(NOT inventory MATCHES "[^A-Za-z0-9_]${name}[^A-Za-z0-9_]")
            get_filename_component(file "${library}" NAME)
            list(APPEND missing "${file}: ${name}")
        endif()
    endforeach()
endforeach()
if(missing)
    list(JOIN missing "\n  " text)
    message(FATAL_ERROR "Module-level state that no inventory names:\n  ${text}")
endif()
message(STATUS "Every mutable global is in its module's inventory.")
