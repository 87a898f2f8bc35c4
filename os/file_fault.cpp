// The fault-injection seam shared by both OS implementations.
#include "os/file.h"

namespace {
// One slot per FileOp, indexed by its value 0 or 1. Zero-initialised at namespace scope, so no
// fault is armed before the first injection.
struct FaultState {
    uint32_t count[2];
    uint32_t nth[2];
    FileFault fault[2];
};
FaultState g_fault;
}  // namespace

void file_fault_inject(FileOp op, uint32_t nth, FileFault fault) {
    // Rearming restarts this op's count, so nth counts from this call.
    g_fault.count[op] = 0;
    g_fault.nth[op] = nth;
    g_fault.fault[op] = fault;
}

void file_fault_clear() { g_fault = FaultState(); }

uint32_t file_op_count(FileOp op) { return g_fault.count[op]; }

int file_fault_check(FileOp op, uint32_t* count) {
    uint32_t seen = ++g_fault.count[op];
    // Fires only on exactly the nth operation. A short fault then halves the count, so 7 becomes
    // 3.
    if (g_fault.fault[op] == FILE_FAULT_NONE || seen != g_fault.nth[op]) return 1;
    if (g_fault.fault[op] == FILE_FAULT_FAIL) return 0;
    *count /= 2;
    return 1;
}
