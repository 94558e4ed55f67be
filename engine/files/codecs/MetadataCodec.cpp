// MetadataCodec.cpp: metadata text to Exif/GPS directories and back (see
// MetadataCodec.h).
//
// Building: for each directory the rows of MetadataLabelTable whose label
// occurs in the text are counted, then written in table order; values of up
// to 4 bytes stay in the entry, the rest follow the entries in the value area.
// Numbers are runs of digits, anything else separates them, and a '-' right
// before a number negates it for SRATIONAL rows only.
//
// Reading: entries are looked up by tag alone; the row's type decides how a
// value is printed (a rational under a SHORT row, the gain control of earlier
// releases, prints its whole quotient), and the value must lie wholly inside the window for that
// printing (an entry declared BYTE x 8 for a RATIONAL row would otherwise be
// printed as 64 bytes). Exif and GPS pointers are followed through a visited
// set shared by the whole walk, so a hostile file can neither loop nor make
// the walk fan out.
//
// Earlier releases numbered the GPS fields from the eleventh on by position
// written in decimal and read as hexadecimal (0x0010 to 0x0030 where the
// standard has 0x000A to 0x001E). The two numberings share 0x0010 to 0x0019
// with different meanings, so each directory is judged by its own entries
// first: a tag only the standard uses (0x000A to 0x000F, 0x001A to 0x001F)
// or only the old numbering uses (0x0020 to 0x0029, 0x0030) decides; else
// the types of tags 0x0012 to 0x0018, which differ between the two meanings,
// vote; a directory that shows nothing either way is read as the standard's.
#include "engine/files/codecs/MetadataCodec.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "engine/core/base/Mem.h"
#include "engine/files/codecs/CodecIo.h"
#include "engine/files/codecs/ImageFiles.h"

using codec::Get16;
using codec::Get32;
using codec::Put16;
using codec::Put32;
using codec::PutLE16;
using codec::PutLE32;
using codec::GetLE16;
using codec::GetLE32;
using codec::PutBE16;
using codec::PutBE32;

