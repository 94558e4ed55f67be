// PdfImages.cpp: the image XObjects of a page.
//
//   PdfWriter_WriteImages, PdfWriter_WriteColorImage, PdfWriter_WriteBitonalImage,
//   PdfWriter_FindTiffStrip, PdfWriter_EncodeJpeg2000, PdfWriter_ColorComponent
//
// Colour and gray images become DCT (the engine's JPEG writer) or JPX
// (OpenJPEG, JP2 at a rate) streams; 1-bit images become CCITT group 4
// streams cut out of the engine's own TIFF encoding, whose single strip is
// exactly a K -1 fax stream. Masks of colour layers are stencil masks (no
// colour space), or gray soft masks in mask mode 2.
//
// The encoders write into work buffers that start at the size of the raw
// image plus room for the file headers and grow to whatever the encoder asks
// for, so tiny images and incompressible ones never fail for want of room.
// Growing leaves the bytes unset: a JPEG of a page fills a few percent of
// its buffer, and only that part of the memory is ever touched.
#include <openjpeg.h>

#include <algorithm>
#include <cstring>

#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/toolkit/Resize.h"
#include "engine/files/codecs/CodecIo.h"
#include "engine/files/codecs/ImageFiles.h"
#include "engine/files/docs/PdfText.h"
#include "engine/files/docs/PdfWriter.h"

using pdftext::Line;

namespace {

// Room for file headers (JPEG tables and markers, TIFF directory) beyond the
// raw pixels of a work buffer's first size.
constexpr int64_t kHeaderSlack = 4096;
// Message buffer of the file layer's texts; nothing of it leaves the writer.
constexpr int32_t kMessageSize = 2000;

void WriteRaw(PdfWriterState* st, DocStream* stream, const void* data, size_t n) {
    DocStream_Write(data, 1, n, stream);
    st->byteCount += int64_t(n);
}

// An object whose dictionary text is given, followed by its stream data.
void EmitStreamObject(PdfWriterState* st, DocStream* stream, const std::string& dictionary,
                      const uint8_t* data, size_t length) {
    PdfWriter_EmitObject(st, stream, dictionary);
    WriteRaw(st, stream, data, length);
    static const char kEnd[] = "\nendstream\nendobj\n";
    WriteRaw(st, stream, kEnd, sizeof kEnd - 1);
}

bool IsSolidColour(const EngineImage& c) {
    return c.width == 1 && c.height == 1 && c.xDpi == 1 && c.yDpi == 1;
}

// The raw size a 24-bit BMP of the image would have: the JPEG 2000 rate is
// kept above 500 bytes of such a file.
int64_t BmpLength(const EngineImage& im) {
    int64_t bytes = im.channels == 1 ? 1 : 3;
    int64_t stride = (bytes * im.width + 3) / 4 * 4;
    return 54 + (im.channels == 1 ? 1024 : 0) + stride * im.height;
}

// OpenJPEG output into a growable vector.
struct JpxSink {
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

OPJ_SIZE_T JpxWrite(void* data, OPJ_SIZE_T n, void* user) {
    auto* s = static_cast<JpxSink*>(user);
    if (s->position + n > s->bytes.size()) s->bytes.resize(s->position + n);
    std::memcpy(s->bytes.data() + s->position, data, n);
    s->position += n;
    return n;
}
OPJ_OFF_T JpxSkip(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<JpxSink*>(user);
    if (OPJ_OFF_T(s->position) + n < 0) return -1;
    s->position = size_t(OPJ_OFF_T(s->position) + n);
    if (s->position > s->bytes.size()) s->bytes.resize(s->position);
    return n;
}
OPJ_BOOL JpxSeek(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<JpxSink*>(user);
    if (n < 0) return OPJ_FALSE;
    s->position = size_t(n);
    if (s->position > s->bytes.size()) s->bytes.resize(s->position);
    return OPJ_TRUE;
}
void JpxQuiet(const char*, void*) {}

}  // namespace

EngineStatus PdfWriter_EncodeInto(PdfWorkBuffer* work, int32_t type, int32_t quality, const EngineImage& image,
                                  int32_t* length) {
    char message[kMessageSize] = {};
    if (work->bytes.empty()) {
        int64_t raw = int64_t(image.height) * image.stride + kHeaderSlack;
        work->bytes.resize(size_t(std::min<int64_t>(raw, INT32_MAX)));
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        int32_t size = work->capacity();
        EngineStatus st = WriteImageToBufferByType(work->bytes.data(), &size, type, quality, image,
                                                   nullptr, message, kMessageSize);
        if (st == ENGINE_OK) {
            *length = size;
            return ENGINE_OK;
        }
        if (st != ENGINE_SHORT_WRITE || size <= work->capacity()) return st;
        work->bytes.clear();   // nothing to keep: the encoder starts over
        work->bytes.resize(size_t(size));
    }
    return Engine_Error(ENGINE_SHORT_WRITE);
}

float PdfWriter_ColorComponent(uint8_t byte) { return float(byte) / 255.0f; }

EngineStatus PdfWriter_FindTiffStrip(const uint8_t* tiff, int32_t length, uint32_t* offset,
                                     uint32_t* byteCount) {
    if (!offset || !byteCount) return Engine_Error(ENGINE_BAD_ARGUMENT);
    *offset = 8;
    *byteCount = 0;
    if (!tiff || length < 8) return Engine_Error(ENGINE_DEGENERATE);
    bool big = tiff[0] != 'I';
    uint32_t dir = codec::Get32(tiff + 4, big);
    if (dir == 0 || int64_t(dir) + 2 > length) return Engine_Error(ENGINE_DEGENERATE);
    uint32_t entries = codec::Get16(tiff + dir, big);
    if (int64_t(dir) + 2 + 12 * int64_t(entries) > length || entries < 4)
        return Engine_Error(ENGINE_DEGENERATE);
    auto tag = [&](uint32_t i) { return codec::Get16(tiff + dir + 2 + 12 * i, big); };
    bool accepted = (tag(0) == 256 && tag(1) == 257 && tag(2) == 258) ||
                    (tag(1) == 256 && tag(2) == 257 && tag(3) == 258) ||
                    (tag(2) == 256 && tag(3) == 257);
    if (!accepted) return Engine_Error(ENGINE_DEGENERATE);
    bool haveOffset = false, haveCount = false;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* e = tiff + dir + 2 + 12 * i;
        uint16_t type = codec::Get16(e + 2, big);
        // A SHORT value sits in the first two bytes of the value field.
        uint32_t value = type == 3 ? codec::Get16(e + 8, big) : codec::Get32(e + 8, big);
        if (tag(i) == 273) *offset = value, haveOffset = true;
        if (tag(i) == 279) *byteCount = value, haveCount = true;
    }
    if (!haveOffset || !haveCount || *byteCount == 0 ||
        int64_t(*offset) + *byteCount > int64_t(length))
        return Engine_Error(ENGINE_DEGENERATE);
    return ENGINE_OK;
}

