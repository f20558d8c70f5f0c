# Compiles files into the program as a generated C++ table with a lookup
# function `std::optional<corvane::platform::Resource> <FUNCTION>(std::string_view path)`
# (see app/platform/platform.hpp); <header> declares it. With CSP_PAGE, the generated file also defines
# corvane::content_security_policy(), admitting that page's inline scripts and
# styles by their SHA-256 hashes.
#
#   corvane_embed_files(<output.cpp> BASE <dir> FILES <relative paths...>
#                       NAMESPACE <ns> FUNCTION <name> INCLUDE <header>
#                       [CSP_PAGE <relative path>])

set(CORVANE_EMBED_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/GenerateEmbeddedFiles.cmake)

function(corvane_embed_files output)
  cmake_parse_arguments(E "" "BASE;NAMESPACE;FUNCTION;INCLUDE;CSP_PAGE" "FILES" ${ARGN})
  set(deps)
  foreach(f ${E_FILES})
    list(APPEND deps ${E_BASE}/${f})
  endforeach()
  string(REPLACE ";" "|" files "${E_FILES}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND}
            -DOUTPUT=${output} -DBASE=${E_BASE} -DFILES=${files}
            -DNAMESPACE=${E_NAMESPACE} -DFUNCTION=${E_FUNCTION} -DINCLUDE=${E_INCLUDE}
            -DCSP_PAGE=${E_CSP_PAGE}
            -P ${CORVANE_EMBED_GENERATOR}
    DEPENDS ${deps} ${CORVANE_EMBED_GENERATOR}
    COMMENT "Embedding ${E_FUNCTION} files"
    VERBATIM)
endfunction()
