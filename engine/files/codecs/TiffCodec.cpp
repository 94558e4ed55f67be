// TiffCodec.cpp: TIFF pages through libtiff over the engine's port.
//
//   WriteTiffImageToFile ("w" new file, "a" add a page), WriteTiffImageToBuffer
//   ReadTiffImageFromFile, ReadTiffImageFromBuffer
//
// Writing, one page per call: bilevel pages as CCITT group 4 in a single
// strip (white is zero in the file), gray and colour pages as JPEG inside the
// TIFF (colour as YCbCr), resolution in inches, the descriptive tags 270,
// 271, 272, 305, 306, 315 and 33432 from the metadata labels, and the Exif
// and GPS directories built from the metadata text. libtiff writes the page;
// the two directories are then placed behind it at even offsets, relocated
// there, and the page's pointer entries 34665 and 34853 are set to them as
// LONG values. A bilevel page written to memory is therefore laid out header,
// strip at offset 8, then the directory, which the PDF writer relies on.
//
// Reading any page: bilevel strips directly (photometric 0 or 1, one sample
// of one bit, stripped); old-style JPEG pages holding a complete JFIF stream
// through the engine's JPEG reader; everything else through libtiff's RGBA
// reader, with a second, tolerant pass (not stopping at errors) when the
// first fails. The selected page's own Exif and GPS directories become
// metadata text, once per call.
#include <cstring>
#include <initializer_list>

#include <tiffio.h>

#include "engine/files/codecs/CodecIo.h"
#include "engine/files/codecs/CodecRows.h"
#include "engine/files/codecs/ImageFiles.h"
#include "engine/files/codecs/MetadataCodec.h"
#include "engine/files/codecs/TiffPort.h"

using namespace codec;