EngineStatus PdfWriter_EncodeJpeg2000(EngineImage image, uint8_t* output, int32_t* length,
                                      double rate) {
    if (!length || !Image_IsValid(image) || image.bits == 1) return Engine_Error(ENGINE_BAD_ARGUMENT);
    const int32_t comps = image.channels == 1 ? 1 : 3;
    opj_image_cmptparm_t parm[3];
    std::memset(parm, 0, sizeof parm);
    for (int c = 0; c < comps; ++c) {
        parm[c].dx = parm[c].dy = 1;
        parm[c].w = OPJ_UINT32(image.width);
        parm[c].h = OPJ_UINT32(image.height);
        parm[c].prec = 8;
        parm[c].sgnd = 0;
    }
    opj_image_t* jp = opj_image_create(OPJ_UINT32(comps), parm, comps == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
    if (!jp) return Engine_Error(ENGINE_NO_MEMORY);
    jp->x0 = jp->y0 = 0;
    jp->x1 = OPJ_UINT32(image.width);
    jp->y1 = OPJ_UINT32(image.height);
    const int32_t step = image.channels;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.rows[y];
        size_t base = size_t(y) * size_t(image.width);
        if (comps == 1) {
            for (int32_t x = 0; x < image.width; ++x) jp->comps[0].data[base + size_t(x)] = row[x];
        } else {
            // Engine pixels are blue, green, red; JPEG 2000 components R, G, B.
            for (int32_t x = 0; x < image.width; ++x) {
                const uint8_t* p = row + size_t(x) * size_t(step);
                jp->comps[0].data[base + size_t(x)] = p[2];
                jp->comps[1].data[base + size_t(x)] = p[1];
                jp->comps[2].data[base + size_t(x)] = p[0];
            }
        }
    }
    opj_cparameters_t params;
    opj_set_default_encoder_parameters(&params);
    params.tcp_numlayers = 1;
    params.cp_disto_alloc = 1;
    // The rate is the fraction of the raw size to keep; OpenJPEG takes the
    // compression ratio, 0 meaning lossless.
    params.tcp_rates[0] = rate > 0 && rate < 1 ? float(1.0 / rate) : 0.0f;
    if (params.tcp_rates[0] == 0) params.irreversible = 0;
    else params.irreversible = 1;
    // Fewer resolution levels for small images: each level halves the side,
    // and OpenJPEG refuses levels below one pixel.
    int32_t side = std::min(image.width, image.height);
    int levels = 1;
    while (levels < 6 && (side >> levels) >= 1 && (int64_t(1) << levels) <= side) ++levels;
    params.numresolution = levels;
    if (comps == 3) params.tcp_mct = 1;

    EngineStatus status = ENGINE_OK;
    JpxSink sink;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
    opj_stream_t* stream = nullptr;
    if (!codec) {
        status = ENGINE_NO_MEMORY;
    } else {
        opj_set_info_handler(codec, JpxQuiet, nullptr);
        opj_set_warning_handler(codec, JpxQuiet, nullptr);
        opj_set_error_handler(codec, JpxQuiet, nullptr);
        stream = opj_stream_create(1 << 16, OPJ_FALSE);
        if (!stream) {
            status = ENGINE_CANNOT_CREATE;
        } else {
            opj_stream_set_user_data(stream, &sink, nullptr);
            opj_stream_set_write_function(stream, JpxWrite);
            opj_stream_set_skip_function(stream, JpxSkip);
            opj_stream_set_seek_function(stream, JpxSeek);
            if (!opj_setup_encoder(codec, &params, jp) || !opj_start_compress(codec, jp, stream) ||
                !opj_encode(codec, stream) || !opj_end_compress(codec, stream))
                status = ENGINE_DEGENERATE;
        }
    }
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
    opj_image_destroy(jp);
    if (status != ENGINE_OK) return Engine_Error(status);
    if (sink.bytes.size() > size_t(INT32_MAX)) return Engine_Error(ENGINE_SHORT_WRITE);
    int32_t capacity = output ? *length : 0;
    *length = int32_t(sink.bytes.size());
    if (!output || int32_t(sink.bytes.size()) > capacity) return Engine_Error(ENGINE_SHORT_WRITE);
    std::memcpy(output, sink.bytes.data(), sink.bytes.size());
    return ENGINE_OK;
}

