// File storage: the FileTable and the file functions.
#include "internal/FileTable.h"

namespace termsdk {

namespace {
FileSlot g_fileTable[kFileSlots];
}

FileSlot *fileTable() { return g_fileTable; }

int findFreeFileSlot() {
    for (int i = 0; i < kFileSlots; ++i) {
        if (g_fileTable[i].inUse == 0) return i;
    }
    return -1;
}

}  // namespace termsdk