namespace {

// Bytes of an Exif or GPS directory read for parsing, from its start.
constexpr size_t kExifWindow = 5000;
// A directory blob travels with a 16-bit count in the file layout's design.
constexpr int32_t kMaxBlob = 65535;

// Pairs a metadata label with the libtiff tag that receives its text. The label has to match the
// metadata text exactly, including the colon and the space after it.
struct DescriptiveTag {
    const char* label;
    ttag_t tag;
};
// The same seven labels and tags as the Ifd0 rows of MetadataLabelTable, for example 0x010E, which
// is 270. All are ASCII fields, so WritePage can pass a char pointer for each one; TIFFSetField is
// variadic and a numeric tag added here would need another argument type.
constexpr DescriptiveTag kDescriptiveTags[] = {
    {"Image Title: ", TIFFTAG_IMAGEDESCRIPTION}, {"Manufacturer: ", TIFFTAG_MAKE},
    {"Model: ", TIFFTAG_MODEL},                  {"Software Used: ", TIFFTAG_SOFTWARE},
    {"File_Change_Date_Time: ", TIFFTAG_DATETIME}, {"Artist: ", TIFFTAG_ARTIST},
    {"Copyright: ", TIFFTAG_COPYRIGHT},
};

// The Exif and GPS directories of one page to be written.
struct ExifBlobs {
    // Owned here until WriteTiff returns. The blocks are allocated larger than their content, so
    // the sizes below, not the block sizes, tell how much to write.
    MemBlock exif, gps;
    // Zero means the page has no such directory: WritePage then reserves no pointer entry and
    // PlaceBlobs writes nothing for it.
    int32_t exifSize = 0, gpsSize = 0;
};

// Turns the metadata text into the two directories before any output is opened. Null or empty text
// succeeds with both sizes at 0. The byte order has to be that of the file which will hold the
// blobs, because they are copied into it as they are, with only their offsets moved.
EngineStatus BuildBlobs(const char* metadata, bool bigEndian, ExifBlobs* blobs) {
    if (!metadata || !*metadata) return ENGINE_OK;
    size_t length = std::strlen(metadata);
    // Keeps the doubled length inside int32_t: the longest text accepted, 1073741823 bytes, gives
    // a capacity of 2147483646.
    if (length > size_t(INT32_MAX) / 2) return ENGINE_BAD_METADATA;
    int32_t capacity = int32_t(2 * length);
    // Each directory gets the full room, since the whole text may belong to just one of them. A
    // text of 300 bytes allocates 600 for Exif and 600 for GPS.
    if (!blobs->exif.Allocate(size_t(capacity)) || !blobs->gps.Allocate(size_t(capacity))) return ENGINE_NO_MEMORY;
    int32_t exifPresent = 0, gpsPresent = 0;
    // In and out values: the room offered before the call, read as the bytes used after it.
    blobs->exifSize = capacity;
    blobs->gpsSize = capacity;
    EngineStatus status = BuildExifIfds(metadata, 0, nullptr, nullptr, nullptr, &exifPresent, &blobs->exifSize,
                                        blobs->exif.data(), &gpsPresent, &blobs->gpsSize, blobs->gps.data(),
                                        bigEndian ? 1 : 0);
    if (status != ENGINE_OK) return status;
    // A directory of 65535 bytes still passes, one of 65536 is refused as bad metadata.
    if (blobs->exifSize > kMaxBlob || blobs->gpsSize > kMaxBlob) return ENGINE_BAD_METADATA;
    return ENGINE_OK;
}

// Reads exactly n bytes or fails; a short read counts as failure. The overflow flag is cleared
// first so that its value afterwards belongs to this read alone. That also wipes a flag left by
// writing, which is why PlaceBlobs tests the flag before its first call here.
bool PortReadAt(TiffPortHandle* h, uint64_t offset, void* out, size_t n) {
    if (TiffPort_Seek(h, int64_t(offset), 0) != offset) return false;
    h->overflow = 0;
    return TiffPort_Read(h, out, n) == n && !h->overflow;
}

// Succeeds only when the seek lands on the offset and the port accepts all n bytes. For memory
// output WriteTiff looks at the overflow flag once more at the end.
bool PortWriteAt(TiffPortHandle* h, uint64_t offset, const void* data, size_t n) {
    if (TiffPort_Seek(h, int64_t(offset), 0) != offset) return false;
    return TiffPort_Write(h, data, n) == n;
}

// Places the blobs behind the last directory of the TIFF behind the handle
// and points that directory's Exif and GPS entries at them.
EngineStatus PlaceBlobs(TiffPortHandle* h, ExifBlobs& blobs, const char* name) {
    if (blobs.exifSize == 0 && blobs.gpsSize == 0) return ENGINE_OK;
    uint64_t end = TiffPort_Size(h);
    // The page did not fit the caller's memory, or there was none, so there is no complete
    // directory to read back and patch. Only the size is worked out. The overflow flag stays set,
    // and WriteTiff turns it into ENGINE_SHORT_WRITE with the needed size in *size.
    if (!h->file && h->overflow) {
        // Measuring only: count the bytes the directories would add.
        uint64_t used = end;
        // Must pad and order exactly as the placing loop further down, or the announced size would
        // differ from the real one. With 1001 bytes used, an Exif blob of 300 and a GPS blob of
        // 50: 1001 becomes 1002, then 1302, then 1352.
        for (int32_t size : {blobs.exifSize, blobs.gpsSize})
            if (size) used = (used + 1) / 2 * 2 + uint64_t(size);
        h->used = used;
        return ENGINE_OK;
    }
    uint8_t header[8];
    if (!PortReadAt(h, 0, header, 8)) return ENGINE_SHORT_WRITE;
    // The byte order is taken from the file itself, since every count, offset and entry read or
    // patched below depends on it. Bytes 4 to 7 of the header hold the offset of the first
    // directory.
    const bool be = header[0] == 'M';
    uint64_t dir = Get32(header + 4, be);
    // The last directory of the chain: the page just written.
    for (int guard = 0; guard < 65536; ++guard) {
        uint8_t count[2];
        if (!PortReadAt(h, dir, count, 2)) return ENGINE_SHORT_WRITE;
        uint8_t link[4];
        // The link to the next directory follows the two-byte count and the 12-byte entries. A
        // directory at 1000 with 15 entries has its link at 1000 + 2 + 180 = 1182.
        if (!PortReadAt(h, dir + 2 + 12 * uint64_t(Get16(count, be)), link, 4)) return ENGINE_SHORT_WRITE;
        uint64_t next = Get32(link, be);
        // Zero ends the chain. A directory linking to itself ends it too, and the bound of 65536
        // steps stops longer cycles in an existing file that a page was appended to.
        if (next == 0 || next == dir) break;
        dir = next;
    }
    uint8_t count[2];
    if (!PortReadAt(h, dir, count, 2)) return ENGINE_SHORT_WRITE;
    const uint32_t n = Get16(count, be);
    struct Item {
        uint16_t tag;
        MemBlock* blob;
        int32_t size;
    } items[] = {{EXIF_TAG_EXIF_IFD, &blobs.exif, blobs.exifSize}, {EXIF_TAG_GPS_IFD, &blobs.gps, blobs.gpsSize}};
    for (Item& item : items) {
        // An absent directory has no placeholder entry to patch either.
        if (item.size == 0) continue;
        // TIFF directories begin on an even offset: 1001 moves up to 1002, 1002 stays.
        uint64_t place = (end + 1) / 2 * 2;
        // Offsets in these entries are 32 bits wide, so the blob has to end within that range.
        if (place > UINT32_MAX - uint64_t(item.size)) return ENGINE_SHORT_WRITE;
        // Fills the skipped byte with the terminating NUL of the empty literal, so the file has no
        // gap before the blob.
        if (place != end && !PortWriteAt(h, end, "", 1)) return ENGINE_SHORT_WRITE;
        // Offsets inside a directory count from the start of the TIFF, so they can be fixed only
        // now that the place is known, and they have to be fixed before the blob is written.
        RelocateIfdBlob(item.blob->data(), item.size, uint32_t(place), be ? 1 : 0, 0, 0);
        if (!PortWriteAt(h, place, item.blob->data(), size_t(item.size))) {
            TiffPort_Message(h->message, h->messageSize, false, name, "Error writing directory contents");
            return ENGINE_SHORT_WRITE;
        }
        // The next blob goes behind this one, so GPS follows Exif and is padded from the new end.
        end = place + uint64_t(item.size);
        // Looks for the placeholder that WritePage reserved in the page's directory and rewrites
        // it where it stands. The tag bytes are left alone, which keeps the entries in ascending
        // order.
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t e[12];
            if (!PortReadAt(h, dir + 2 + 12 * uint64_t(i), e, 12)) return ENGINE_SHORT_WRITE;
            if (Get16(e, be) != item.tag) continue;
            // Type, count and value are all replaced, whatever form libtiff chose for the
            // placeholder. ReadPageMetadata accepts LONG for these pointers.
            Put16(e + 2, TIFF_TYPE_LONG, be);
            Put32(e + 4, 1, be);
            Put32(e + 8, uint32_t(place), be);
            if (!PortWriteAt(h, dir + 2 + 12 * uint64_t(i), e, 12)) return ENGINE_SHORT_WRITE;
        }
    }
    return ENGINE_OK;
}

