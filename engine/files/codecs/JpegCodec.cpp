// JpegCodec.cpp: baseline JPEG (JFIF) through libjpeg, to and from files
// and memory.
//
//   WriteJpegImageToFile, WriteJpegImageToBuffer
//   ReadJpegImageFromFile, ReadJpegImageFromBuffer
//
// Around the library the codec supplies its own destination manager (file,
// or bounded memory that counts what would not fit), source manager (file or
// memory; an empty input is an error, a truncated one ends with a warning and
// an end-of-image marker) and error manager (messages into the codec message
// buffer; fatal errors jump back to the codec, which releases the library's
// object and uses it no further, for writers and readers alike).
//
// Colour rows cross in the engine's blue, green, red order (the library's
// BGR and BGRX extensions). Type 99 keeps luma at full resolution by setting
// its sampling to 1 x 1 after the defaults; otherwise luma is sampled 2 x 2.
// The JFIF density carries the resolution in dots per inch (clamped to the
// field's 16 bits); metadata text travels in an Exif APP1 right after it.
//
// Readers refuse images whose pixel block would pass kMaxImageBytes or whose
// frame is larger than the input can code, and bound the library's own memory; CMYK and YCCK files are turned into colour (the
// Adobe marker means the inks are stored inverted).
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "engine/files/codecs/CodecIo.h"
#include "engine/files/codecs/ExifJpegSegment.h"
#include "engine/files/codecs/ImageFiles.h"

using namespace codec;

namespace {

// Size of the staging buffer on both sides: compressed data passes between the library and the
// file or memory in pieces of up to this many bytes.
constexpr size_t kIoBufferBytes = 4096;
// Working memory the library may take for one image (progressive files keep
// every coefficient).
constexpr long kLibraryMemory = 1L << 30;
// A Huffman-coded stream spends at least one bit on every 8 x 8 block of its
// first component, so one byte of input stands for at most this many pixels.
// A frame claiming more is refused before its pixels are allocated: the
// library would make up every block the input lacks.
constexpr uint64_t kMaxPixelsPerByte = 64 * 8;

// Extends the library's error manager. pub must stay the first member, because the library holds a
// pointer to it and the callbacks cast that pointer back to the whole struct.
struct EngineJpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char* message;
    int32_t messageSize;
};

void JpegErr_OutputMessage(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<EngineJpegError*>(cinfo->err);
    // JMSG_LENGTH_MAX already covers the formatted message with its terminator; the extra bytes
    // make room for the newline.
    char text[JMSG_LENGTH_MAX + 2];
    (*cinfo->err->format_message)(cinfo, text);
    std::strcat(text, "\n");
    AppendCodecMessage(err->message, err->messageSize, text);
}

// The library does not expect error_exit to return. The message is stored first, then control goes
// to the most recently armed setjmp: the one in WriteJpeg or ReadJpeg while the object is being
// created, the one in Compress or Decompress after that.
[[noreturn]] void JpegErr_LongJumpExit(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    std::longjmp(reinterpret_cast<EngineJpegError*>(cinfo->err)->jump, 1);
}

void SetupError(EngineJpegError* err, char* message, int32_t messageSize) {
    // jpeg_std_error fills in the whole manager, so the two replacements must come after it.
    // Warnings keep the library's standard handling and reach the message buffer through
    // output_message.
    jpeg_std_error(&err->pub);
    err->pub.output_message = JpegErr_OutputMessage;
    err->pub.error_exit = JpegErr_LongJumpExit;
    err->message = message;
    err->messageSize = messageSize;
}

// --- destination -------------------------------------------------------------

struct EngineJpegDest {
    // First member for the same reason as in EngineJpegError: the library passes back a pointer to
    // it.
    jpeg_destination_mgr pub;
    FILE* file;
    uint8_t* target;
    uint64_t capacity;
    // Bytes produced so far, including those that did not fit. It can pass capacity and ends as
    // the length needed.
    uint64_t counted;
    int overflow;
    JOCTET* buffer;
};