EngineStatus PdfWriter_WriteColorImage(const OutputBinarizeParams& params, EngineImage image,
                                       const uint8_t* preEncoded, int32_t preEncodedLength,
                                       int32_t quality, double rate, int32_t jpeg2000,
                                       DocStream* stream, PdfWorkBuffer* work, PdfWriterState* st,
                                       int32_t hasMask, int32_t isLayer) {
    if (!Image_IsValid(image) || image.bits == 1) return Engine_Error(ENGINE_BAD_ARGUMENT);
    int32_t length = 0;
    const uint8_t* data = work->bytes.data();
    EngineStatus status = ENGINE_OK;
    if (jpeg2000) {
        if (isLayer) {
            // The first pixel moves by one level, as the layers' encoder has always done.
            uint8_t* p = image.rows[0];
            for (int32_t c = 0; c < (image.channels == 1 ? 1 : 3); ++c) p[c] = p[c] == 0 ? 1 : uint8_t(p[c] - 1);
        }
        double r = std::max(rate, 500.0 / double(BmpLength(image)));
        length = work->capacity();
        status = PdfWriter_EncodeJpeg2000(image, work->bytes.data(), &length, r);
        if (status == ENGINE_SHORT_WRITE && length > work->capacity()) {
            work->bytes.clear();
            work->bytes.resize(size_t(length));
            status = PdfWriter_EncodeJpeg2000(image, work->bytes.data(), &length, r);
        }
        data = work->bytes.data();
    } else if (!isLayer && preEncoded && preEncodedLength > 0 && preEncodedLength < work->capacity()) {
        data = preEncoded;
        length = preEncodedLength;
    } else {
        int32_t type = isLayer && hasMask ? IMAGE_FILE_JPEG_FULL_RES : IMAGE_FILE_JPEG;
        status = PdfWriter_EncodeInto(work, type, quality, image, &length);
        data = work->bytes.data();
    }
    if (status != ENGINE_OK) return status;

    std::string s;
    Line(s) << st->nextObject << " 0 obj";
    Line(s) << "<<";
    Line(s) << "/Type /XObject";
    Line(s) << "/Subtype /Image";
    if (!jpeg2000) Line(s) << "/Interpolate false";
    Line(s) << (jpeg2000 ? "/Filter /JPXDecode" : "/Filter /DCTDecode");
    if (hasMask) Line(s) << (params.maskMode == 2 ? "/SMask " : "/Mask ") << st->nextObject - 1 << " 0 R";
    Line(s) << "/Width " << image.width;
    Line(s) << "/Height " << image.height;
    Line(s) << "/BitsPerComponent 8";
    Line(s) << (image.channels == 1 ? "/ColorSpace /DeviceGray" : "/ColorSpace /DeviceRGB");
    Line(s) << "/Length " << length;
    Line(s) << ">>";
    Line(s) << "stream";
    EmitStreamObject(st, stream, s, data, size_t(length));
    return ENGINE_OK;
}

