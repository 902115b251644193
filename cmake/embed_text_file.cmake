# Run by tabulor_embed_text at build time: cmake -DINPUT= -DOUTPUT= -DNAME= -DNAMESPACE= -P.
# Writes OUTPUT, a C++ source defining NAMESPACE::NAME as the text of INPUT. Every line is
# one string literal ending in \n; backslashes, quotes and `?` (no trigraph can form) are
# escaped, and the bytes of UTF-8 texts are kept as they are.
file(READ "${INPUT}" text)
get_filename_component(FILE_NAME "${INPUT}" NAME)
string(REPLACE "\\" "\\\\" text "${text}")
string(REPLACE "\"" "\\\"" text "${text}")
string(REPLACE "?" "\\?" text "${text}")
string(REPLACE "\t" "\\t" text "${text}")
string(REPLACE "\r" "\\r" text "${text}")
# Each line break ends its literal; the next line opens the next one.
string(REPLACE "\n" "\\n\"\n    \"" text "${text}")
file(WRITE "${OUTPUT}"
  "// Made at build time from ${FILE_NAME}; edit that file, not this one.\n"
  "namespace ${NAMESPACE} {\n"
  "extern const char ${NAME}[];\n"
  "const char ${NAME}[] =\n"
  "    \"${text}\";\n"
  "}\n")