// Sets the tags and writes the rows of one page.
EngineStatus WritePage(TIFF* tif, int32_t quality, const EngineImage& im, const char* metadata,
                       const ExifBlobs& blobs, uint8_t* work) {
    // All tags are set before the first scanline, because libtiff fixes the layout and starts the
    // codec there. The casts matter: TIFFSetField is variadic and reads each argument with the
    // type the tag calls for.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(im.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(im.height));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, double(im.xDpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, double(im.yDpi));
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (metadata && *metadata) {
        for (const DescriptiveTag& d : kDescriptiveTags) {
            char* value = nullptr;
            // Returns a string of its own, or null when the label is not in the text, in which
            // case the tag is left out. libtiff keeps a copy of ASCII values, so the string can be
            // freed right after it is set.
            if (FindMetadataLabel(metadata, d.label, &value) != ENGINE_OK) return ENGINE_NO_MEMORY;
            if (value) TIFFSetField(tif, d.tag, value);
            Mem_Free(&value);
        }
    }
    const bool bilevel = im.bits == 1;
    if (bilevel) {
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        // Belongs together with InvertBytes in the row loop: in the record a set bit is white, in
        // the file a clear one is. Changing only one of the two would give a negative.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        // The largest value puts all rows into one strip, whatever the height.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(0xFFFFFFFF));
    } else {
        const bool colour = im.bits == 24;
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, colour ? 3 : 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        // The two JPEG settings are known to libtiff only once the compression is set to JPEG, so
        // they have to follow it. Quality is forced into 1 to 100: 0 becomes 1 and 150 becomes
        // 100.
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, quality < 1 ? 1 : quality > 100 ? 100 : quality);
        // Lets the row loop hand over red, green, blue samples while libtiff converts them to the
        // YCbCr announced by the photometric tag.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_MINISBLACK);
        // Asked for after compression and photometric are set, since the JPEG codec rounds the
        // strip height to whole coding blocks.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    }
    // Placeholders, pointed at the directories once the page is on disk.
    if (blobs.exifSize) TIFFSetField(tif, TIFFTAG_EXIFIFD, uint64_t(0));
    // The entry has to exist before the directory is written: PlaceBlobs can overwrite 12 bytes in
    // place but cannot make room for another entry.
    if (blobs.gpsSize) TIFFSetField(tif, TIFFTAG_GPSIFD, uint64_t(0));
    const int32_t width = im.width, channels = im.channels;
    // Each row is converted in the work buffer, so the caller's pixels stay unchanged. The buffer
    // holds at least 3 x width bytes, enough for every branch.
    for (int32_t y = 0; y < im.height; ++y) {
        const uint8_t* src = im.rows[y];
        if (bilevel) {
            InvertBytes(src, work, (size_t(width) + 7) / 8);
        } else if (im.bits == 8) {
            std::memcpy(work, src, size_t(width));
        } else if (channels == 3) {
            SwapRedBlue(src, work, size_t(width));
        } else {
            uint8_t* row = work;
            // The source moves on by the record's channel count and the target by 3, so the fourth
            // byte of a four-byte pixel is dropped.
            for (int32_t x = 0; x < width; ++x, src += channels, row += 3) {
                row[0] = src[2];
                row[1] = src[1];
                row[2] = src[0];
            }
        }
        if (TIFFWriteScanline(tif, work, uint32_t(y), 0) < 0) return ENGINE_SHORT_WRITE;
    }
    // Flushes the pending strip data and adds the directory to the end of the chain, where
    // PlaceBlobs looks for it.
    return TIFFWriteDirectory(tif) ? ENGINE_OK : ENGINE_SHORT_WRITE;
}

