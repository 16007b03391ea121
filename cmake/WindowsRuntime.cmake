# Windows: every program and the library in one folder, bin/, with the GCC runtime DLLs the
# compiler was built with copied beside them, so that the programs start as they are built
# (under Wine as on Windows) and the folder is what a host ships.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(OSTREL_GCC_DLL libgcc_s_dw2-1.dll)  # DWARF unwinding on 32-bit
else()
  set(OSTREL_GCC_DLL libgcc_s_seh-1.dll)  # SEH unwinding on 64-bit
endif()
set(OSTREL_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll ${OSTREL_GCC_DLL} libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    message(FATAL_ERROR "The compiler's runtime library ${dll} was not found")
  endif()
  file(COPY ${found} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  list(APPEND OSTREL_RUNTIME_DLLS ${found})
endforeach()