// Moves the first n staged bytes to the file or the target. A failed file write is fatal and jumps
// out; a full memory target is not, since compression has to run to its end to learn the total
// length.
void Dest_Put(j_compress_ptr cinfo, EngineJpegDest* d, size_t n) {
    if (d->file) {
        if (std::fwrite(d->buffer, 1, n, d->file) != n) ERREXIT(cinfo, JERR_FILE_WRITE);
        return;
    }
    if (d->counted + n > d->capacity) {
        // The part that still fits is copied. With capacity 5000, the first 4096 bytes go in
        // whole, then 904 of the next 4096, and counted becomes 8192. Later pieces are counted
        // without a copy. A null target has capacity 0, so nothing is copied to it.
        if (d->counted < d->capacity) std::memcpy(d->target + d->counted, d->buffer, size_t(d->capacity - d->counted));
        d->overflow = 1;
    } else {
        std::memcpy(d->target + d->counted, d->buffer, n);
    }
    d->counted += n;
}

void JpegDest_Init(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<EngineJpegDest*>(cinfo->dest);
    // Runs from jpeg_start_compress. The buffer belongs to the image pool, so the library releases
    // it and no exit path here has to free it.
    d->buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(j_common_ptr(cinfo), JPOOL_IMAGE, kIoBufferBytes));
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kIoBufferBytes;
}

boolean JpegDest_EmptyBuffer(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<EngineJpegDest*>(cinfo->dest);
    // The library calls this when the buffer is full and expects the entire buffer to be written,
    // whatever free_in_buffer says at that moment.
    Dest_Put(cinfo, d, kIoBufferBytes);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kIoBufferBytes;
    return TRUE;
}

void JpegDest_Term(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<EngineJpegDest*>(cinfo->dest);
    // The last piece is usually partial: with 4000 of 4096 bytes free, 96 are written. The library
    // calls this from jpeg_finish_compress, not after an error.
    size_t n = kIoBufferBytes - d->pub.free_in_buffer;
    if (n > 0) Dest_Put(cinfo, d, n);
    // Buffered output may fail as late as the flush, and raising it here makes it a library error
    // like a failed fwrite.
    if (d->file && (std::fflush(d->file) != 0 || std::ferror(d->file))) ERREXIT(cinfo, JERR_FILE_WRITE);
}

void JpegDest_Setup(j_compress_ptr cinfo, EngineJpegDest* d, FILE* file, uint8_t* target, int32_t capacity) {
    std::memset(d, 0, sizeof *d);
    d->pub.init_destination = JpegDest_Init;
    d->pub.empty_output_buffer = JpegDest_EmptyBuffer;
    d->pub.term_destination = JpegDest_Term;
    d->file = file;
    d->target = target;
    // Without a target, or with a capacity of zero or less, the destination merely counts.
    d->capacity = target && capacity > 0 ? uint64_t(capacity) : 0;
    cinfo->dest = &d->pub;
}

// --- source ----------------------------------------------------------------

struct EngineJpegSource {
    jpeg_source_mgr pub;
    FILE* file;
    const uint8_t* next;
    size_t remaining;
    // 1 until the first successful fill; it separates an input with no data from one that ends
    // early.
    int startOfFile;
    JOCTET* buffer;
};

void JpegSrc_Init(j_decompress_ptr cinfo) {
    reinterpret_cast<EngineJpegSource*>(cinfo->src)->startOfFile = 1;
}

