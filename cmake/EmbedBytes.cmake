# Writes INPUT's bytes as the C++ array the front-end table points at.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT}
  "#include <cstddef>\n"
  "extern const unsigned char quillmeadow_index_html_br[] = {${bytes}};\n"
  "extern const std::size_t quillmeadow_index_html_br_size = ${size};\n")
