// Document stream, ZIP records and CRC-32, and the writers' parameter records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/files/FilesTestUtil.h"
#include "engine/files/layers/DocRecords.h"
#include "engine/files/docs/DocStream.h"
#include "engine/files/docs/Zip.h"

namespace {

using filestest::MustRun;
using filestest::Run;
using filestest::TempPath;

// An open with "rb+" starts after the last non-zero byte, so trailing zeros count as free room
// while a zero between data bytes is kept: {'a', 'b', 0, 'c', 0} opens at 4. "wb" and "rb" start
// at 0 with usedSize 0 whatever the buffer holds.
TEST(DocStream, OpenFindsTheDataOfAnUpdateBuffer) {
    struct Case { std::vector<uint8_t> bytes; const char* mode; int32_t position; };
    const Case cases[] = {
        {{0, 0, 0, 0}, "rb+", 0},
        {{'a', 'b', 0, 0, 0}, "rb+", 2},
        {{'a', 'b', 0, 'c', 0}, "rb+", 4},
        {{'a', 'b', 0, 0}, "wb", 0},
        {{'a', 'b', 0, 0}, "rb", 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = c.bytes;
        DocStream s{};
        EXPECT_EQ(DocStream_Open(nullptr, c.mode, &s, b.data(), int32_t(b.size())), c.position);
        EXPECT_EQ(s.isOpen, 1);
        EXPECT_EQ(s.position, c.position);
        EXPECT_EQ(s.usedSize, c.position);
        EXPECT_EQ(s.readMode, c.mode[0] == 'r' ? 1 : 0);
    }
    // A null buffer or a negative length leaves the stream closed. The return value is 0, the same
    // as for a good open at position 0, so only isOpen tells the two apart.
    DocStream s{};
    EXPECT_EQ(DocStream_Open(nullptr, "wb", &s, nullptr, 10), 0);
    EXPECT_EQ(s.isOpen, 0);
    uint8_t one = 0;
    EXPECT_EQ(DocStream_Open(nullptr, "wb", &s, &one, -1), 0);
    EXPECT_EQ(s.isOpen, 0);
}

TEST(DocStream, MemoryWritesMeasureWhatDoesNotFit) {
    std::vector<uint8_t> b(100, 0);
    DocStream s{};
    DocStream_Open(nullptr, "wb", &s, b.data(), 100);
    std::vector<uint8_t> ten(10, 0x5A);
    DocStream_Seek(&s, 95, 0);
    // Ten bytes from 95 end at 105, past the 100 available. The write is all or nothing: not even
    // the five bytes that would fit are copied, yet position and usedSize advance so that the
    // caller learns the length needed.
    DocStream_Write(ten.data(), 1, 10, &s);
    EXPECT_EQ(s.overflow, 1);
    EXPECT_EQ(s.position, 105);
    EXPECT_EQ(s.usedSize, 105);
    EXPECT_EQ(std::count(b.begin(), b.end(), 0x5A), 0) << "nothing may be copied";

    // Seeks from the end, and out of the block with and without read mode.
    std::vector<uint8_t> data(100, 1);
    // All 100 bytes are non-zero, so the used length is 100 and -22 from the end lands on 78. In
    // read mode a seek before the start stops at 0 and sets overflow.
    DocStream r{};
    DocStream_Open(nullptr, "rb+", &r, data.data(), 100);
    EXPECT_EQ(DocStream_Seek(&r, -22, 2), 78);
    EXPECT_EQ(r.overflow, 0);
    EXPECT_EQ(DocStream_Seek(&r, -5, 0), 0);
    EXPECT_EQ(r.overflow, 1);

    // In write mode the negative position is kept instead of being raised to 0. The ten bytes
    // written from -5 would reach into the block, and still none may be copied.
    DocStream w{};
    DocStream_Open(nullptr, "wb", &w, b.data(), 100);
    EXPECT_EQ(DocStream_Seek(&w, -5, 0), -5);
    EXPECT_EQ(w.overflow, 1);
    DocStream_Write(ten.data(), 1, 10, &w);
    EXPECT_EQ(std::count(b.begin(), b.end(), 0x5A), 0);

    // A stream without memory counts the whole length (the measuring pass).
    DocStream m{};
    // Length 0 is accepted with a non-null pointer, unlike the negative length above. Seven writes
    // of 2 * 5 bytes then count up to 70.
    DocStream_Open(nullptr, "wb", &m, b.data(), 0);
    for (int i = 0; i < 7; ++i) DocStream_Write(ten.data(), 2, 5, &m);
    EXPECT_EQ(m.usedSize, 70);
    EXPECT_EQ(m.overflow, 1);
}

TEST(DocStream, MemoryReadsComeShortAtTheEnd) {
    std::vector<uint8_t> b = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    DocStream s{};
    DocStream_Open(nullptr, "rb+", &s, b.data(), 9);
    DocStream_Seek(&s, 4, 0);
    uint8_t out[8] = {};
    // Four elements of 2 bytes are asked for at position 4, where 5 bytes remain. The return value
    // counts whole elements, 2, but the fifth byte is copied too and the stream is left at its
    // end.
    EXPECT_EQ(DocStream_Read(out, 2, 4, &s), 2u);
    EXPECT_EQ(std::memcmp(out, b.data() + 4, 5), 0);
    EXPECT_EQ(s.overflow, 1);
    EXPECT_EQ(DocStream_Read(out, 1, 1, &s), 0u);
    EXPECT_EQ(DocStream_Read(out, 0, 4, &s), 0u) << "size 0 reads nothing";
    EXPECT_EQ(DocStream_Read(out, 1, 1, nullptr), 0u);
    EXPECT_EQ(DocStream_Seek(nullptr, 1, 0), 0);
    EXPECT_EQ(DocStream_Tell(nullptr), 0);
}

TEST(DocStream, FileModeRoundTripsWith64BitPositions) {
    std::string path = TempPath("stream.bin");
    DocStream s{};
    EXPECT_EQ(DocStream_Open(path.c_str(), "wb", &s, nullptr, 0), 1);
    ASSERT_EQ(s.isOpen, 1);
    DocStream_Write("hello world", 1, 11, &s);
    EXPECT_EQ(DocStream_Tell64(&s), 11);
    EXPECT_EQ(DocStream_Close(&s), 0);
    DocStream r{};
    DocStream_Open(path.c_str(), "rb", &r, nullptr, 0);
    EXPECT_EQ(DocStream_Seek64(&r, -5, 2), 6);
    char word[6] = {};
    EXPECT_EQ(DocStream_Read(word, 1, 5, &r), 5u);
    EXPECT_STREQ(word, "world");
    DocStream_Close(&r);
    DocStream missing{};
    // Opening a path returns 1 even when the file cannot be opened, so isOpen has to be checked
    // here as well.
    EXPECT_EQ(DocStream_Open((path + ".none").c_str(), "rb", &missing, nullptr, 0), 1);
    EXPECT_EQ(missing.isOpen, 0);
}

// The ZIP flavour of CRC-32; 0xCBF43926 is its customary check value for "123456789". Empty input
// gives 0, even with a null pointer.
TEST(Crc32, KnownValues) {
    EXPECT_EQ(Crc32_Compute(reinterpret_cast<const uint8_t*>("abc"), 3), 0x352441C2u);
    EXPECT_EQ(Crc32_Compute(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(Crc32_Compute(nullptr, 0), 0u);
    EXPECT_EQ(Crc32_Table()[1], 0x77073096u);
}

// Writes a stored archive of the given members into memory or a file.
std::vector<uint8_t> WriteArchive(const std::vector<std::pair<std::string, std::string>>& members,
                                  const char* comment = nullptr) {
    std::vector<uint8_t> buffer(1 << 16, 0);
    DocStream s{};
    DocStream_Open(nullptr, "wb", &s, buffer.data(), int32_t(buffer.size()));
    std::vector<ZipEntry> entries(members.size());
    ZipEntries_Clear(entries.data(), int32_t(entries.size()));
    int32_t count = 0;
    for (const auto& [name, data] : members) {
        // Zip_AddEntry raises count, which is why the new entry is then found at count - 1.
        EXPECT_EQ(Zip_AddEntry(entries.data(), name.c_str(), 0x5A21, 0x6000,
                               reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size()),
                               &count), 0);
        Zip_WriteLocalFile(&entries[count - 1], reinterpret_cast<const uint8_t*>(data.data()), &s);
    }
    // The end record carries the directory's offset and size, so the position is taken after the
    // last local file and again after the last directory record.
    uint32_t dirOffset = uint32_t(DocStream_Tell(&s));
    for (int32_t i = 0; i < count; ++i) Zip_WriteCentralDirectory(&entries[i], &s);
    uint32_t dirSize = uint32_t(DocStream_Tell(&s)) - dirOffset;
    Zip_WriteEndRecord(count, dirSize, dirOffset, comment,
                       uint16_t(comment ? std::strlen(comment) : 0), &s);
    EXPECT_EQ(s.overflow, 0);
    buffer.resize(size_t(s.usedSize));
    ZipEntries_Free(entries.data(), count);
    return buffer;
}

TEST(Zip, WrittenArchivePassesUnzipAndReadsBack) {
    auto bytes = WriteArchive({{"FixedDocSeq.fdseq", "<seq/>"},
                               {"Documents/1/Pages/1.fpage", std::string(3000, 'x')},
                               {"empty.txt", ""}},
                              "hello");
    // Each member takes 30 bytes plus name and data, then 46 plus name in the directory; the end
    // record takes 22 plus the comment. That makes 3363 bytes, with no extra fields or data
    // descriptors.
    EXPECT_EQ(bytes.size(), size_t(30 + 17 + 6 + 30 + 25 + 3000 + 30 + 9 +
                                   46 * 3 + 17 + 25 + 9 + 22 + 5));
    std::string path = TempPath("a.zip");
    filestest::WriteBytes(path, bytes);
    MustRun("unzip -t '" + path + "'");
    std::string listing = MustRun("unzip -Z -v '" + path + "'");
    EXPECT_NE(listing.find("compression method:                             none (stored)"),
              std::string::npos) << listing;

    // Read it back through the readers.
    DocStream s{};
    DocStream_Open(nullptr, "rb", &s, bytes.data(), int32_t(bytes.size()));
    // An "rb" open left usedSize at 0, so the archive's length is set by hand before seeking from
    // the end.
    s.usedSize = int32_t(bytes.size());
    // The comment follows the end record, so its 5 bytes must be stepped over too: 3363 - 27 =
    // 3336.
    DocStream_Seek(&s, -(ZIP_END_RECORD_BYTES + 5), 2);
    ZipEndRecord end{};
    ZipEndRecord_Clear(&end);
    ASSERT_EQ(Zip_ReadEndRecord(&end, &s), 0);
    EXPECT_EQ(end.totalEntries, 3);
    EXPECT_EQ(end.commentLength, 5);
    EXPECT_STREQ(end.comment, "hello");
    std::vector<ZipEntry> dir(3);
    ZipEntries_Clear(dir.data(), 3);
    DocStream_Seek(&s, int32_t(end.directoryOffset), 0);
    ASSERT_EQ(Zip_ReadCentralDirectory(3, dir.data(), &s), 0);
    EXPECT_STREQ(dir[1].name, "Documents/1/Pages/1.fpage");
    EXPECT_EQ(dir[1].uncompressedSize, 3000u);
    EXPECT_EQ(dir[1].modDate, 0x5A21);
    ZipEntry local{};
    // The second member starts after the first one's 30 + 17 + 6 bytes, at 53.
    DocStream_Seek(&s, int32_t(dir[1].localHeaderOffset), 0);
    ASSERT_EQ(Zip_ReadLocalFile(&local, &s), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(local.data)), std::string(3000, 'x'));
    EXPECT_EQ(local.crc32, dir[1].crc32);
    ZipEntries_Free(&local, 1);
    ZipEntries_Free(dir.data(), 3);
    ZipEndRecord_Free(&end);
    EXPECT_EQ(end.comment, nullptr);
}

TEST(Zip, ReadersRefuseMalformedRecords) {
    auto bytes = WriteArchive({{"a.txt", "abc"}});
    auto readLocal = [](std::vector<uint8_t> b) {
        DocStream s{};
        DocStream_Open(nullptr, "rb", &s, b.data(), int32_t(b.size()));
        s.usedSize = int32_t(b.size());
        ZipEntry e{};
        EngineStatus st = Zip_ReadLocalFile(&e, &s);
        // Sampled before the entry is freed, to show whether a refusal came before or after memory
        // was allocated.
        bool allocated = e.name || e.data || e.extra;
        ZipEntries_Free(&e, 1);
        return std::make_pair(st, allocated);
    };
    EXPECT_EQ(readLocal(bytes), std::make_pair(0, true));
    auto directoryFirst = bytes;
    // Turns the local header's signature into that of a directory record, which must be refused
    // before anything is allocated.
    directoryFirst[2] = 0x01, directoryFirst[3] = 0x02;   // 0x02014b50
    EXPECT_EQ(readLocal(directoryFirst), std::make_pair(-8, false));
    auto deflated = bytes;
    deflated[8] = 8;   // method 8: deflate
    EXPECT_EQ(readLocal(deflated).first, -8);
    auto huge = bytes;
    // The claimed size must be refused before it is used for an allocation of almost 4 GiB.
    for (int i = 22; i < 26; ++i) huge[size_t(i)] = 0xFF;   // uncompressed size 0xFFFFFFFF
    EXPECT_EQ(readLocal(huge), std::make_pair(-8, false));
    EXPECT_EQ(readLocal(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20)).first, -8);

    // Every truncation of the archive and every flipped byte: an error or a
    // clean read, never a fault (the sanitizer build checks the memory).
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        std::vector<uint8_t> b(bytes.begin(), bytes.begin() + long(cut));
        // The extra zero keeps the buffer non-empty when cut is 0.
        b.push_back(0);
        readLocal(b);
        for (int which = 0; which < 2; ++which) {
            auto f = bytes;
            f[cut] ^= uint8_t(which ? 0xFF : 0x80);
            DocStream s{};
            DocStream_Open(nullptr, "rb", &s, f.data(), int32_t(f.size()));
            s.usedSize = int32_t(f.size());
            ZipEntry dir[2] = {};
            ZipEndRecord end{};
            DocStream_Seek(&s, -ZIP_END_RECORD_BYTES, 2);
            // The array holds two entries, and a flipped count byte turns 1 into 129 or 254, so
            // the count is checked before the directory is read.
            if (Zip_ReadEndRecord(&end, &s) == 0 && end.totalEntries <= 2) {
                DocStream_Seek(&s, int32_t(end.directoryOffset), 0);
                Zip_ReadCentralDirectory(end.totalEntries, dir, &s);
            }
            // Runs after failed reads too; the records start zeroed, so entries never filled hold
            // no pointers.
            ZipEntries_Free(dir, 2);
            ZipEndRecord_Free(&end);
        }
    }
}

