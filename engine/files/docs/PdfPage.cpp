// PdfPage.cpp: the PDF writer's entry, the output, and a page's resources and
// content stream.
//
//   PdfWriter_WritePage, PdfWriter_PlanImages, PdfWriter_BuildDrawOps,
//   PdfWriter_WritePageContent
//
// A page is a raster page: the page image drawn whole or cut into picture
// regions, optionally under colour layers (a background colour, colour layer
// images and colour-filled 1-bit masks). Coordinates are points: x = pixels x
// scaleX, y measured from the bottom as (page height - pixel - 1) x scaleY.
// The content is deflated at level 9 in one call.
#include <zlib.h>

#include <algorithm>
#include <new>

#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/files/docs/PdfText.h"
#include "engine/files/docs/PdfWriter.h"

using pdftext::Fix;
using pdftext::Line;

namespace {

bool IsPicture(const ColorObjectRecord& r) { return r.type >= 4 && r.type <= 6; }

bool IsSolidColour(const EngineImage& c) {
    return c.width == 1 && c.height == 1 && c.xDpi == 1 && c.yDpi == 1;
}

// "q", "w 0 0 h x y cm", "/ImK<i> Do", "Q".
void DrawImage(std::string& s, int32_t index, double w, double h, double x, double y) {
    Line(s) << "q";
    Line(s) << Fix{w, 5} << " 0 0 " << Fix{h, 5} << " " << Fix{x, 5} << " " << Fix{y, 5} << " cm";
    Line(s) << "/ImK" << index << " Do";
    Line(s) << "Q";
}

void Rgb(std::string& s, const uint8_t* bgr, const char* op) {
    Line(s) << Fix{PdfWriter_ColorComponent(bgr[2]), 2} << " " << Fix{PdfWriter_ColorComponent(bgr[1]), 2}
            << " " << Fix{PdfWriter_ColorComponent(bgr[0]), 2} << " " << op;
}

// Opens the output for a new document; -2 when it cannot be.
EngineStatus OpenOutput(const char* path, uint8_t* buffer, int32_t capacity, DocStream* stream) {
    if (!path && !buffer) {
        // Nothing to write into: the whole document is measured.
        stream->isOpen = 1;
        return ENGINE_OK;
    }
    *stream = DocStream{};
    DocStream_Open(path, "wb", stream, buffer, capacity);
    if (!stream->isOpen) return Engine_Error(ENGINE_CANNOT_CREATE);
    return ENGINE_OK;
}

EngineStatus WritePageImpl(const PdfPageInput& input, const char* path, uint8_t* buffer,
                           int32_t* size, int32_t append, int32_t* bytesWritten) {
    PdfPageInput in = input;
    OutputBinarizeParams& p = in.params;
    if (p.pdfA) {
        p.jpeg2000Page = 0;
        p.jpeg2000Layers = 0;
        if (p.maskMode == 2) p.maskMode = 1;
    }
    OutputParams_SelectBand(&p, in.page.xDpi);

    int32_t capacity = size ? *size : 0;
    if (path && !*path) path = nullptr;
    if (append && (path || buffer)) {
        EngineStatus appended = PdfWriter_AppendPage(in, path, buffer, size, bytesWritten);
        if (appended != kPdfNoDocument) return appended;
    }
    DocStream stream{};
    PdfWriterState st;
    st.table.assign(1000, PdfXrefEntry{0, 0, 0, 0});
    EngineStatus status = OpenOutput(path, buffer, capacity, &stream);
    if (status != ENGINE_OK) {
        DocStream_Close(&stream);
        return status;
    }
    st.firstNew = st.nextObject;
    PdfWriter_WriteDocumentObjects(&stream, in.pageWidth, in.pageHeight, in.page.xDpi, in.page.yDpi,
                                   &st, p.pdfA, p.jpeg2000Page || p.jpeg2000Layers);
    int32_t pageObject = st.pages[size_t(st.pageCount) - 1];
    status = PdfWriter_WritePageContent(in, &st, &stream, pageObject);
    if (status == ENGINE_OK) status = PdfWriter_WritePagesXrefTrailer(&stream, &st, p.pdfA);
    if (status == ENGINE_OK && stream.overflow) status = Engine_Error(ENGINE_SHORT_WRITE);
    bool fileFailed = stream.file && (std::ferror(stream.file) != 0);
    if (DocStream_Close(&stream) != 0 || fileFailed) {
        if (status == ENGINE_OK) status = Engine_Error(ENGINE_SHORT_WRITE);
    }
    if (size) *size = stream.usedSize;
    if (bytesWritten) *bytesWritten = int32_t(std::min<int64_t>(st.byteCount, INT32_MAX));
    return status;
}

}  // namespace

