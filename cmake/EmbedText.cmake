# tabulor_embed_text(<target> <namespace> <name>=<file>...)
# Each file becomes a generated C++ source that defines `extern const char <name>[]` in
# <namespace> with the file's text, byte for byte, as one string literal per line (no raw
# string, so no compiler's limit on their length applies). The source is made again at
# build time whenever its file changes, and is compiled into <target>.
function(tabulor_embed_text target namespace)
  foreach(pair ${ARGN})
    string(REGEX MATCH "^([A-Za-z_][A-Za-z0-9_]*)=(.+)$" matched "${pair}")
    if(NOT matched)
      message(FATAL_ERROR "tabulor_embed_text: expected <name>=<file>, got ${pair}")
    endif()
    set(name ${CMAKE_MATCH_1})
    get_filename_component(input ${CMAKE_MATCH_2} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(file_name ${input} NAME)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${file_name}.cpp)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAME=${name} -DNAMESPACE=${namespace}
              -P ${TABULOR_EMBED_TEXT_SCRIPT}
      DEPENDS ${input} ${TABULOR_EMBED_TEXT_SCRIPT}
      COMMENT "Embedding ${file_name}"
      VERBATIM)
    target_sources(${target} PRIVATE ${output})
  endforeach()
endfunction()

set(TABULOR_EMBED_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_text_file.cmake)