namespace {

constexpr uint32_t kEntryBytes = 12;
// Written as SHORT; earlier releases wrote it RATIONAL, so text read from
// their files may hold it as a pair.
constexpr uint16_t kGainControlTag = 0xA407;

// The value of a label: from its end to the next "\n" (exclusive).
bool LabelValue(const char* text, const char* label, const char** begin, size_t* length) {
    const char* at = std::strstr(text, label);
    if (!at) return false;
    const char* value = at + std::strlen(label);
    const char* end = std::strchr(value, '\n');
    *begin = value;
    *length = end ? size_t(end - value) : std::strlen(value);
    return end != nullptr;
}

bool OutOfLine(uint16_t type, uint32_t count) {
    switch (type) {
    case TIFF_TYPE_BYTE:
    case TIFF_TYPE_ASCII:
    case TIFF_TYPE_UNDEFINED: return count > 4;
    case TIFF_TYPE_SHORT: return count > 2;
    case TIFF_TYPE_LONG: return count > 1;
    case TIFF_TYPE_RATIONAL:
    case TIFF_TYPE_SRATIONAL: return true;
    default: return false;
    }
}

struct DirectoryBuild {
    uint8_t* blob;
    uint32_t capacity;
    uint32_t base;
    bool bigEndian;
    uint32_t entries;     // entries written
    uint32_t valuePos;    // next free byte of the value area
};

// Collects the numbers of a value text, each wrapped to `width` bytes.
uint32_t CollectNumbers(const char* value, size_t length, bool signs, int width, uint32_t* out) {
    uint32_t n = 0;
    size_t i = 0;
    while (i < length) {
        if (value[i] < '0' || value[i] > '9') {
            ++i;
            continue;
        }
        bool negative = signs && i > 0 && value[i - 1] == '-';
        uint32_t v = 0;
        while (i < length && value[i] >= '0' && value[i] <= '9') v = v * 10 + uint32_t(value[i++] - '0');
        if (negative) v = uint32_t(0) - v;
        if (width == 1) v &= 0xFF;
        if (width == 2) v &= 0xFFFF;
        out[n++] = v;
    }
    return n;
}

EngineStatus BuildExifEntry(DirectoryBuild& d, const MetadataLabelRow& row, const char* text) {
    const char* value;
    size_t length;
    if (!LabelValue(text, row.label, &value, &length)) return ENGINE_BAD_METADATA;
    if (length > 0xFFFF0) return ENGINE_BAD_METADATA;
    uint8_t* entry = d.blob + 2 + kEntryBytes * d.entries;
    uint8_t field[4] = {0, 0, 0, 0};
    uint32_t count = 0;
    EngineStatus status = ENGINE_OK;

    if (row.type == TIFF_TYPE_ASCII) {
        count = uint32_t(length) + 1;
        if (row.maxCount && (count < row.minCount || count > row.maxCount)) return ENGINE_BAD_METADATA;
        if (count <= 4) {
            std::memcpy(field, value, length);
        } else {
            uint32_t offset;
            if (uint64_t(d.valuePos) + count > d.capacity) return ENGINE_BAD_METADATA;
            std::memcpy(d.blob + d.valuePos, value, length);
            d.blob[d.valuePos + length] = 0;
            offset = d.base + d.valuePos;
            d.valuePos += count;
            PutLE32(field, offset);
        }
    } else {
        const bool rational = row.type == TIFF_TYPE_RATIONAL || row.type == TIFF_TYPE_SRATIONAL;
        const bool gainPair = row.tag == kGainControlTag;
        const int width = row.type == TIFF_TYPE_SHORT ? 2
                          : (row.type == TIFF_TYPE_BYTE || row.type == TIFF_TYPE_UNDEFINED) ? 1 : 4;
        codec::MemBlock numbers((length / 2 + 1) * sizeof(uint32_t));
        if (!numbers) return ENGINE_NO_MEMORY;
        uint32_t* v = reinterpret_cast<uint32_t*>(numbers.data());
        uint32_t n = CollectNumbers(value, length, row.type == TIFF_TYPE_SRATIONAL, gainPair ? 4 : width, v);
        if (gainPair && n == 2) {
            // "2/1": a gain control in the rational notation of earlier releases.
            v[0] = v[1] ? v[0] / v[1] : v[0];
            n = 1;
        }
        if (gainPair) for (uint32_t i = 0; i < n; ++i) v[i] &= 0xFFFF;
        count = rational ? n / 2 : n;
        if (row.maxCount && (count < row.minCount || count > row.maxCount)) return ENGINE_BAD_METADATA;
        const uint32_t items = rational ? 2 * count : count;
        if (!OutOfLine(row.type, count)) {
            // At most four bytes, two shorts or one long stay in the entry.
            if (width == 1) {
                for (uint32_t i = 0; i < items && i < 4; ++i) field[i] = uint8_t(v[i]);
            } else if (width == 2) {
                for (uint32_t i = 0; i < items && i < 2; ++i) PutLE16(field + 2 * i, v[i]);
            } else if (items > 0) {
                PutLE32(field, v[0]);
            }
        } else {
            const uint64_t bytes = uint64_t(items) * uint32_t(width);
            if (uint64_t(d.valuePos) + bytes > d.capacity) return ENGINE_BAD_METADATA;
            uint8_t* p = d.blob + d.valuePos;
            for (uint32_t i = 0; i < items; ++i) {
                if (width == 1) p[i] = uint8_t(v[i]);
                else if (width == 2) Put16(p + 2 * i, v[i], d.bigEndian);
                else Put32(p + 4 * i, v[i], d.bigEndian);
            }
            PutLE32(field, d.base + d.valuePos);
            d.valuePos += uint32_t(bytes);
        }
    }
    PutLE16(entry, row.tag);
    PutLE16(entry + 2, row.type);
    PutLE32(entry + 4, count);
    std::memcpy(entry + 8, field, 4);
    ++d.entries;
    return status;
}

// Builds the directory of `which`; pointer entries follow for IFD0.
EngineStatus BuildDirectory(const char* text, MetadataDirectory which, uint32_t base, bool bigEndian,
                            int exifPointer, int gpsPointer, int32_t* present, int32_t* size,
                            uint8_t* blob) {
    const int32_t capacity = *size;
    *present = 0;
    *size = 0;
    uint32_t n = 0;
    for (size_t i = 0; i < kMetadataWrittenRows; ++i)
        if (MetadataLabelTable[i].directory == which && std::strstr(text, MetadataLabelTable[i].label)) ++n;
    n += uint32_t(exifPointer + gpsPointer);
    if (n == 0) return ENGINE_OK;
    DirectoryBuild d{blob, capacity > 0 ? uint32_t(capacity) : 0, base, bigEndian, 0, 2 + kEntryBytes * n + 4};
    if (!blob || d.valuePos > d.capacity) return ENGINE_BAD_METADATA;
    PutLE16(blob, n);
    PutLE32(blob + 2 + kEntryBytes * n, 0);
    *present = 1;
    for (size_t i = 0; i < kMetadataWrittenRows; ++i) {
        const MetadataLabelRow& row = MetadataLabelTable[i];
        if (row.directory != which || !std::strstr(text, row.label)) continue;
        EngineStatus status = BuildExifEntry(d, row, text);
        if (status != ENGINE_OK) return status;
    }
    for (uint16_t tag : {uint16_t(EXIF_TAG_EXIF_IFD), uint16_t(EXIF_TAG_GPS_IFD)}) {
        if ((tag == EXIF_TAG_EXIF_IFD && !exifPointer) || (tag == EXIF_TAG_GPS_IFD && !gpsPointer)) continue;
        uint8_t* entry = blob + 2 + kEntryBytes * d.entries;
        PutLE16(entry, tag);
        PutLE16(entry + 2, TIFF_TYPE_LONG);
        PutLE32(entry + 4, 1);
        PutLE32(entry + 8, 0);  // set below to the end of the value area
        ++d.entries;
    }
    for (uint32_t i = 0; i < d.entries; ++i) {
        uint8_t* entry = blob + 2 + kEntryBytes * i;
        uint16_t tag = GetLE16(entry);
        if (tag == EXIF_TAG_EXIF_IFD || tag == EXIF_TAG_GPS_IFD) PutLE32(entry + 8, base + d.valuePos);
    }
    *size = int32_t(d.valuePos);
    return ENGINE_OK;
}

// --- reading ----------------------------------------------------------------

const MetadataLabelRow* RowForTag(uint16_t tag) {
    for (size_t i = 0; i < MetadataLabelTableSize; ++i)
        if (MetadataLabelTable[i].tag == tag) return &MetadataLabelTable[i];
    return nullptr;
}

uint32_t TypeSize(uint16_t type) {
    switch (type) {
    case TIFF_TYPE_BYTE:
    case TIFF_TYPE_ASCII:
    case TIFF_TYPE_UNDEFINED: return 1;
    case TIFF_TYPE_SHORT: return 2;
    case TIFF_TYPE_LONG:
    case TIFF_TYPE_SLONG: return 4;
    case TIFF_TYPE_RATIONAL:
    case TIFF_TYPE_SRATIONAL: return 8;
    default: return 0;
    }
}

// Per-value room the formatters keep for each printing type.
uint32_t ReservePerValue(uint16_t type) {
    switch (type) {
    case TIFF_TYPE_SHORT:
    case TIFF_TYPE_LONG: return 12;
    case TIFF_TYPE_RATIONAL:
    case TIFF_TYPE_SRATIONAL: return 21;
    case TIFF_TYPE_ASCII: return 1;
    default: return 6;
    }
}

// Appends one line to the text, whole or not at all.
class LineWriter {
public:
    LineWriter(char* text, size_t capacity) : text_(text), capacity_(capacity) {
        start_ = strnlen(text, capacity);
        pos_ = start_;
        ok_ = start_ < capacity;
    }
    void Add(const char* format, ...) {
        if (!ok_) return;
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(text_ + pos_, capacity_ - pos_, format, args);
        va_end(args);
        if (n < 0 || size_t(n) >= capacity_ - pos_) {
            ok_ = false;
            return;
        }
        pos_ += size_t(n);
    }
    void AddChars(const char* s, size_t n) {
        if (!ok_) return;
        if (n >= capacity_ - pos_) {
            ok_ = false;
            return;
        }
        std::memcpy(text_ + pos_, s, n);
        pos_ += n;
        text_[pos_] = 0;
    }
    void Finish() {
        if (ok_) Add("\n");
        if (!ok_) text_[start_] = 0;
    }

private:
    char* text_;
    size_t capacity_, start_, pos_;
    bool ok_;
};

struct ParseState {
    char* text;
    size_t capacity;
    bool be;
    const uint8_t* window;
    size_t length;
    uint32_t windowOffset;
    double* x;
    double* y;
    int32_t* unit;
    uint32_t visited[32];
    int visitedCount;
};

// Window position of file offset v with n bytes, or nullptr when outside.
const uint8_t* InWindow(const ParseState& s, uint64_t v, uint64_t n) {
    if (v < s.windowOffset) return nullptr;
    uint64_t at = v - s.windowOffset;
    if (at > s.length || n > s.length - at) return nullptr;
    return s.window + at;
}

// A SHORT row's value stored as a rational (the gain control of earlier
// releases): each pair's whole quotient.
int32_t RationalAsShort(const uint8_t* p, bool be, bool isSigned) {
    uint32_t num = Get32(p, be), den = Get32(p + 4, be);
    if (isSigned) return den == 0 ? int32_t(num) : int32_t(int64_t(int32_t(num)) / int32_t(den));
    return int32_t(den == 0 ? num : num / den);
}

void PrintEntry(ParseState& s, const MetadataLabelRow& row, uint16_t declared, const uint8_t* p,
                uint32_t count) {
    if (s.capacity == 0) return;
    size_t length = strnlen(s.text, s.capacity);
    uint64_t reserve = uint64_t(count) * ReservePerValue(row.type);
    if (length + std::strlen(row.label) + reserve >= s.capacity) return;
    LineWriter line(s.text, s.capacity);
    line.Add("%s", row.label);
    for (uint32_t i = 0; i < count; ++i) {
        const char* sep = i ? ", " : "";
        switch (row.type) {
        case TIFF_TYPE_SHORT:
            if (declared == TIFF_TYPE_RATIONAL || declared == TIFF_TYPE_SRATIONAL)
                line.Add("%s%d", sep, int(int16_t(RationalAsShort(p + 8 * i, s.be, declared == TIFF_TYPE_SRATIONAL))));
            else
                line.Add("%s%d", sep, int(int16_t(Get16(p + 2 * i, s.be))));
            break;
        case TIFF_TYPE_LONG: line.Add("%s%d", sep, int32_t(Get32(p + 4 * i, s.be))); break;
        case TIFF_TYPE_RATIONAL:
            line.Add("%s%u/%u", sep, Get32(p + 8 * i, s.be), Get32(p + 8 * i + 4, s.be));
            break;
        case TIFF_TYPE_SRATIONAL:
            line.Add("%s%d/%d", sep, int32_t(Get32(p + 8 * i, s.be)), int32_t(Get32(p + 8 * i + 4, s.be)));
            break;
        case TIFF_TYPE_ASCII: break;
        default: line.Add("%s%d", sep, int(p[i])); break;
        }
    }
    if (row.type == TIFF_TYPE_ASCII) line.AddChars(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), count));
    line.Finish();
}

