# Writes the bytes of a file as a C++ array, so that the program carries the
# file (and a compiler cache sees its contents).
# Run as: cmake -DINPUT=<file> -DOUTPUT=<source> -DNAME=<name> -P embed_bytes.cmake
# The source defines qel::<NAME>Bytes and qel::<NAME>Size.
cmake_minimum_required(VERSION 3.25)

file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" digits)
math(EXPR size "${digits} / 2")
# Sixteen bytes a line.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${INPUT} by embed_bytes.cmake; do not edit.\n"
     "#include <cstddef>\n"
     "namespace qel {\n"
     "extern const unsigned char ${NAME}Bytes[];\n"
     "extern const std::size_t ${NAME}Size;\n"
     "alignas(16) const unsigned char ${NAME}Bytes[] = {\n${bytes}\n};\n"
     "const std::size_t ${NAME}Size = ${size};\n"
     "}  // namespace qel\n")
# An unchanged module leaves the source (and the program) as they are.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
