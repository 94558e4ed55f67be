// libFuzzer target: opening a PDF held in memory for appending.
#include "PdfAppendFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return pdffuzz::OpenForAppend(data, size);
}
