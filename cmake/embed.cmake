# Writes a C++ source that returns the bytes of INPUT from FUNCTION.
# Usage: cmake -DINPUT=... -DOUTPUT=... -DFUNCTION=ns::name -P embed.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "::[^:]*$" "" ns "${FUNCTION}")
string(REGEX REPLACE "^.*::" "" fn "${FUNCTION}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.\n#include <string_view>\nnamespace ${ns} {\nnamespace {\nconst char kData[] = {${bytes} '\\0'};\n}\nstd::string_view ${fn}() { return std::string_view(kData, ${size}); }\n}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