// Byte order of an existing TIFF file (for an appended page); false when new.
bool ExistingFileIsBigEndian(const char* path) {
    // The blobs are built before libtiff opens the file, so the order of a file that gets another
    // page has to be looked up here. A missing or shorter file answers false.
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    uint8_t b[2] = {0, 0};
    bool be = std::fread(b, 1, 2, f) == 2 && b[0] == 'M' && b[1] == 'M';
    std::fclose(f);
    return be;
}

// Writes one page to a file when path is set, otherwise to memory. Image check, metadata and work
// buffer come before the open, so failures there leave an existing file as it was. The directories
// follow after libtiff has closed the page. The size pointer is used for memory output only and
// must not be null then.
EngineStatus WriteTiff(const char* path, uint8_t* buffer, int32_t* size, int32_t quality,
                       const EngineImage& image, const char* metadata, char* message, int32_t messageSize,
                       const char* mode) {
    EngineStatus status = CheckWritableImage(image);
    if (status != ENGINE_OK) return status;
    const bool append = path && mode && mode[0] == 'a';
    ExifBlobs blobs;
    status = BuildBlobs(metadata, append && ExistingFileIsBigEndian(path), &blobs);
    if (status != ENGINE_OK) return status;
    // The larger of stride and 3 x width, so one buffer serves all pixel formats. A bilevel row of
    // 100 pixels with a stride of 16 gets 300 bytes.
    MemBlock work(size_t(image.stride) > 3 * size_t(image.width) ? size_t(image.stride) : 3 * size_t(image.width));
    if (!work) return ENGINE_NO_MEMORY;

    TiffPortHandle handle{};
    TIFF* tif;
    if (path) {
        tif = TiffPort_OpenFile(message, messageSize, &handle, path, mode);
    } else {
        handle.buffer = buffer;
        // Without a buffer the capacity is 0 and the port only counts. The incoming *size is read
        // only when there is a buffer.
        handle.capacity = buffer && *size > 0 ? uint64_t(*size) : 0;
        tif = TiffPort_OpenHandle(message, messageSize, &handle, "Buffer", "w");
    }
    if (!tif) return ENGINE_SHORT_WRITE;
    status = WritePage(tif, quality, image, metadata, blobs, work.data());
    // Has to come before PlaceBlobs, which reads the finished page back and patches it. The handle
    // lives on this stack frame and stays usable after the close, which the memory path needs.
    TIFFClose(tif);
    if (status == ENGINE_OK && (blobs.exifSize || blobs.gpsSize)) {
        if (path) {
            TiffPortHandle file{};
            // Opened for update without truncation, because the page just written has to be read
            // and extended.
            file.file = std::fopen(path, "r+b");
            file.message = message;
            file.messageSize = messageSize;
            status = file.file ? PlaceBlobs(&file, blobs, path) : ENGINE_SHORT_WRITE;
            // Buffered bytes may reach the disk only at the close, so its failure counts as a
            // short write, but it does not replace an earlier error.
            if (file.file && std::fclose(file.file) != 0 && status == ENGINE_OK) status = ENGINE_SHORT_WRITE;
        } else {
            status = PlaceBlobs(&handle, blobs, "Buffer");
        }
    }
    // The size is stored on failure too, so that a caller whose buffer was too small learns how
    // much is needed. Values beyond int32_t are reported as INT32_MAX and end in
    // ENGINE_SHORT_WRITE.
    if (!path) {
        *size = handle.used > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(handle.used);
        if (status == ENGINE_OK && (handle.overflow || handle.used > uint64_t(INT32_MAX))) status = ENGINE_SHORT_WRITE;
    }
    return status;
}

// --- reading -------------------------------------------------------------------

struct ReadSource {
    // A path that is set decides for the file; bytes and length are then null and 0. The struct
    // owns nothing, and the memory must outlast the read.
    const char* path;       // file, or null
    const uint8_t* bytes;   // memory
    size_t length;
};

// Called at the start of a read and again for the tolerant pass of ReadThroughRgba, so the memory
// branch resets the handle completely each time.
TIFF* OpenForReading(const ReadSource& src, TiffPortHandle* handle, char* message, int32_t messageSize) {
    if (src.path) return TiffPort_OpenFile(message, messageSize, handle, src.path, "r");
    std::memset(handle, 0, sizeof *handle);
    handle->readMode = 1;
    // The handle has one buffer field for reading and writing, hence the cast; the read mode is
    // set for this use.
    handle->buffer = const_cast<uint8_t*>(src.bytes);
    handle->used = handle->capacity = src.length;
    return TiffPort_OpenHandle(message, messageSize, handle, "Buffer", "r");
}

// Reads bytes at an offset of the input, at most n; returns the count.
size_t InputReadAt(const ReadSource& src, FILE* file, uint64_t offset, uint8_t* out, size_t n) {
    // An open file takes precedence over memory. Both branches may return fewer bytes than asked
    // for, and callers compare the count with what they need.
    if (file) {
        if (fseeko(file, off_t(offset), SEEK_SET) != 0) return 0;
        return std::fread(out, 1, n, file);
    }
    if (offset >= src.length) return 0;
    // Cuts the request at the end of the input: 12 bytes wanted at 990 of 1000 give 10. The check
    // above keeps the subtraction from wrapping.
    size_t k = src.length - size_t(offset) < n ? src.length - size_t(offset) : n;
    std::memcpy(out, src.bytes + offset, k);
    return k;
}