TEST(DocRecords, DefaultsAndLayerArray) {
    OutputBinarizeParams p;
    InitOutputBinarizeParams(&p);
    OutputParams_SelectBand(&p, 200);
    EXPECT_EQ(p.activeQuality, 30);
    EXPECT_EQ(p.activeFactor, 1);
    EXPECT_DOUBLE_EQ(p.activeRate, 0.02);
    EXPECT_EQ(p.activeRateFactor, 1);
    EXPECT_EQ(p.maskMode, 1);
    EXPECT_EQ(p.jpeg2000Layers, 1);
    // Each limit belongs to the band above it: 139 is still band 0, 140 is band 1.
    const std::pair<int, int> bands[] = {{139, 0}, {140, 1}, {199, 1}, {200, 2}, {299, 2}, {300, 3}};
    for (auto [dpi, band] : bands) EXPECT_EQ(OutputParams_BandFor(dpi), band) << dpi;

    std::vector<ColorLayer> layers(COLOR_LAYER_SLOTS);
    ColorLayer_InitLayers(layers.data(), 0.004, 0, COLOR_LAYER_SLOTS);
    ASSERT_EQ(Image_Alloc(&layers[3].mask, 1, 1, -1, 16, 16, 300, 300, 1), 0);
    ASSERT_EQ(Image_Alloc(&layers[3].color, 24, 3, -1, 1, 1, 1, 1, 1), 0);
    // Changed so that the loop below can tell that freeing also puts factor back to -1, besides
    // releasing the images. The other slots hold no images and must pass through the same call.
    layers[3].factor = 2;
    ColorLayer_FreeLayers(layers.data(), 0, COLOR_LAYER_SLOTS);
    for (const ColorLayer& l : layers) {
        EXPECT_EQ(l.factor, -1);
        EXPECT_DOUBLE_EQ(l.rate, 0.004);
        EXPECT_EQ(l.mask.buffer, nullptr);
        EXPECT_EQ(l.color.rows, nullptr);
    }
}

}  // namespace