EngineStatus PdfWriter_WriteBitonalImage(const OutputBinarizeParams& params, DocStream* stream,
                                         EngineImage image, PdfWriterState* st, int32_t isMask) {
    if (!Image_IsValid(image) || image.bits != 1) return Engine_Error(ENGINE_BAD_ARGUMENT);
    PdfWorkBuffer work;
    int64_t first = (int64_t(image.width) + 7) / 8 * image.height / 4 + kHeaderSlack;
    work.bytes.resize(size_t(std::min<int64_t>(first, INT32_MAX)));

    std::string placeholder;
    Line(placeholder) << st->nextObject << " 0 obj";
    placeholder += "0\nendobj\n";
    PdfWriter_EmitObject(st, stream, placeholder);

    int32_t length = 0;
    EngineStatus status = PdfWriter_EncodeInto(&work, IMAGE_FILE_TIFF, 90, image, &length);
    if (status != ENGINE_OK) return status;
    uint32_t stripOffset = 0, stripBytes = 0;
    status = PdfWriter_FindTiffStrip(work.bytes.data(), length, &stripOffset, &stripBytes);
    if (status != ENGINE_OK) return status;

    std::string s;
    Line(s) << st->nextObject << " 0 obj";
    Line(s) << "<<";
    Line(s) << "/Type /XObject";
    Line(s) << "/Subtype /Image";
    Line(s) << "/Width " << image.width;
    Line(s) << "/Height " << image.height;
    Line(s) << "/BitsPerComponent 1";
    if (!isMask) {
        Line(s) << "/ColorSpace /DeviceGray";
        Line(s) << "/Decode[0 1.0]";
    } else if (params.maskMode == 2) {
        // A soft mask is a gray image; its clear bits are the painted pixels.
        Line(s) << "/ColorSpace /DeviceGray";
        Line(s) << "/Decode[1.0 0]";
    } else {
        // Stencil mask: no colour space; clear bits paint.
        Line(s) << "/ImageMask true";
    }
    Line(s) << "/Length " << int64_t(stripBytes);
    Line(s) << "/Filter /CCITTFaxDecode";
    Line(s) << "/DecodeParms";
    Line(s) << "<<";
    Line(s) << "/K -1";
    Line(s) << "/Columns " << image.width;
    Line(s) << "/Rows " << image.height;
    Line(s) << "/BlackIs1 false";
    Line(s) << "/EndOfBlock false";
    Line(s) << ">>";
    Line(s) << ">>";
    Line(s) << "stream";
    EmitStreamObject(st, stream, s, work.bytes.data() + stripOffset, stripBytes);
    return ENGINE_OK;
}

