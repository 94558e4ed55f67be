// The fuzz entry over the reader that opens a PDF for appending: the bytes as
// a document in memory, read with the modification-date refresh asked for,
// then the pages tree rewritten with one page more. Shared by the libFuzzer
// target and the test suite's short mutation run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/files/docs/DocStream.h"
#include "engine/files/docs/PdfRead.h"

namespace pdffuzz {

inline int OpenForAppend(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    // A block of its own, exactly the input's size, so any read past it is seen.
    std::vector<uint8_t> bytes(data, data + size);
    DocStream s{};
    if (DocStream_Open(nullptr, "rb+", &s, bytes.empty() ? nullptr : bytes.data(), int32_t(bytes.size())) <= 0)
        return 0;
    PdfExistingDocument doc;
    if (PdfRead_OpenForAppend(&s, &doc, 1, 0) != 0) return 0;
    std::string tree;
    PdfWriter_RewritePagesTree(doc.pagesTreeText, doc.tableSize, doc.pageCount + 1, &tree);
    std::string text;
    for (int32_t n : {doc.root, doc.pagesTree, doc.metadata}) PdfRead_ObjectText(&s, doc, n, &text);
    return 0;
}

}  // namespace pdffuzz