// The selected page's Exif and GPS directories as metadata text.
void ReadPageMetadata(const ReadSource& src, int32_t order, int32_t page, char* metadata, int32_t capacity,
                      char* message, int32_t messageSize) {
    // Metadata is optional, and no failure in here is reported as a status: the page is still
    // read, just without this text.
    if (!metadata || capacity <= 0) return;
    FILE* file = src.path ? std::fopen(src.path, "rb") : nullptr;
    if (src.path && !file) return;
    const bool be = order == 0x4D4D;
    // Offset 0 stands for a directory that was not found. The raw directory is walked here beside
    // libtiff, through a file handle of its own, so libtiff's position and selected page are not
    // disturbed.
    uint64_t dir = FindTiffDirectoryOffset(src.bytes, src.length, file, order, page);
    uint8_t count[2];
    if (dir && InputReadAt(src, file, dir, count, 2) == 2) {
        const uint32_t n = Get16(count, be);
        // One window serves both directories in turn. If it cannot be allocated, the loop
        // condition ends the search at once.
        MemBlock window(kExifWindow);
        for (uint32_t i = 0; i < n && window; ++i) {
            uint8_t e[12];
            if (InputReadAt(src, file, dir + 2 + 12 * uint64_t(i), e, 12) != 12) break;
            const uint16_t tag = Get16(e, be);
            if (tag != EXIF_TAG_EXIF_IFD && tag != EXIF_TAG_GPS_IFD) continue;
            const uint16_t type = Get16(e + 2, be);
            if (type != TIFF_TYPE_LONG && type != 13 /* IFD */) {
                TiffPort_Message(message, messageSize, true, "TIFFReadDirectory",
                                 "Wrong data type %d for \"%s\"; tag ignored", type,
                                 tag == EXIF_TAG_EXIF_IFD ? "EXIF_IFD" : "GPS_IFD");
                continue;
            }
            const uint32_t offset = Get32(e + 8, be);
            // May return less than the window near the end of the input; the parser is given the
            // real count. It also gets the file offset, because value offsets in the directory
            // count from the start of the TIFF and not from the window.
            size_t got = InputReadAt(src, file, offset, window.data(), kExifWindow);
            ParseExifIfd(metadata, capacity, be ? 1 : 0, window.data(), got, offset, offset, nullptr, nullptr,
                         nullptr);
        }
    }
    if (file) std::fclose(file);
}

struct PageInfo {
    uint32_t width = 0, height = 0;
    // Starting values for tags a page leaves out: one sample of one bit, uncompressed, in inches.
    uint16_t photometric = 0, bitsPerSample = 1, samplesPerPixel = 1, compression = 1, unit = RESUNIT_INCH;
    float xRes = 0, yRes = 0;
};

// The field types must be those libtiff writes through its variadic calls: 32-bit sizes, 16-bit
// codes and float resolutions. A missing resolution stays 0, which Dpi passes on as 0.
PageInfo ReadPageInfo(TIFF* tif) {
    PageInfo p;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &p.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.samplesPerPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &p.compression);
    if (!TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &p.unit)) p.unit = RESUNIT_INCH;
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &p.xRes);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &p.yRes);
    return p;
}

// Rounds to whole dots per inch. 118.11 per centimetre gives 299.9994, plus 0.5, cut to 300. Zero,
// negative, NaN and values from 1e7 up become 0, which keeps the conversion inside int32_t. A page
// without an absolute unit also yields 0.
int32_t Dpi(float resolution, uint16_t unit) {
    double r = resolution > 0 && resolution < 1e7 ? resolution : 0;
    if (unit == RESUNIT_INCH) return int32_t(r + 0.5);
    if (unit == RESUNIT_CENTIMETER) return int32_t(r * 2.54 + 0.5);
    return 0;
}