// Refills the staging buffer from the file or the memory block. It either supplies at least one
// byte or raises a fatal error, so the decoder is not suspended for lack of data.
boolean JpegSrc_Fill(j_decompress_ptr cinfo) {
    auto* s = reinterpret_cast<EngineJpegSource*>(cinfo->src);
    size_t n;
    if (s->file) {
        n = std::fread(s->buffer, 1, kIoBufferBytes, s->file);
    } else {
        n = s->remaining < kIoBufferBytes ? s->remaining : kIoBufferBytes;
        if (n) std::memcpy(s->buffer, s->next, n);
        s->next += n;
        s->remaining -= n;
    }
    if (n == 0) {
        // No byte has arrived yet, so there is no image to rescue and the error is fatal.
        if (s->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // The invented end marker lets the decoder finish a picture cut off in its scan data, with
        // the warning as the trace. Each further fill past the end supplies the same two bytes.
        s->buffer[0] = 0xFF;
        s->buffer[1] = JPEG_EOI;
        n = 2;
    }
    s->pub.next_input_byte = s->buffer;
    s->pub.bytes_in_buffer = n;
    s->startOfFile = 0;
    return TRUE;
}

void JpegSrc_Skip(j_decompress_ptr cinfo, long count) {
    auto* s = reinterpret_cast<EngineJpegSource*>(cinfo->src);
    if (count <= 0) return;
    size_t n = size_t(count);
    // A skip may reach beyond the buffered bytes. To skip 5000 with 100 buffered, 4900 remain
    // after the first step and 804 after a full refill of 4096; the next refill is then advanced
    // by 804. The loop ends because each fill supplies at least one byte.
    while (n > s->pub.bytes_in_buffer) {
        n -= s->pub.bytes_in_buffer;
        JpegSrc_Fill(cinfo);
    }
    s->pub.next_input_byte += n;
    s->pub.bytes_in_buffer -= n;
}

void JpegSrc_Term(j_decompress_ptr) {}

void JpegSrc_Setup(j_decompress_ptr cinfo, FILE* file, const uint8_t* bytes, size_t length) {
    // The source lives in the permanent pool and is released when the library's object is
    // destroyed. An existing source is reused, so a second setup on the same object does not
    // allocate again.
    if (!cinfo->src) {
        cinfo->src = static_cast<jpeg_source_mgr*>(
            (*cinfo->mem->alloc_small)(j_common_ptr(cinfo), JPOOL_PERMANENT, sizeof(EngineJpegSource)));
        auto* s = reinterpret_cast<EngineJpegSource*>(cinfo->src);
        s->buffer = static_cast<JOCTET*>(
            (*cinfo->mem->alloc_small)(j_common_ptr(cinfo), JPOOL_PERMANENT, kIoBufferBytes));
    }
    auto* s = reinterpret_cast<EngineJpegSource*>(cinfo->src);
    s->pub.init_source = JpegSrc_Init;
    s->pub.fill_input_buffer = JpegSrc_Fill;
    s->pub.skip_input_data = JpegSrc_Skip;
    s->pub.resync_to_restart = jpeg_resync_to_restart;
    s->pub.term_source = JpegSrc_Term;
    // An empty buffer makes the library call JpegSrc_Fill for its first byte.
    s->pub.bytes_in_buffer = 0;
    s->pub.next_input_byte = nullptr;
    s->file = file;
    s->next = bytes;
    s->remaining = bytes ? length : 0;
}

// --- writing -----------------------------------------------------------------

struct WriteJob {
    // The job borrows the image, the Exif block and the gray row. WriteJpeg owns them and keeps
    // them alive until Compress has returned.
    const EngineImage* image;
    int32_t quality;
    bool fullResolution;
    const uint8_t* exif;  // APP1 data or null
    size_t exifLength;
    uint8_t* grayRow;     // bilevel rows expanded to gray
};

// Runs the compression; returns 0, or -11 after a fatal library error. Holds
// no object with a destructor, since a library error jumps out of it.
EngineStatus Compress(jpeg_compress_struct* cinfo, EngineJpegError* err, const WriteJob& job) {
    // Rearms the jump set in WriteJpeg, so that a library error during compression lands in this
    // frame. The object is not destroyed here; WriteJpeg does that on both outcomes.
    if (setjmp(err->jump)) return ENGINE_SHORT_WRITE;
    const EngineImage& im = *job.image;
    cinfo->image_width = JDIMENSION(im.width);
    cinfo->image_height = JDIMENSION(im.height);
    if (im.bits == 24) {
        cinfo->input_components = im.channels;
        cinfo->in_color_space = im.channels == 4 ? JCS_EXT_BGRX : JCS_EXT_BGR;
    } else {
        cinfo->input_components = 1;
        cinfo->in_color_space = JCS_GRAYSCALE;
    }
    // The defaults depend on the input colour space set above, and they overwrite sampling,
    // density and quality settings. Those therefore have to follow this call.
    jpeg_set_defaults(cinfo);
    // Colour input becomes YCbCr by default. Gray has a single component and keeps its default
    // sampling.
    if (cinfo->jpeg_color_space == JCS_YCbCr) {
        const int luma = job.fullResolution ? 1 : 2;
        cinfo->comp_info[0].h_samp_factor = luma;
        cinfo->comp_info[0].v_samp_factor = luma;
    }
    // TRUE limits the quantisation entries to 8 bits, as baseline JPEG requires. The library
    // itself brings a quality outside 1 to 100 into that range.
    jpeg_set_quality(cinfo, job.quality, TRUE);
    auto density = [](int32_t dpi) { return UINT16(dpi < 0 ? 0 : dpi > 65535 ? 65535 : dpi); };
    cinfo->write_JFIF_header = TRUE;
    cinfo->density_unit = 1;
    cinfo->X_density = density(im.xDpi);
    cinfo->Y_density = density(im.yDpi);
    jpeg_start_compress(cinfo, TRUE);
    // An extra marker must be written after the start and before the first row. That places it
    // behind the JFIF header.
    if (job.exif) jpeg_write_marker(cinfo, JPEG_APP0 + 1, job.exif, unsigned(job.exifLength));
    for (int32_t y = 0; y < im.height; ++y) {
        JSAMPROW row = im.rows[y];
        // The library takes whole bytes as samples, so each pixel bit is widened. Pixel 10 is in
        // byte 1 under mask 0x20; a set bit becomes 255, white.
        if (im.bits == 1) {
            for (int32_t x = 0; x < im.width; ++x)
                job.grayRow[x] = (im.rows[y][x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            row = job.grayRow;
        }
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    // Completes the stream and flushes the staging buffer through JpegDest_Term. Without it the
    // tail and the end marker would be lost.
    jpeg_finish_compress(cinfo);
    return ENGINE_OK;
}

EngineStatus WriteJpeg(FILE* file, uint8_t* buffer, int32_t* size, int32_t quality, const EngineImage& image,
                       const char* metadata, char* message, int32_t messageSize, int32_t fullResolution,
                       EngineStatus* metadataStatus) {
    // Both blocks are created before the first setjmp, so a library error jumps over no destructor
    // and they are released on normal return.
    MemBlock grayRow;
    if (image.bits == 1 && !grayRow.Allocate(size_t(image.width))) return ENGINE_NO_MEMORY;
    MemBlock exif;
    size_t exifLength = 0;
    *metadataStatus = BuildExifApp1(metadata, &exif, &exifLength);
    // Running out of memory stops the write. Another metadata failure is passed back through
    // metadataStatus and the image is still compressed.
    if (*metadataStatus == ENGINE_NO_MEMORY) return ENGINE_NO_MEMORY;
    WriteJob job{&image, quality, fullResolution != 0, exifLength ? exif.data() : nullptr, exifLength,
                 grayRow.data()};

    EngineJpegError err;
    SetupError(&err, message, messageSize);
    jpeg_compress_struct cinfo;
    // If creation fails early, the zeroed object has no memory manager, and the destroy call after
    // the jump then finds nothing to release.
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = &err.pub;
    // Covers creation of the object. Compress arms the same jump buffer again for everything it
    // calls.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return ENGINE_SHORT_WRITE;
    }
    jpeg_create_compress(&cinfo);
    EngineJpegDest dest;
    JpegDest_Setup(&cinfo, &dest, file, buffer, size ? *size : 0);
    EngineStatus status = Compress(&cinfo, &err, job);
    jpeg_destroy_compress(&cinfo);
    if (status != ENGINE_OK) return status;
    if (size) {
        // The length is counted in 64 bits but reported in 32. A stream beyond INT32_MAX reports
        // that maximum as a failure, not a wrapped number.
        if (dest.counted > uint64_t(INT32_MAX)) {
            *size = INT32_MAX;
            return ENGINE_SHORT_WRITE;
        }
        *size = int32_t(dest.counted);
        // The needed length has been stored by now, so the caller can allocate it and call again.
        // Measuring with a null buffer also ends here, with -11 and the length.
        if (dest.overflow) return ENGINE_SHORT_WRITE;
    }
    return ENGINE_OK;
}

// --- reading -----------------------------------------------------------------

struct ReadJob {
    EngineImage* record;
    char* metadata;
    int32_t metadataCapacity;
    uint64_t inputBytes;   // the file's or the buffer's length, 0 when unknown
};

// CMYK (inverted when the Adobe marker says so) to blue, green, red.
void CmykRowToColour(const uint8_t* src, uint8_t* dst, int32_t width, int32_t channels, bool inverted) {
    for (int32_t x = 0; x < width; ++x, src += 4, dst += channels) {
        uint32_t c = src[0], m = src[1], yy = src[2], k = src[3];
        // After this step the values mean light, not ink, which is how files with the Adobe marker
        // already store them. Ink 55 with black 127 becomes 200 and 128, and the channel is 200 *
        // 128 / 255 = 100.
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            yy = 255 - yy;
            k = 255 - k;
        }
        dst[2] = uint8_t(c * k / 255);
        dst[1] = uint8_t(m * k / 255);
        dst[0] = uint8_t(yy * k / 255);
    }
}

// Returns 0, -8 after a fatal library error or for an unusable image, -1 no memory.
EngineStatus Decompress(jpeg_decompress_struct* cinfo, EngineJpegError* err, const ReadJob& job,
                        uint8_t** cmykRow) {
    // Errors from here on land in this frame. What has been allocated is reachable through the
    // record and cmykRow, so the callers can still release it.
    if (setjmp(err->jump)) return ENGINE_CANNOT_OPEN;
    const bool collect = job.metadata && job.metadataCapacity > 0;
    // Markers are parsed by jpeg_read_header, so keeping them must be requested before it. Without
    // room for metadata they are not kept, and the resolution then comes from JFIF alone.
    if (collect) jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
    cinfo->mem->max_memory_to_use = kLibraryMemory;
    jpeg_read_header(cinfo, TRUE);
    // 1000 bytes of input allow 512000 pixels, so a 1000 x 600 frame is refused. Arithmetic coding
    // can spend less than a bit on a block and is exempt, as is input of unknown length.
    if (job.inputBytes && !cinfo->arith_code &&
        uint64_t(cinfo->image_width) * cinfo->image_height > kMaxPixelsPerByte * job.inputBytes) {
        AppendCodecMessage(err->message, err->messageSize, "JPEG frame larger than its data can code\n");
        return ENGINE_CANNOT_OPEN;
    }
    EngineImage* rec = job.record;
    const int32_t wantChannels = RequestedColourChannels(rec);
    bool cmyk = false;
    if (cinfo->jpeg_color_space == JCS_GRAYSCALE) {
        cinfo->out_color_space = JCS_GRAYSCALE;
    } else if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK) {
        // The library converts YCCK to CMYK but not CMYK to colour, so these rows take a detour
        // through CmykRowToColour.
        cinfo->out_color_space = JCS_CMYK;
        cmyk = true;
    } else {
        cinfo->out_color_space = wantChannels == 3 ? JCS_EXT_BGR : JCS_EXT_BGRX;
    }
    // Resolution: the JFIF density, replaced by the Exif segment's.
    int unit = cinfo->saw_JFIF_marker ? cinfo->density_unit : 0;
    double xd = cinfo->X_density, yd = cinfo->Y_density;
    if (collect) {
        // APP1 also carries other data, such as XMP, so segments are tried in file order until
        // ReadExifApp1 accepts one. Its density replaces the JFIF values if it has one.
        for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
            if (m->marker != JPEG_APP0 + 1) continue;
            ExifDensity density;
            if (ReadExifApp1(m->data, m->data_length, job.metadata, job.metadataCapacity, &density)) {
                if (density.found) {
                    unit = density.unit;
                    xd = density.x;
                    yd = density.y;
                }
                break;
            }
        }
    }
    jpeg_start_decompress(cinfo);
    const int32_t bits = cinfo->out_color_space == JCS_GRAYSCALE ? 8 : 24;
    EngineStatus status = AllocReaderPixels(rec, bits, wantChannels, cinfo->output_width, cinfo->output_height);
    // A geometry refused by the allocator is the file's fault, not the caller's, so it is reported
    // as an unreadable image. Returning in mid-decode is allowed because ReadJpeg destroys the
    // object.
    if (status != ENGINE_OK) return status == ENGINE_BAD_ARGUMENT ? ENGINE_CANNOT_OPEN : status;
    // Unit 1 is dots per inch. Unit 2 is dots per centimetre and is converted with rounding: 118 *
    // 2.54 = 299.72 becomes 300. Other units, such as JFIF's 0 for a bare aspect ratio, leave the
    // record's resolution alone.
    if (unit == 1) {
        rec->xDpi = int32_t(xd);
        rec->yDpi = int32_t(yd);
    } else if (unit == 2) {
        rec->xDpi = int32_t(xd * 2.54 + 0.5);
        rec->yDpi = int32_t(yd * 2.54 + 0.5);
    }
    if (cmyk) {
        *cmykRow = static_cast<uint8_t*>(Mem_Alloc(size_t(cinfo->output_width) * 4));
        if (!*cmykRow) return ENGINE_NO_MEMORY;
    }
    while (cinfo->output_scanline < cinfo->output_height) {
        // The target row is computed before the read, because jpeg_read_scanlines advances
        // output_scanline.
        uint8_t* dst = rec->buffer + size_t(cinfo->output_scanline) * size_t(rec->stride);
        JSAMPROW row = cmyk ? *cmykRow : dst;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) break;
        if (cmyk) CmykRowToColour(*cmykRow, dst, rec->width, rec->channels, cinfo->saw_Adobe_marker);
    }
    jpeg_finish_decompress(cinfo);
    return ENGINE_OK;
}

