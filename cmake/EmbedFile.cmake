# cmake -DINPUT=file -DOUTPUT=source.cpp -DNAME=Symbol -P EmbedFile.cmake
# Writes a C++ source defining `extern const unsigned char NAME[]` and `extern const size_t NAME##Size` in
# namespace Tolvane with the file's bytes.
file( READ ${INPUT} bytes HEX )
string( LENGTH "${bytes}" length )
math( EXPR size "${length} / 2" )
string( REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}" )
string( REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}" )
file( WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\nnamespace Tolvane\n{\n\textern const unsigned char ${NAME}[];\n\textern const size_t ${NAME}Size;\n\tconst unsigned char ${NAME}[] = {\n${bytes}\n\t};\n\tconst size_t ${NAME}Size = ${size};\n}\n" )