EngineStatus ReadBilevel(TIFF* tif, const PageInfo& p, EngineImage* rec) {
    EngineStatus status = AllocReaderPixels(rec, 1, 1, p.width, p.height);
    // The dimensions come from the file, so an unusable size means an unreadable file and not a
    // wrong argument of the caller.
    if (status != ENGINE_OK) return status == ENGINE_BAD_ARGUMENT ? ENGINE_CANNOT_OPEN : status;
    const tmsize_t stripSize = TIFFStripSize(tif);
    const size_t rowBytes = (size_t(p.width) + 7) / 8;
    // A strip has to hold at least one whole row; this also keeps rowsPerStrip from being 0.
    if (stripSize <= 0 || size_t(stripSize) < rowBytes) return ENGINE_CANNOT_OPEN;
    // A page 1000 pixels wide has rows of 125 bytes, so a strip of 8000 bytes holds 64 rows.
    const size_t rowsPerStrip = size_t(stripSize) / rowBytes;
    MemBlock strip{size_t(stripSize)};
    if (!strip) return ENGINE_NO_MEMORY;
    uint32_t row = 0;
    const uint32_t strips = TIFFNumberOfStrips(tif);
    for (uint32_t s = 0; s < strips && row < p.height; ++s) {
        tmsize_t got = TIFFReadEncodedStrip(tif, s, strip.data(), stripSize);
        if (got < 0) return ENGINE_CANNOT_OPEN;
        // Only whole rows are taken from a strip, and the row counter runs on across strips. The
        // last strip may be decoded to more rows than the page has left, so the loop also stops at
        // the page height.
        size_t rows = size_t(got) / rowBytes;
        if (rows > rowsPerStrip) rows = rowsPerStrip;
        for (size_t r = 0; r < rows && row < p.height; ++r, ++row) {
            uint8_t* dst = rec->buffer + size_t(row) * size_t(rec->stride);
            const uint8_t* src = strip.data() + r * rowBytes;
            // Brings both photometric forms to the record's rule that a set bit is white.
            if (p.photometric == PHOTOMETRIC_MINISWHITE) {
                for (size_t i = 0; i < rowBytes; ++i) dst[i] = uint8_t(~src[i]);
            } else {
                std::memcpy(dst, src, rowBytes);
            }
        }
    }
    return ENGINE_OK;
}

// True when the page's first strip is a complete JFIF stream (old-style JPEG).
bool FirstStripIsJfif(TIFF* tif, const ReadSource& src, uint64_t* offset, uint64_t* count) {
    // Both arrays belong to libtiff and are neither freed nor kept; only their first elements are
    // copied out. The caller uses offset and count only after a true result.
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) || !TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        !offsets || !counts)
        return false;
    *offset = offsets[0];
    *count = counts[0];
    static const uint8_t kJfif[10] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'};
    uint8_t head[10];
    FILE* file = src.path ? std::fopen(src.path, "rb") : nullptr;
    // A file that cannot be opened, or fewer than ten bytes at the offset, gives false, and the
    // page then goes through the RGBA reader.
    size_t got = (src.path && !file) ? 0 : InputReadAt(src, file, *offset, head, sizeof head);
    if (file) std::fclose(file);
    return got == sizeof head && std::memcmp(head, kJfif, sizeof head) == 0;
}

EngineStatus ReadJfifStrip(const ReadSource& src, uint64_t offset, uint64_t count, EngineImage* rec,
                           char* metadata, int32_t capacity, char* message, int32_t messageSize) {
    uint64_t length = src.length;
    FILE* file = nullptr;
    if (src.path) {
        file = std::fopen(src.path, "rb");
        if (!file) return ENGINE_CANNOT_OPEN;
        int64_t l = FileLength(file);
        length = l > 0 ? uint64_t(l) : 0;
    }
    // The byte count comes from the file: bound it by what the input holds.
    if (offset >= length) count = 0;
    else if (count > length - offset) count = length - offset;
    MemBlock strip;
    EngineStatus status = ENGINE_OK;
    // Keeps two cases apart: a strip with no bytes inside the input is an unreadable file, a
    // failed allocation is lack of memory.
    if (count == 0 || !strip.Allocate(size_t(count))) status = count ? ENGINE_NO_MEMORY : ENGINE_CANNOT_OPEN;
    else if (InputReadAt(src, file, offset, strip.data(), size_t(count)) != count) status = ENGINE_CANNOT_OPEN;
    if (file) std::fclose(file);
    if (status != ENGINE_OK) return status;
    // The JPEG reader's page count ends here, so it cannot replace the number of TIFF pages
    // already given to the caller.
    int32_t pages = 0;
    return ReadJpegImageFromBuffer(strip.data(), strip.size(), rec, 0, &pages, metadata, capacity, message,
                                   messageSize);
}