// The tag of the standard's numbering for a GPS tag of earlier releases
// (0x0010 is position 10, 0x0030 position 30); other tags as they are.
uint16_t StandardGpsTag(uint16_t tag) {
    if (tag < 0x0010 || tag > 0x0030 || (tag & 15) > 9) return tag;
    return uint16_t((tag >> 4) * 10 + (tag & 15));
}

// Whether the directory's entries show the GPS numbering of earlier releases.
bool OldGpsNumbering(const ParseState& s, uint32_t offset, int n) {
    int old = 0, standard = 0;
    for (int i = 0; i < n; ++i) {
        const uint8_t* e = InWindow(s, uint64_t(offset) + 2 + uint64_t(kEntryBytes) * uint32_t(i), kEntryBytes);
        if (!e) continue;
        const uint16_t tag = Get16(e, s.be), type = Get16(e + 2, s.be);
        if ((tag >= 0x000A && tag <= 0x000F) || (tag >= 0x001A && tag <= 0x001F)) {
            return false;
        } else if ((tag >= 0x0020 && tag <= 0x0029) || tag == 0x0030) {
            return true;
        } else if (tag >= 0x0012 && tag <= 0x0018) {
            const MetadataLabelRow* asOld = RowForTag(StandardGpsTag(tag));
            const MetadataLabelRow* asStandard = RowForTag(tag);
            if (!asOld || !asStandard) continue;
            if (type == asOld->type && type != asStandard->type) ++old;
            if (type == asStandard->type && type != asOld->type) ++standard;
        }
    }
    return old > standard;
}

