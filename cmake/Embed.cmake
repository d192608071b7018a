# quillmeadow_embed_frontend(<target> <html>): a static library holding <html>
# compressed with Brotli as the byte array the embedded front-end reads.
function(quillmeadow_embed_frontend target html)
  set(br ${CMAKE_CURRENT_BINARY_DIR}/${target}.html.br)
  set(cpp ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  add_custom_command(
    OUTPUT ${cpp}
    COMMAND ${BROTLI_TOOL} --best --force --stdout ${html} > ${br}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${br} -DOUTPUT=${cpp} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedBytes.cmake
    DEPENDS ${html} ${PROJECT_SOURCE_DIR}/cmake/EmbedBytes.cmake
    COMMENT "Compressing ${html}")
  add_library(${target} OBJECT ${cpp})
endfunction()