// Colour or gray through libtiff's RGBA reader, with a tolerant second pass.
EngineStatus ReadThroughRgba(TIFF** tif, TiffPortHandle* handle, const ReadSource& src, int32_t page,
                             const PageInfo& p, bool colour, EngineImage* rec, char* message, int32_t messageSize) {
    // tif is passed by address because the second pass closes it and opens another; ReadTiff
    // closes whatever is left there. Gray pages use one channel, colour pages as many as the
    // record asks for.
    const int32_t channels = colour ? RequestedColourChannels(rec) : 1;
    EngineStatus status = AllocReaderPixels(rec, colour ? 24 : 8, channels, p.width, p.height);
    if (status != ENGINE_OK) return status == ENGINE_BAD_ARGUMENT ? ENGINE_CANNOT_OPEN : status;
    const uint64_t pixels = uint64_t(p.width) * p.height;
    // The raster takes four bytes a pixel whatever the page's depth, so it needs a limit of its
    // own besides that of the record's pixels.
    if (pixels * 4 > uint64_t(kMaxImageBytes)) return ENGINE_CANNOT_OPEN;
    MemBlock raster(size_t(pixels) * 4, true);
    if (!raster) return ENGINE_NO_MEMORY;
    uint32_t* px = reinterpret_cast<uint32_t*>(raster.data());
    // The last argument 1 makes libtiff stop at the first decoding error; the pass below uses 0
    // and keeps what can be decoded.
    if (!TIFFReadRGBAImage(*tif, p.width, p.height, px, 1)) {
        TIFFClose(*tif);
        // Drops the text collected so far, so that a page saved by the second pass does not carry
        // the errors of the first.
        if (message && messageSize > 0) message[0] = 0;
        *tif = OpenForReading(src, handle, message, messageSize);
        // A fresh open stands at the first page, so the page has to be selected again. When the
        // open fails, *tif is null and ReadTiff skips its close.
        if (!*tif || !TIFFSetDirectory(*tif, tdir_t(page))) return ENGINE_CANNOT_OPEN;
        // Clears rows the first pass may have left half decoded.
        std::memset(px, 0, size_t(pixels) * 4);
        if (!TIFFReadRGBAImage(*tif, p.width, p.height, px, 0)) return ENGINE_CANNOT_OPEN;
    }
    for (uint32_t i = 0; i < p.height; ++i) {
        // libtiff's raster starts with the bottom row. For a height of 100, record row 0 comes
        // from raster row 99.
        const uint32_t* s = px + size_t(p.height - 1 - i) * p.width;
        uint8_t* d = rec->buffer + size_t(i) * size_t(rec->stride);
        for (uint32_t x = 0; x < p.width; ++x, ++s) {
            if (!colour) {
                // Gray pages arrive with equal red, green and blue, so one of them is enough.
                d[x] = uint8_t(TIFFGetR(*s));
                continue;
            }
            uint8_t* q = d + size_t(x) * size_t(channels);
            q[0] = uint8_t(TIFFGetB(*s));
            q[1] = uint8_t(TIFFGetG(*s));
            q[2] = uint8_t(TIFFGetR(*s));
            if (channels == 4) q[3] = uint8_t(TIFFGetA(*s));
        }
    }
    return ENGINE_OK;
}

// Common path of both read entries: find byte order and page count, select the page, read metadata
// and page facts, choose a pixel reader, then set the resolution. A return before the open needs
// no cleanup; after it the libtiff handle has to be closed on each way out.
EngineStatus ReadTiff(const ReadSource& src, EngineImage* rec, int32_t page, int32_t* pageCount, char* metadata,
                      int32_t capacity, char* message, int32_t messageSize) {
    int32_t count = 0;
    int32_t order = 0;
    if (src.path) {
        FILE* f = std::fopen(src.path, "rb");
        if (!f) return ENGINE_CANNOT_OPEN;
        uint8_t b[4];
        if (std::fread(b, 1, 4, f) == 4) {
            // The order value is the header's two letters as a 16-bit number, and 0 means that no
            // TIFF header was recognised.
            if (b[0] == 'I' && b[1] == 'I' && b[2] == '*' && b[3] == 0) order = 0x4949;
            if (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == '*') order = 0x4D4D;
        }
        if (order) CountTiffDirectories(f, order, &count);
        std::fclose(f);
    } else if (src.bytes && src.length >= 4) {
        const uint8_t* b = src.bytes;
        if (b[0] == 'I' && b[1] == 'I' && b[2] == '*') order = 0x4949;
        if (b[0] == 'M' && b[1] == 'M' && b[3] == '*') order = 0x4D4D;
        if (order) CountTiffDirectoriesInBuffer(src.bytes, src.length, order, &count);
    }
    if (!order) return ENGINE_CANNOT_OPEN;
    // Stored before the page check, so a caller asking for a page out of range still learns how
    // many there are. Pages count from 0: with 3 pages, 2 is the last.
    if (pageCount) *pageCount = count;
    if (page < 0 || page >= count) return ENGINE_BAD_PAGE;

    TiffPortHandle handle{};
    TIFF* tif = OpenForReading(src, &handle, message, messageSize);
    if (!tif) return ENGINE_CANNOT_OPEN;
    if (!TIFFSetDirectory(tif, tdir_t(page))) {
        TIFFClose(tif);
        return ENGINE_CANNOT_OPEN;
    }
    ReadPageMetadata(src, order, page, metadata, capacity, message, messageSize);
    const PageInfo p = ReadPageInfo(tif);
    char info[80] = "";
    // For files only, notes where the first strip of a JPEG page lies. The text is kept aside
    // until the end because the tolerant pass may clear the message. A strip at 8 with 5000 bytes
    // gives " TIFF_JPEG_FILE 8 5000 ".
    if (src.path && (p.compression == COMPRESSION_OJPEG ||
                     (p.compression == COMPRESSION_JPEG && TIFFNumberOfStrips(tif) == 1))) {
        uint64_t* offsets = nullptr;
        uint64_t* counts = nullptr;
        if (TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) && TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) &&
            offsets && counts)
            std::snprintf(info, sizeof info, " TIFF_JPEG_FILE %ld %ld ", long(offsets[0]), long(counts[0]));
    }
    const int32_t xDpi = Dpi(p.xRes, p.unit), yDpi = Dpi(p.yRes, p.unit);
    // Bits per pixel, which choose the reader together with the photometric value. One bit,
    // stripped, goes to ReadBilevel; 3 samples of 8 give 24 and mean colour. An 8-bit palette page
    // has s = 8 but a photometric above 1, so it is colour too, while 16-bit gray is not.
    const uint32_t s = uint32_t(p.bitsPerSample) * p.samplesPerPixel;
    EngineStatus status;
    uint64_t jfifOffset = 0, jfifCount = 0;
    if (s == 1 && p.photometric <= PHOTOMETRIC_MINISBLACK && !TIFFIsTiled(tif)) {
        status = ReadBilevel(tif, p, rec);
    } else if (s == 24 || p.photometric > PHOTOMETRIC_MINISBLACK) {
        if (p.compression == COMPRESSION_OJPEG && p.photometric == PHOTOMETRIC_YCBCR &&
            FirstStripIsJfif(tif, src, &jfifOffset, &jfifCount)) {
            // The result stands as it is: when the JPEG reader fails, the page is not tried again
            // through the RGBA reader.
            status = ReadJfifStrip(src, jfifOffset, jfifCount, rec, metadata, capacity, message, messageSize);
        } else {
            status = ReadThroughRgba(&tif, &handle, src, page, p, true, rec, message, messageSize);
        }
    } else {
        // Gray of any depth (4, 8, 16 bits, with or without alpha), and tiled bilevel pages.
        status = ReadThroughRgba(&tif, &handle, src, page, p, false, rec, message, messageSize);
    }
    // Null here when the second open in ReadThroughRgba failed.
    if (tif) TIFFClose(tif);
    if (status != ENGINE_OK) return status;
    // Set last and only on success, so the page's own resolution applies whichever reader filled
    // the record.
    rec->xDpi = xDpi;
    rec->yDpi = yDpi;
    // Appended only when text, note and terminating NUL fit: 60 characters plus a note of 24 need
    // a message size of at least 85. Otherwise the note is left out whole.
    if (info[0] && message && messageSize > 0 && strnlen(message, size_t(messageSize)) + std::strlen(info) < size_t(messageSize))
        std::strcat(message, info);
    return ENGINE_OK;
}

}  // namespace