void ParseDirectory(ParseState& s, uint32_t offset, int depth) {
    if (depth > 4 || s.visitedCount >= int(sizeof s.visited / sizeof s.visited[0])) return;
    for (int i = 0; i < s.visitedCount; ++i)
        if (s.visited[i] == offset) return;
    s.visited[s.visitedCount++] = offset;
    const uint8_t* head = InWindow(s, offset, 2);
    if (!head) return;
    int16_t n = int16_t(Get16(head, s.be));
    const bool oldGps = OldGpsNumbering(s, offset, n);
    for (int i = 0; i < n; ++i) {
        const uint8_t* e = InWindow(s, uint64_t(offset) + 2 + uint64_t(kEntryBytes) * uint32_t(i), kEntryBytes);
        if (!e) continue;
        const uint16_t fileTag = Get16(e, s.be);
        const uint16_t tag = oldGps ? StandardGpsTag(fileTag) : fileTag;
        const uint16_t type = Get16(e + 2, s.be);
        const uint32_t count = Get32(e + 4, s.be);
        const uint32_t declared = TypeSize(type);
        if (declared == 0) continue;
        const bool inEntry = type == TIFF_TYPE_BYTE || type == TIFF_TYPE_ASCII || type == TIFF_TYPE_UNDEFINED
                                 ? count <= 4
                             : type == TIFF_TYPE_SHORT ? count <= 2
                             : type == TIFF_TYPE_LONG ? count == 1
                                                      : false;
        if (tag == EXIF_TAG_EXIF_IFD || tag == EXIF_TAG_GPS_IFD) {
            ParseDirectory(s, Get32(e + 8, s.be), depth + 1);
            continue;
        }
        const MetadataLabelRow* row = RowForTag(tag);
        if (!row) continue;
        // Bytes the printing reads: the declared size and the row's, whichever is larger.
        const uint64_t printSize = uint64_t(count) * (TypeSize(row->type) > declared ? TypeSize(row->type) : declared);
        const uint64_t needed = printSize ? printSize : 1;
        const uint8_t* value;
        if (inEntry) {
            if (needed > 4) continue;
            value = e + 8;
        } else {
            value = InWindow(s, Get32(e + 8, s.be), needed);
            if (!value) continue;
        }
        if (!row->label) {
            if (count == 0) continue;
            if (tag == 0x0128) {
                if (s.unit) *s.unit = row->type == TIFF_TYPE_SHORT ? Get16(value, s.be) : int32_t(Get32(value, s.be));
            } else {
                double num = Get32(value, s.be), den = Get32(value + 4, s.be);
                double q = num / den;
                if (tag == 0x011A && s.x) *s.x = q;
                if (tag == 0x011B && s.y) *s.y = q;
            }
            continue;
        }
        if (tag == 0xA420 && count != 33) continue;  // Unique Image ID
        PrintEntry(s, *row, type, value, count);
    }
}

}  // namespace