// Owns the library object and the CMYK row for one read. The pixel block stays in the record even
// on failure; the file layer's FinishRead releases it then.
EngineStatus ReadJpeg(FILE* file, const uint8_t* bytes, size_t length, EngineImage* record,
                      char* metadata, int32_t metadataCapacity, char* message, int32_t messageSize) {
    EngineJpegError err;
    SetupError(&err, message, messageSize);
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = &err.pub;
    uint8_t* cmykRow = nullptr;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return ENGINE_CANNOT_OPEN;
    }
    jpeg_create_decompress(&cinfo);
    JpegSrc_Setup(&cinfo, file, bytes, length);
    int64_t fileBytes = file ? FileLength(file) : 0;
    // A length that cannot be determined becomes 0, which turns off the check of frame size
    // against input.
    ReadJob job{record, metadata, metadataCapacity, file ? uint64_t(fileBytes > 0 ? fileBytes : 0) : length};
    // cmykRow is a local of this function and is passed by address, so the pointer stored by
    // Decompress is still defined after a jump back into Decompress.
    EngineStatus status = Decompress(&cinfo, &err, job, &cmykRow);
    jpeg_destroy_decompress(&cinfo);
    Mem_Free(&cmykRow);
    return status;
}

void AppendCantOpen(char* message, int32_t messageSize, const char* path) {
    char text[1200];
    // A path too long for the text is cut off by snprintf.
    std::snprintf(text, sizeof text, "can't open %s\n", path ? path : "");
    AppendCodecMessage(message, messageSize, text);
}

}  // namespace