PdfImagePlan PdfWriter_PlanImages(const PdfPageInput& in, int32_t firstImage) {
    PdfImagePlan plan;
    const OutputBinarizeParams& p = in.params;
    int32_t next = firstImage;
    auto add = [&](int32_t objects) {
        next += objects;
        plan.objects.push_back(next - 1);
        return int32_t(plan.objects.size()) - 1;
    };
    plan.regionImage.assign(size_t(std::max(in.regionCount, 0)), -1);
    if (in.singleImage) {
        int32_t name = add(in.page.bits < 2 ? 2 : 1);
        for (int32_t i = 0; i < in.regionCount; ++i)
            if (IsPicture(in.regions[i])) plan.regionImage[size_t(i)] = name;
        return plan;
    }
    bool anyPicture = false;
    for (int32_t i = 0; i < in.regionCount; ++i) anyPicture |= IsPicture(in.regions[i]);
    plan.whitePage = p.whitePageUnderAll ||
                     (p.jpeg2000Page ? p.activeRateFactor > 1 : p.activeFactor > 1) || !anyPicture;
    if (plan.whitePage) add(2);
    for (int32_t i = 0; i < in.layerCount; ++i)
        if (in.layers[i].kind == 0) add(1);
    for (int32_t i = 0; i < in.layerCount; ++i) {
        if (in.layers[i].kind != 1) continue;
        add(2);
        if (!IsSolidColour(in.layers[i].color)) add(1);
    }
    for (int32_t i = 0; i < in.regionCount; ++i)
        if (IsPicture(in.regions[i])) plan.regionImage[size_t(i)] = add(1);
    return plan;
}

std::string PdfWriter_BuildDrawOps(const PdfPageInput& in, const PdfImagePlan& plan, double sx,
                                   double sy) {
    std::string s;
    const double H = in.pageHeight;
    if (!in.singleImage) {
        const double pw = in.pageWidth * sx, ph = in.pageHeight * sy;
        int32_t name = 0;
        if (plan.whitePage) DrawImage(s, name++, pw + 1, ph + 1, 0, 0);
        static const uint8_t kWhite[3] = {255, 255, 255};
        const uint8_t* bg = in.background ? in.background : kWhite;
        Line(s) << "q";
        Rgb(s, bg, "RG");
        Rgb(s, bg, "rg");
        Line(s) << "0 0 " << Fix{pw, 5} << " " << Fix{ph, 5} << " re";
        Line(s) << "B";
        Line(s) << "Q";
        auto box = [&](const ColorLayer& l, double* w, double* h, double* x, double* y) {
            double f = 8.0 * l.factor;
            *w = l.mask.width * sx;
            *h = l.mask.height * sy;
            *x = f * l.left * sx;
            *y = (H - (l.mask.height + f * l.top - 1) - 1) * sy;
        };
        for (int32_t i = 0; i < in.layerCount; ++i) {
            const ColorLayer& l = in.layers[i];
            if (l.kind != 0) continue;
            double w, h, x, y;
            box(l, &w, &h, &x, &y);
            DrawImage(s, name++, w, h, x, y);
        }
        for (int32_t i = 0; i < in.layerCount; ++i) {
            const ColorLayer& l = in.layers[i];
            if (l.kind != 1) continue;
            double w, h, x, y;
            box(l, &w, &h, &x, &y);
            int32_t maskName = name++;
            if (IsSolidColour(l.color)) {
                Line(s) << "q";
                Line(s) << Fix{w, 5} << " 0 0 " << Fix{h, 5} << " " << Fix{x, 5} << " " << Fix{y, 5} << " cm";
                Rgb(s, l.color.rows[0], "rg");
                Line(s) << "/ImK" << maskName << " Do";
                Line(s) << "Q";
            } else {
                DrawImage(s, name++, w, h, x, y);
            }
        }
    }
    for (int32_t i = 0; i < in.regionCount; ++i) {
        const ColorObjectRecord& r = in.regions[i];
        if (!IsPicture(r) || r.right <= 0 || r.bottom <= 0 || plan.regionImage[size_t(i)] < 0) continue;
        DrawImage(s, plan.regionImage[size_t(i)], (r.right - r.left + 1) * sx, (r.bottom - r.top + 1) * sy,
                  r.left * sx, (H - r.bottom - 1) * sy);
    }
    return s;
}

