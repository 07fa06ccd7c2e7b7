# Writes OUTPUT, a header holding INPUT's text as `inline constexpr std::string_view NAME`.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "// generated from ${INPUT} by embed_text.cmake - do not edit\n"
  "#pragma once\n#include <string_view>\nnamespace ravlo::shell::window {\n"
  "inline constexpr char ${NAME}_bytes[] = {${bytes} '\\0'};\n"
  "inline constexpr std::string_view ${NAME}{${NAME}_bytes, sizeof ${NAME}_bytes - 1};\n"
  "}  // namespace ravlo::shell::window\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
