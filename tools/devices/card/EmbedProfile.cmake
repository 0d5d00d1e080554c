# Writes the default card profile (IN) as a C++ string (OUT).
file(READ ${IN} text)
file(WRITE ${OUT} "// Generated from ${IN}.\n#include \"Profile.h\"\n\nnamespace emvcard {\n\nstd::string_view defaultProfileJson() {\n    static const char text[] = R\"json(${text})json\";\n    return {text, sizeof text - 1};\n}\n\n}  // namespace emvcard\n")
