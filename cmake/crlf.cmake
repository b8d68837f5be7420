# cmake -DINPUT=FILE -DOUTPUT=FILE -P crlf.cmake: OUTPUT is INPUT with every
# line ending in CR LF, as Windows' own text files end theirs.
file(READ ${INPUT} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
