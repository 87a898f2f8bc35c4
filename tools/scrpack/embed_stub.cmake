# Writes OUT, a C++ source that carries the bytes of IN32 and IN64 as the
# embedded 32-bit and 64-bit installer stubs (none for a path that is empty
# or missing). Run with cmake -P.
function(stub_array path name)
  set(bytes "")
  set(size 0)
  set(source "no stub")
  if(path AND EXISTS "${path}")
    set(source "${path}")
    file(SIZE "${path}" size)
    file(READ "${path}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  endif()
  set(array "// ${source}\nconst uint8_t ${name}[] = {\n${bytes}0};\nconst uint32_t ${name}Size = ${size}u;\n"
      PARENT_SCOPE)
endfunction()

stub_array("${IN32}" kStub32)
set(x86 "${array}")
stub_array("${IN64}" kStub64)
file(WRITE "${OUT}.new" "// Generated: do not edit.
#include \"tools/scrpack/scrpack.h\"

namespace {
${x86}${array}}  // namespace

const uint8_t* embedded_stub(bool x64, uint32_t* size) {
    *size = x64 ? kStub64Size : kStub32Size;
    return x64 ? kStub64 : kStub32;
}
")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
