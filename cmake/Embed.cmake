# quillmeadow_embed_frontend(<target> <html>): a static library holding <html>
# compressed with Brotli as the byte array the embedded front-end reads.
function(quillmeadow_embed_frontend target html)
  set(br ${CMAKE_CURRENT_BINARY_DIR}/${target}.html.br)
  set(cpp ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  add_custom_command(
    OUTPUT ${cpp}
    COMMAND ${BROTLI_TOOL} --best --force --stdout ${html} > ${br}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${br} -DOUTPUT=${cpp} -DNAME=quillmeadow_index_html_br
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedBytes.cmake
    DEPENDS ${html} ${PROJECT_SOURCE_DIR}/cmake/EmbedBytes.cmake
    COMMENT "Compressing ${html}")
  add_library(${target} OBJECT ${cpp})
endfunction()

# quillmeadow_embed_scripts(<target> <js>...): an object library holding each
# <js> as it is (uncompressed: a script is small, and read once per process)
# as the byte array quillmeadow_<name>_js and its size, quillmeadow_<name>_js_size,
# <name> being the file's name without ".js".
function(quillmeadow_embed_scripts target)
  set(sources)
  foreach(js ${ARGN})
    get_filename_component(name ${js} NAME_WE)
    set(cpp ${CMAKE_CURRENT_BINARY_DIR}/${target}/${name}_js.cpp)
    add_custom_command(
      OUTPUT ${cpp}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${js} -DOUTPUT=${cpp} -DNAME=quillmeadow_${name}_js
              -P ${PROJECT_SOURCE_DIR}/cmake/EmbedBytes.cmake
      DEPENDS ${js} ${PROJECT_SOURCE_DIR}/cmake/EmbedBytes.cmake
      COMMENT "Embedding ${js}")
    list(APPEND sources ${cpp})
  endforeach()
  add_library(${target} OBJECT ${sources})
endfunction()