EngineStatus PdfWriter_WritePageContent(const PdfPageInput& in, PdfWriterState* st,
                                        DocStream* stream, int32_t pageObject) {
    PdfImagePlan plan = PdfWriter_PlanImages(in, pageObject + 3);

    std::string s;
    Line(s) << pageObject + 1 << " 0 obj";
    Line(s) << "<<";
    Line(s) << "/ProcSet [ /PDF /ImageC ]";
    {
        Line l(s);
        l << "/XObject <<";
        for (size_t i = 0; i < plan.objects.size(); ++i) l << " /ImK" << int(i) << " " << plan.objects[i] << " 0 R";
        l << " >>";
    }
    Line(s) << ">>";
    Line(s) << "endobj";
    PdfWriter_EmitObject(st, stream, s);

    std::string ops = PdfWriter_BuildDrawOps(in, plan, st->scaleX, st->scaleY);
    uLongf packed = compressBound(uLong(ops.size()));
    std::vector<uint8_t> z(packed);
    if (compress2(z.data(), &packed, reinterpret_cast<const Bytef*>(ops.data()), uLong(ops.size()), 9) != Z_OK)
        return Engine_Error(ENGINE_NO_MEMORY);
    s.clear();
    Line(s) << pageObject + 2 << " 0 obj";
    Line(s) << "<<";
    Line(s) << "/Length " << int64_t(packed);
    Line(s) << "/Filter /FlateDecode";
    Line(s) << ">>";
    Line(s) << "stream";
    s.append(reinterpret_cast<const char*>(z.data()), packed);
    s += "\nendstream\nendobj\n";
    PdfWriter_EmitObject(st, stream, s);

    return PdfWriter_WriteImages(in, st, stream);
}

EngineStatus PdfWriter_WritePage(const OutputBinarizeParams& params, int32_t singleImage,
                                 const uint8_t* preEncoded, int32_t preEncodedLength,
                                 EngineImage page, double pageWidth, double pageHeight,
                                 const uint8_t* background, ColorLayer* layers, int32_t layerCount,
                                 const ColorObjectRecord* regions, int32_t regionCount,
                                 const char* path, uint8_t* buffer, int32_t* size, int32_t append,
                                 int32_t* bytesWritten) {
    if (bytesWritten) *bytesWritten = 0;
    if (!Image_IsValid(page) || pageWidth <= 0 || pageHeight <= 0 || (regionCount > 0 && !regions) ||
        (layerCount > 0 && !layers))
        return Engine_Error(ENGINE_BAD_ARGUMENT);
    PdfPageInput in;
    in.params = params;
    in.singleImage = singleImage;
    in.preEncoded = preEncoded;
    in.preEncodedLength = preEncodedLength;
    in.page = page;
    in.pageWidth = pageWidth;
    in.pageHeight = pageHeight;
    in.background = background;
    in.layers = layers;
    in.layerCount = std::max(layerCount, 0);
    in.regions = regions;
    in.regionCount = std::max(regionCount, 0);
    try {
        return WritePageImpl(in, path, buffer, size, append, bytesWritten);
    } catch (const std::bad_alloc&) {
        return Engine_Error(ENGINE_NO_MEMORY);
    }
}
