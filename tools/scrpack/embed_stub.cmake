# Writes OUT, a C++ source that carries the bytes of IN as the embedded
# installer stub (none when IN is empty or missing). Run with cmake -P.
set(bytes "")
set(size 0)
set(source "no stub")
if(IN AND EXISTS "${IN}")
  set(source "${IN}")
  file(SIZE "${IN}" size)
  file(READ "${IN}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
endif()
file(WRITE "${OUT}.new" "// Generated from ${source}: do not edit.
#include \"tools/scrpack/scrpack.h\"

namespace {
const uint8_t kStub[] = {
${bytes}0};
}  // namespace

const uint8_t* embedded_stub(uint32_t* size) {
    *size = ${size}u;
    return kStub;
}
")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