EngineStatus WriteTiffImageToFile(const char* path, int32_t quality, EngineImage image,
                                  const char* metadata, char* message, int32_t messageSize,
                                  const char* mode) {
    // A missing path is reported like a file that cannot be written. A null or empty mode below
    // means a new file.
    if (!path) return Engine_Error(ENGINE_SHORT_WRITE);
    EngineStatus status = WriteTiff(path, nullptr, nullptr, quality, image, metadata, message, messageSize,
                                    mode && *mode ? mode : "w");
    return status ? Engine_Error(status) : ENGINE_OK;
}

EngineStatus WriteTiffImageToBuffer(uint8_t* buffer, int32_t* size, int32_t quality,
                                    EngineImage image, const char* metadata, char* message,
                                    int32_t messageSize) {
    if (!size) return Engine_Error(ENGINE_BAD_ARGUMENT);
    // Without a buffer the call asks for the size, so a failure before anything is written reports
    // 0 and not the caller's old value.
    if (!buffer) *size = 0;
    EngineStatus status = WriteTiff(nullptr, buffer, size, quality, image, metadata, message, messageSize, "w");
    return status ? Engine_Error(status) : ENGINE_OK;
}

EngineStatus ReadTiffImageFromFile(const char* path, EngineImage* record, int32_t pageIndex,
                                   int32_t* pageCount, char* metadata,
                                   int32_t metadataCapacity, char* message,
                                   int32_t messageSize) {
    if (!record || !path) return Engine_Error(ENGINE_BAD_ARGUMENT);
    ReadSource src{path, nullptr, 0};
    EngineStatus status = ReadTiff(src, record, pageIndex, pageCount, metadata, metadataCapacity, message, messageSize);
    return status ? Engine_Error(status) : ENGINE_OK;
}

EngineStatus ReadTiffImageFromBuffer(const uint8_t* bytes, size_t length, EngineImage* record,
                                     int32_t pageIndex, int32_t* pageCount, char* metadata,
                                     int32_t metadataCapacity, char* message,
                                     int32_t messageSize) {
    // Null bytes or fewer than four of them pass this check and end in ENGINE_CANNOT_OPEN inside
    // ReadTiff, because no byte order is found.
    if (!record) return Engine_Error(ENGINE_BAD_ARGUMENT);
    ReadSource src{nullptr, bytes, length};
    EngineStatus status = ReadTiff(src, record, pageIndex, pageCount, metadata, metadataCapacity, message, messageSize);
    return status ? Engine_Error(status) : ENGINE_OK;
}