EngineStatus BuildExifIfds(const char* text, uint32_t base,
                           int32_t* ifd0Present, int32_t* ifd0Size, uint8_t* ifd0Blob,
                           int32_t* exifPresent, int32_t* exifSize, uint8_t* exifBlob,
                           int32_t* gpsPresent, int32_t* gpsSize, uint8_t* gpsBlob,
                           int32_t bigEndian) {
    int32_t dummyFlag = 0, dummySize = 0;
    if (!ifd0Present) ifd0Present = &dummyFlag;
    if (!ifd0Size) ifd0Size = &dummySize;
    const int32_t ifd0Capacity = *ifd0Size;
    *ifd0Present = 0;
    *ifd0Size = 0;
    if (!exifPresent || !exifSize || !gpsPresent || !gpsSize) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t exifCapacity = *exifSize, gpsCapacity = *gpsSize;
    *exifPresent = *exifSize = *gpsPresent = *gpsSize = 0;
    if (!text || !*text) return ENGINE_OK;
    const bool be = bigEndian != 0;
    *exifSize = exifCapacity;
    EngineStatus status = BuildDirectory(text, MetadataDirectory::Exif, base, be, 0, 0, exifPresent,
                                         exifSize, exifBlob);
    if (status != ENGINE_OK) return Engine_Error(status);
    *gpsSize = gpsCapacity;
    status = BuildDirectory(text, MetadataDirectory::Gps, base, be, 0, 0, gpsPresent, gpsSize, gpsBlob);
    if (status != ENGINE_OK) return Engine_Error(status);
    if (ifd0Blob) {
        *ifd0Size = ifd0Capacity;
        status = BuildDirectory(text, MetadataDirectory::Ifd0, base, be, *exifPresent, *gpsPresent,
                                ifd0Present, ifd0Size, ifd0Blob);
        if (status != ENGINE_OK) return Engine_Error(status);
    }
    return ENGINE_OK;
}