EngineStatus WriteJpegImageToFile(const char* path, int32_t quality, EngineImage image,
                                  const char* metadata, char* message, int32_t messageSize,
                                  const char* mode, int32_t fullResolution) {
    EngineStatus status = CheckWritableImage(image);
    if (status != ENGINE_OK) return Engine_Error(status);
    // A missing or empty mode means a new binary file.
    FILE* f = path ? std::fopen(path, mode && *mode ? mode : "wb") : nullptr;
    if (!f) {
        AppendCantOpen(message, messageSize, path);
        return Engine_Error(ENGINE_SHORT_WRITE);
    }
    EngineStatus metadataStatus = ENGINE_OK;
    status = WriteJpeg(f, nullptr, nullptr, quality, image, metadata, message, messageSize, fullResolution,
                       &metadataStatus);
    // The file is closed on success and failure alike. A close error counts only if compression
    // succeeded, so the earlier cause is kept. A failed write leaves the partial file on disk.
    if (std::fclose(f) != 0 && status == ENGINE_OK) status = ENGINE_SHORT_WRITE;
    // The image itself is complete at this point; the status tells the caller that its metadata
    // failed.
    if (status == ENGINE_OK && metadataStatus < 0) status = metadataStatus;
    return status ? Engine_Error(status) : ENGINE_OK;
}