namespace {

// The picture regions of a layered page, each cut out (and reduced when the
// band asks for it) and written as a colour image.
EngineStatus WriteRegionImages(const PdfPageInput& in, PdfWriterState* st, DocStream* stream,
                               PdfWorkBuffer* work) {
    const OutputBinarizeParams& p = in.params;
    int32_t maxW = 0, maxH = 0;
    for (int32_t i = 0; i < in.regionCount; ++i) {
        const ColorObjectRecord& r = in.regions[i];
        if (r.type < 4 || r.type > 6) continue;
        maxW = std::max(maxW, r.right - r.left + 1);
        maxH = std::max(maxH, r.bottom - r.top + 1);
    }
    if (maxW <= 0 || maxH <= 0) return ENGINE_OK;
    EngineImage cut;
    Image_Clear(&cut);
    EngineStatus status = Image_Alloc(&cut, in.page.bits, in.page.channels, -1, maxW, maxH,
                                      in.page.xDpi, in.page.yDpi, 0);
    if (status != ENGINE_OK) return status;
    const int32_t factor = p.jpeg2000Page ? p.activeRateFactor : p.activeFactor;
    for (int32_t i = 0; i < in.regionCount && status == ENGINE_OK; ++i) {
        const ColorObjectRecord& r = in.regions[i];
        if (r.type < 4 || r.type > 6) continue;
        int32_t left = std::clamp(r.left, 0, in.page.width - 1);
        int32_t top = std::clamp(r.top, 0, in.page.height - 1);
        int32_t w = std::min(r.right - r.left + 1, in.page.width - left);
        int32_t h = std::min(r.bottom - r.top + 1, in.page.height - top);
        if (w <= 0 || h <= 0) { status = Engine_Error(ENGINE_BAD_ARGUMENT); break; }
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(cut.rows[y], in.page.rows[top + y] + size_t(left) * size_t(in.page.channels),
                        size_t(w) * size_t(in.page.channels));
        EngineImage view = cut;
        view.width = w;
        view.height = h;
        if (factor < 2) {
            status = PdfWriter_WriteColorImage(p, view, nullptr, 0, p.activeQuality, p.activeRate,
                                               p.jpeg2000Page, stream, work, st, 0, 0);
        } else {
            EngineImage small;
            Image_Clear(&small);
            status = Reduce_ByFactor(view, &small, factor, 1);
            if (status == ENGINE_OK)
                status = PdfWriter_WriteColorImage(p, small, nullptr, 0, p.activeQuality, p.activeRate,
                                                   p.jpeg2000Page, stream, work, st, 0, 0);
            Image_Free(&small);
        }
    }
    Image_Free(&cut);
    return status;
}

}  // namespace

EngineStatus PdfWriter_WriteImages(const PdfPageInput& in, PdfWriterState* st, DocStream* stream) {
    const OutputBinarizeParams& p = in.params;
    // A bilevel page encodes into its own buffer.
    if (in.singleImage && in.page.bits < 2) return PdfWriter_WriteBitonalImage(p, stream, in.page, st, 0);
    // One buffer, room for a 24-bit BMP of the page, shared by every colour
    // image of the page; its bytes are touched only as far as an encoder
    // writes them.
    PdfWorkBuffer work;
    int64_t raw = int64_t(in.page.height) * ((3 * int64_t(in.page.width) + 3) / 4 * 4) + 60;
    work.bytes.resize(size_t(std::min<int64_t>(raw + kHeaderSlack, INT32_MAX)));
    EngineStatus status = ENGINE_OK;
    if (!in.singleImage) {
        if (PdfWriter_PlanImages(in, 0).whitePage) {
            EngineImage white;
            Image_Clear(&white);
            status = Image_Alloc(&white, 1, 1, -1, in.page.width, in.page.height, in.page.xDpi,
                                 in.page.yDpi, 0);
            if (status == ENGINE_OK) {
                Image_Fill(&white, 255);
                status = PdfWriter_WriteBitonalImage(p, stream, white, st, 0);
            }
            Image_Free(&white);
            if (status != ENGINE_OK) return status;
        }
        for (int32_t i = 0; i < in.layerCount; ++i) {
            ColorLayer& l = in.layers[i];
            if (l.kind != 0) continue;
            status = PdfWriter_WriteColorImage(p, l.color, nullptr, 0, p.layerQuality, l.rate,
                                               p.jpeg2000Layers, stream, &work, st, 0, 1);
            if (status != ENGINE_OK) return status;
        }
        for (int32_t i = 0; i < in.layerCount; ++i) {
            ColorLayer& l = in.layers[i];
            if (l.kind != 1) continue;
            status = PdfWriter_WriteBitonalImage(p, stream, l.mask, st, 1);
            if (status == ENGINE_OK && !IsSolidColour(l.color))
                status = PdfWriter_WriteColorImage(p, l.color, nullptr, 0, p.layerQuality, l.rate,
                                                   p.jpeg2000Layers, stream, &work, st, 1, 1);
            if (status != ENGINE_OK) return status;
        }
        return WriteRegionImages(in, st, stream, &work);
    }
    return PdfWriter_WriteColorImage(p, in.page, in.preEncoded, in.preEncodedLength, p.activeQuality,
                                     p.activeRate, p.jpeg2000Page, stream, &work, st, 0, 0);
}