void RelocateIfdBlob(uint8_t* blob, int32_t size, uint32_t delta, int32_t bigEndian,
                     uint32_t exifDistance, uint32_t gpsDistance) {
    if (!blob || size < 6) return;
    const uint32_t n = GetLE16(blob);
    if (2 + uint64_t(kEntryBytes) * n + 4 > uint64_t(size)) return;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* e = blob + 2 + kEntryBytes * i;
        const uint16_t tag = GetLE16(e), type = GetLE16(e + 2);
        const uint32_t count = GetLE32(e + 4);
        const bool outOfLine = OutOfLine(type, count);
        const bool singleLong = type == TIFF_TYPE_LONG && count <= 1;
        if (outOfLine) PutLE32(e + 8, GetLE32(e + 8) + delta);
        if (singleLong && tag == EXIF_TAG_EXIF_IFD) PutLE32(e + 8, delta + exifDistance);
        if (singleLong && tag == EXIF_TAG_GPS_IFD) PutLE32(e + 8, delta + exifDistance + gpsDistance);
        if (!bigEndian) continue;
        PutBE16(e, tag);
        PutBE16(e + 2, type);
        PutBE32(e + 4, count);
        if (outOfLine || singleLong) {
            PutBE32(e + 8, GetLE32(e + 8));
        } else if (type == TIFF_TYPE_SHORT) {
            uint16_t a = GetLE16(e + 8), b = GetLE16(e + 10);
            PutBE16(e + 8, a);
            PutBE16(e + 10, b);
        }
    }
    if (bigEndian) {
        PutBE16(blob, n);
        uint8_t* link = blob + 2 + kEntryBytes * n;
        PutBE32(link, GetLE32(link));
    }
}

void ParseExifIfd(char* text, int32_t capacity, int32_t bigEndian, const uint8_t* window,
                  size_t windowLength, uint32_t windowOffset, uint32_t dirOffset,
                  double* xResolution, double* yResolution, int32_t* resolutionUnit) {
    if (!window) return;
    ParseState s{};
    s.text = text;
    s.capacity = text && capacity > 0 ? size_t(capacity) : 0;
    s.be = bigEndian != 0;
    s.window = window;
    s.length = windowLength;
    s.windowOffset = windowOffset;
    s.x = xResolution;
    s.y = yResolution;
    s.unit = resolutionUnit;
    ParseDirectory(s, dirOffset, 0);
}

EngineStatus FindMetadataLabel(const char* text, const char* label, char** value) {
    *value = nullptr;
    if (!text || !label) return ENGINE_OK;
    const char* at = std::strstr(text, label);
    if (!at) return ENGINE_OK;
    const char* begin = at + std::strlen(label);
    const char* end = std::strchr(begin, '\n');
    size_t n = end ? size_t(end - begin) : std::strlen(begin);
    *value = static_cast<char*>(Mem_Alloc(n + 1));
    if (!*value) return Engine_Error(ENGINE_NO_MEMORY);
    std::memcpy(*value, begin, n);
    (*value)[n] = 0;
    return ENGINE_OK;
}