EngineStatus WriteJpegImageToBuffer(uint8_t* buffer, int32_t* size, int32_t quality,
                                    EngineImage image, const char* metadata, char* message,
                                    int32_t messageSize, int32_t fullResolution) {
    if (!size) return Engine_Error(ENGINE_BAD_ARGUMENT);
    EngineStatus status = CheckWritableImage(image);
    if (status != ENGINE_OK) return Engine_Error(status);
    // Ignores whatever capacity came with a null buffer, so the call measures.
    if (!buffer) *size = 0;
    EngineStatus metadataStatus = ENGINE_OK;
    status = WriteJpeg(nullptr, buffer, size, quality, image, metadata, message, messageSize, fullResolution,
                       &metadataStatus);
    return status ? Engine_Error(status) : ENGINE_OK;
}

EngineStatus ReadJpegImageFromFile(const char* path, EngineImage* record, int32_t pageIndex,
                                   int32_t* pageCount, char* metadata,
                                   int32_t metadataCapacity, char* message,
                                   int32_t messageSize) {
    // Set before the checks, so a caller asking for a page other than 0 still learns that there is
    // one.
    if (pageCount) *pageCount = 1;
    if (!record) return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (pageIndex != 0) return Engine_Error(ENGINE_BAD_PAGE);
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        AppendCantOpen(message, messageSize, path);
        return Engine_Error(ENGINE_CANNOT_OPEN);
    }
    char info[64];
    std::snprintf(info, sizeof info, "JPEG-File-Length %ld ", long(FileLength(f)));
    if (message && messageSize > 0) {
        size_t have = strnlen(message, size_t(messageSize));
        // The note is added if it fits whole with its terminator. An unterminated buffer gives
        // have equal to messageSize and is left alone.
        if (have + std::strlen(info) < size_t(messageSize)) std::strcat(message, info);
    }
    EngineStatus status = ReadJpeg(f, nullptr, 0, record, metadata, metadataCapacity, message, messageSize);
    std::fclose(f);
    return status ? Engine_Error(status) : ENGINE_OK;
}

EngineStatus ReadJpegImageFromBuffer(const uint8_t* bytes, size_t length, EngineImage* record,
                                     int32_t pageIndex, int32_t* pageCount, char* metadata,
                                     int32_t metadataCapacity, char* message,
                                     int32_t messageSize) {
    if (pageCount) *pageCount = 1;
    if (!record) return Engine_Error(ENGINE_BAD_ARGUMENT);
    if (pageIndex != 0) return Engine_Error(ENGINE_BAD_PAGE);
    // The bytes are borrowed for the duration of the call and copied piecewise by JpegSrc_Fill. A
    // length of 0 ends in the library's empty-input error.
    EngineStatus status = ReadJpeg(nullptr, bytes, length, record, metadata, metadataCapacity, message,
                                   messageSize);
    return status ? Engine_Error(status) : ENGINE_OK;
}
