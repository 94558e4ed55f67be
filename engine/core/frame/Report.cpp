// Report.cpp: the page report sections, the barcode section and its Base64
// data text.
#include "engine/core/frame/Report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/modules/ModuleInterface.h"
#include "engine/core/frame/ModuleRunner.h"

namespace {

// The limit for one formatted piece: Printf cuts longer output to 11999 characters plus the
// terminator.
constexpr int32_t kWorkTextSize = 12000;
constexpr int32_t kTimingReadSize = 5000;

// Formats pieces into the work text and appends them; the first piece that
// does not fit ends with -7 and nothing later is written.
class Writer {
public:
    Writer(char* report, int32_t size) : report_(report), size_(size) {}
    EngineStatus status() const { return status_; }
    bool ok() const { return status_ == ENGINE_OK; }
    // The status is sticky, which lets the section functions chain many calls without checking
    // each one; the caller reads the outcome once at the end.
    void Put(const char* text) {
        if (ok()) status_ = Text_AppendBounded(report_, size_, text);
    }
    // The attribute counts the hidden object pointer as argument 1, so the format is argument 2
    // and the values start at 3.
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (!ok()) return;
        char work[kWorkTextSize];
        va_list args;
        va_start(args, format);
        std::vsnprintf(work, sizeof work, format, args);
        va_end(args);
        Put(work);
    }
    // Takes over a result obtained outside this writer. An earlier failure is kept, and passing
    // ENGINE_OK leaves a good writer good.
    void Fail(EngineStatus rc) {
        if (ok()) status_ = rc;
    }

private:
    // The buffer belongs to the caller and has to outlive the writer. Pieces go after whatever
    // text it already holds.
    char* report_;
    int32_t size_;
    EngineStatus status_ = ENGINE_OK;
};

// Adding one half before the cast, which cuts toward zero, rounds coordinates of zero or more to
// the nearest integer: 12.4 gives 12 and 12.5 gives 13.
int32_t Corner(double v) { return static_cast<int32_t>(v + 0.5); }

// All bits of the mask must be present. The masks 0x81 and 0x82 share 0x80, so a plain nonzero
// test would let the value 0x82 match 0x81 as well.
bool HasBit(int32_t value, int32_t bits) { return (value & bits) == bits; }

// The outcomes exclude each other: a nonzero analysis status hides the validity reasons, and the
// scores appear when both status values are zero.
void WriteHealthSide(Writer& w, const HealthResults& h, int32_t xDpi) {
    if (h.AnalysisStatus != 0) {
        w.Put("WARNING: Analysis NOT performed because");
        // The reasons are independent bits, so a status of 5 prints the barcode reason and the DPI
        // reason.
        if (h.AnalysisStatus & 1) w.Put("  could not find all barcodes");
        if (h.AnalysisStatus & 2) w.Put("  image is too small");
        if (h.AnalysisStatus & 4) w.Printf("  DPI = %3d is too small", xDpi);
    } else if (h.DataValidStatus != 0) {
        w.Put("WARNING: Data INVALID because:");
        // Several reasons can apply together: 0x83 contains both 0x81 and 0x82 and prints the
        // first two lines.
        if (HasBit(h.DataValidStatus, 0x81)) w.Put("  No good data for rollers");
        if (HasBit(h.DataValidStatus, 0x82)) w.Put("  Could not find lines");
        if (HasBit(h.DataValidStatus, 0x8100)) w.Put("  Binary image");
    } else {
        w.Printf("SCORES:  Rollers %3d ( Angle %6.2f, Dist %6.2f, Spread %6.2f, Vert Stretch %6.2f )"
                 "  Uniformity %3d  Clarity %3d",
                 h.Rollers, h.RollersAngleSpread, h.RollersMaxLineDist, h.RollersStretchSpread,
                 h.RollersVertStretch, h.Uniformity, h.Clarity);
    }
}

// Gathers what the report needs from one page side. The text lines need an explicit release, which
// SideGuard performs; the other results have no such step here.
struct Side {
    int32_t settingsStore;
    int32_t dataStore;
    EngineImage image;
    PageDetectResults page;
    HealthResults health;
    int32_t blank;
    int32_t textEnabled;
    TextLineResults lines;
};

// Fills one side from its two stores: health, page detection and the blank flag come from the
// settings store, text lines from the data store. A negative code ends the load and is returned
// unmapped, for Report_Compose to map.
EngineStatus LoadSide(Side* s, int32_t settingsStore, int32_t dataStore, EngineImage image) {
    s->settingsStore = settingsStore;
    s->dataStore = dataStore;
    s->image = image;
    // Comes before the first early return, so that the release in SideGuard finds initialised
    // lines even when a later load fails.
    CFindText_InitResults(&s->lines);
    EngineStatus rc = CHealth_LoadResults(settingsStore, &s->health);
    if (rc < 0) return rc;
    if ((rc = CSkwDet_LoadResults(settingsStore, &s->page, image)) < 0) return rc;
    s->blank = 0;
    rc = Attr_GetInt(settingsStore, "ZMT.Blank.Page.Is.Blank", ATTR_PROPERTY, &s->blank);
    if (rc < 0) return rc;
    // A code that is neither negative nor ENGINE_OK is no error here; the flag just falls back to
    // 0.
    if (rc != ENGINE_OK) s->blank = 0;
    s->textEnabled = 0;
    rc = Attr_GetInt(dataStore, "CFindText.Enable", ATTR_PROPERTY, &s->textEnabled);
    if (rc < 0) return rc;
    if (rc != ENGINE_OK) s->textEnabled = 0;
    // Lines are loaded when the flag is exactly 1; otherwise they stay as initialised above.
    if (s->textEnabled == 1 && (rc = CFindText_LoadResults(dataStore, &s->lines)) < 0) return rc;
    return ENGINE_OK;
}

bool AnyValid(const BarcodeResults& r) {
    // The second bound keeps the scan inside the array should the count exceed
    // BARCODE_RESULTS_MAX.
    for (int32_t i = 0; i < r.count && i < BARCODE_RESULTS_MAX; ++i)
        if (r.results[i].valid == 1) return true;
    return false;
}

// Puts the heading in front of whichever section comes first. Callers ask for it before each piece
// they write, repeated requests do nothing, and a report where nobody asks has no heading.
class Metadata {
public:
    explicit Metadata(Writer& w) : w_(w) {}
    void Header() {
        if (!written_) w_.Put("\nMetadata:\n");
        written_ = true;
    }

private:
    Writer& w_;
    bool written_ = false;
};

// Lines are numbered from 0, and the format rounds the corner coordinates to whole numbers. The
// begin and end texts carry their own line breaks.
void WriteTextLines(Writer& w, const TextLineResults& lines, const char* begin, const char* end) {
    w.Put(begin);
    for (int32_t i = 0; i < lines.count; ++i) {
        const Tetragon& t = lines.lines[i].corners;
        w.Printf("Text Line: %4d - TL: %4.0f %4.0f  TR: %4.0f %4.0f  BL: %4.0f %4.0f  BR: %4.0f %4.0f\n",
                 i, t.tlX, t.tlY, t.trX, t.trY, t.blX, t.blY, t.brX, t.brY);
    }
    w.Put(end);
}

// Used to decide on the heading; the switches in ReportInputs are applied later, in WriteQuality.
bool AnyQualityFlag(const PageDetectResults& p) {
    return p.image_blurry || p.image_oversaturated || p.image_undersaturated ||
           p.illumination_not_modelled;
}

// Each line begins with its line break instead of ending with one. The blur and saturation lines
// need both the page's flag and the caller's switch, whereas the illumination line depends on the
// flag alone.
void WriteQuality(Writer& w, const PageDetectResults& p, int32_t side, const ReportInputs& in) {
    if (p.image_blurry && in.blurLine) w.Printf("\nSide %d: BLURRY", side);
    if (p.image_oversaturated && in.saturationLines) w.Printf("\nSide %d: OVERSATURATED", side);
    if (p.image_undersaturated && in.saturationLines) w.Printf("\nSide %d: UNDERSATURATED", side);
    if (p.illumination_not_modelled)
        w.Printf("\nSide %d: ILLUMINATION CORRECTION FAILED - insufficient data", side);
}

// The first piece leaves its line open so that an outcome can follow it. Where no deviation was
// detected, the threshold picks the wording: with a threshold of 1.0, an error of 1.2 reads as
// failed and 0.4 as too small.
void WriteDeviation(Writer& w, const PageDetectResults& p, int32_t side, double threshold) {
    if (!p.rect_dev_attempted) return;
    w.Printf("\nSide %d tetragon: max deviation from 90 = %5.3f degrees", side, p.rect_dev_90_error);
    if (p.rect_dev_corrected) w.Put(", rectangularized\n");
    if (!p.rect_dev_detected)
        w.Put(p.rect_dev_90_error > threshold ? ", rectangularization failed\n"
                                              : ", too small to rectangularize\n");
}

// A null label leaves the name out, as the preview block does for the back side. The fixed width
// of 16 keeps the four values in columns.
void WriteCurve(Writer& w, const char* label, const SideCurve& c, const char* end) {
    if (label != nullptr) w.Put(label);
    w.Printf("%16.8f%16.8f%16.8f%16.8f", c.a, c.b, c.c, c.c_crop);
    w.Put(end);
}

// Prints the crop corners and then the four side curves. The front has row labels and a semicolon
// after the last value of a corner row; the back has neither, so a change to the layout must cover
// both forms.
void WritePreviewBlock(Writer& w, const PageDetectResults& p, int32_t side) {
    const Tetragon& t = p.crop;
    const bool front = side == 1;
    w.Printf("\nSide %d tetragon corners:\n", side);
    w.Printf("TL: x, y %16.4f", t.tlX);
    w.Printf("%16.4f;       ", t.tlY);
    w.Printf("TR: x, y %16.4f", t.trX);
    w.Printf(front ? "%16.4f;" : "%16.4f", t.trY);
    w.Put("\n");
    w.Printf("BL: x, y %16.4f", t.blX);
    w.Printf("%16.4f;       ", t.blY);
    w.Printf("BR: x, y %16.4f", t.brX);
    w.Printf(front ? "%16.4f;" : "%16.4f", t.brY);
    w.Put("\n\n");
    w.Printf("Side %d tetragon sides:\n", side);
    WriteCurve(w, front ? "Left:   " : nullptr, p.left, "\n");
    WriteCurve(w, front ? "Right:  " : nullptr, p.right, "\n");
    WriteCurve(w, front ? "Top:    " : nullptr, p.top, "\n");
    WriteCurve(w, front ? "Bottom: " : nullptr, p.bottom, "\n\n");
}

void WriteConfidence(Writer& w, const PageDetectResults& p, int32_t side) {
    const SkewGeometry& g = p.geometry;
    w.Printf("Side %d Conf: %4d  Crop_Conf: L =%4d,  R =%4d,  T =%4d,  B =%4d\n", side, g.Confidence,
             g.CropConfidenceLeft, g.CropConfidenceRight, g.CropConfidenceTop, g.CropConfidenceBottom);
}

// Releases the text lines on every way out of Report_Compose, including the early error returns.
// Guards are declared after the sides they point to, so they are destroyed first.
struct SideGuard {
    Side* side;
    ~SideGuard() { CFindText_FreeResults(&side->lines); }
};

}  // namespace

// Appends the whole text or nothing. With a size of 10 and 6 characters present, 3 more fit beside
// the terminator and 4 are refused.
EngineStatus Text_AppendBounded(char* report, int32_t size, const char* text) {
    if (report == nullptr || size <= 0) return ENGINE_REPORT_FULL;
    // The bounded scan stops at the buffer's end: a report without a terminator counts as full,
    // and the check below then refuses the text.
    size_t have = strnlen(report, static_cast<size_t>(size));
    size_t add = std::strlen(text);
    if (have + add >= static_cast<size_t>(size)) return ENGINE_REPORT_FULL;
    // The extra byte copies the terminator, which the next append needs to find the end.
    std::memcpy(report + have, text, add + 1);
    return ENGINE_OK;
}

const char* Barcode_TypeName(int32_t n) {
    // The null entry at 0 lets the type number serve directly as the index; the range check below
    // starts at 1, so it is not returned.
    static const char* const kLow[] = {
        nullptr,      "CODE128",  "EAN8",    "EAN13",  "UPCA",    "UPCE",
        "CODE39",     "INTERLEAVED25", "CODE93", "CODABAR", "PATCH1", "PATCH2",
        "PATCH3",     "PATCH4",   "PATCHT",  "PATCH6", "POSTNET", "PLANET",
        "RM4SCC",     "AUPOST",   "ONECODE", "CODE39EX", "CODE32", "L2OF5"};
    static_assert(sizeof kLow / sizeof kLow[0] == 24);
    if (n >= 1 && n <= 23) return kLow[n];
    if (n == 101) return "DATAMATRIX";
    if (n == 102) return "PDF417";
    if (n == 103) return "QRCODE";
    return "UNKNOWN SYMBOLOGY CODE";
}

// Translates a reader code into the number that Barcode_TypeName expects: code 2 becomes 1,
// CODE128, and code 10 becomes 102, PDF417. A code outside 0 to 16 becomes 0, which is named as
// unknown.
int32_t Barcode_TypeNumber(int32_t code) {
    // Reader codes 0 to 16 in order: CODE39, I2OF5, CODE128, EAN8, UPC-A,
    // UPC-E, CODABAR, CODE93, POSTNET, L2OF5, PDF417, patch codes 1 to 6.
    static const int32_t kMap[] = {6, 7, 1, 2, 4, 5, 9, 8, 16, 23, 102, 10, 11, 12, 13, 14, 15};
    static_assert(sizeof kMap / sizeof kMap[0] == 17);
    return code >= 0 && code <= 16 ? kMap[code] : 0;
}

char Base64_Char(uint8_t value) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    return value < 64 ? kAlphabet[value] : '=';
}

// Needed before the first block of each new text, because the encoder continues from whatever the
// state holds.
void Base64_InitState(Base64State* state) { *state = Base64State{0, 0, 0}; }

// Turns each three bytes into four characters. The step tells how many bytes of the current group
// have been taken, and pending holds their unused bits, already shifted into place, so data may be
// split over several calls. Bytes 77, 97, 110 give values 19, 22, 5, 46, or "TWFu". The return
// value is the number of characters written; no terminator is added.
int32_t Base64_EncodeBlock(const uint8_t* data, int32_t length, char* out, Base64State* s) {
    int32_t n = 0;
    for (int32_t i = 0; i < length; ++i) {
        uint8_t b = data[i];
        switch (s->step) {
            case 0:
                out[n++] = Base64_Char(b >> 2);
                s->pending = static_cast<uint8_t>((b & 0x03) << 4);
                s->step = 1;
                break;
            case 1:
                out[n++] = Base64_Char(static_cast<uint8_t>(s->pending | (b >> 4)));
                s->pending = static_cast<uint8_t>((b & 0x0F) << 2);
                s->step = 2;
                break;
            // The third byte completes two characters: its top two bits join the pending ones, and
            // its low six stand alone.
            default:
                out[n++] = Base64_Char(static_cast<uint8_t>(s->pending | (b >> 6)));
                out[n++] = Base64_Char(b & 0x3F);
                s->step = 0;
                ++s->groups;
                break;
        }
    }
    return n;
}

// Finishes an incomplete group after the last block. The group's earlier characters are already
// out, so one leftover byte needs three more and two leftover bytes need two: "M" gives "T" and
// then "Q==", "Ma" gives "TW" and then "E=". A complete group adds nothing.
int32_t Base64_EncodeEnd(char* out, Base64State* s) {
    if (s->step == 1) {
        out[0] = Base64_Char(s->pending);
        out[1] = out[2] = '=';
        s->step = 0;
        return 3;
    }
    if (s->step == 2) {
        out[0] = Base64_Char(s->pending);
        out[1] = '=';
        s->step = 0;
        return 2;
    }
    return 0;
}

// Chooses between raw text, format 1, and Base64, format 2. A single unsuitable byte encodes the
// whole value, and empty data stays raw. The length is first held between 0 and BARCODE_DATA_SIZE
// so that the reads stay in the array.
std::string Barcode_DataText(const BarcodeResult& r, int32_t* format) {
    int32_t length = r.dataLength < 0 ? 0 : (r.dataLength > BARCODE_DATA_SIZE ? BARCODE_DATA_SIZE : r.dataLength);
    // Unsigned bytes keep values from 0x80 up positive for the range test and the encoder's
    // shifts.
    const auto* data = reinterpret_cast<const uint8_t*>(r.data);
    bool encode = false;
    for (int32_t i = 0; i < length && !encode; ++i) {
        uint8_t b = data[i];
        // Only printable ASCII other than the field separator goes out raw.
        encode = b < 0x20 || b >= 0x7F || b == ',';
    }
    if (!encode) {
        *format = 1;
        return std::string(r.data, static_cast<size_t>(length));
    }
    *format = 2;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 = 2 groups, or 8 characters, which
    // leaves room for the padding.
    std::string out(static_cast<size_t>((length + 2) / 3 * 4), '\0');
    Base64State s;
    Base64_InitState(&s);
    int32_t n = Base64_EncodeBlock(data, length, out.data(), &s);
    // The ending continues where the block stopped, so its offset has to be the count returned by
    // the block call.
    n += Base64_EncodeEnd(out.data() + n, &s);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Appends to the report through a writer of its own, so its status starts afresh and knows nothing
// of an earlier failure in the caller's writer.
EngineStatus ProcessPage_WriteBarcodeText(char* report, int32_t size, const BarcodeResults& r) {
    Writer w(report, size);
    const int32_t count = r.count < 0 ? 0 : (r.count > BARCODE_RESULTS_MAX ? BARCODE_RESULTS_MAX : r.count);
    int32_t valid = 0;
    for (int32_t i = 0; i < count; ++i) valid += r.results[i].valid == 1 ? 1 : 0;
    w.Put("Barcodes Begin (Format 1)\n");
    w.Printf("BarCodesFound,%d\n", valid);
    w.Put("BarCode,n,TopLeftX,Y,TopRightX,Y,BottomLeftX,Y,BottomRightX,Y\n");
    // The number n counts valid codes, not array positions: with entries 0 and 2 valid, they are
    // listed as 0 and 1. The data loop below skips the same entries, which keeps corners and data
    // paired by n.
    for (int32_t i = 0, n = 0; i < count; ++i) {
        const BarcodeResult& b = r.results[i];
        if (b.valid != 1) continue;
        const Tetragon& t = b.corners;
        w.Printf("BarCode,%d,%d,%d,%d,%d,%d,%d,%d,%d\n", n++, Corner(t.tlX), Corner(t.tlY), Corner(t.trX),
                 Corner(t.trY), Corner(t.blX), Corner(t.blY), Corner(t.brX), Corner(t.brY));
    }
    w.Put("BarCodeData,n,TypeNum,TypeName,DataFmtNum,DataSize,Data\n");
    for (int32_t i = 0, n = 0; i < count; ++i) {
        const BarcodeResult& b = r.results[i];
        if (b.valid != 1) continue;
        int32_t format = 1;
        std::string text = Barcode_DataText(b, &format);
        int32_t type = Barcode_TypeNumber(b.symbology);
        // The size field is the length of the text as written, so for format 2 it counts Base64
        // characters, not the original bytes. The precision bounds the read to that same length.
        w.Printf("BarCodeData,%d,%d,%s,%d,%d,%.*s\n", n++, type, Barcode_TypeName(type), format,
                 static_cast<int32_t>(text.size()), static_cast<int32_t>(text.size()), text.data());
    }
    w.Put("Barcodes End\n");
    return w.status();
}

// Loads both sides first, then appends the sections in a fixed order. A failed load returns at
// once and leaves the text written so far in the report; a full report shows up in the final
// status.
EngineStatus Report_Compose(char* report, int32_t size, const ReportInputs& in) {
    Writer w(report, size);
    // The empty braces matter for the back: on a one sided page LoadSide does not run for it, yet
    // its guard still hands the lines to the release.
    Side front{}, back{};
    SideGuard gf{&front}, gb{&back};
    EngineStatus rc = LoadSide(&front, ATTR_STORE_FRONT_SETTINGS, ATTR_STORE_FRONT_DATA, in.front);
    if (rc >= 0 && in.duplex) rc = LoadSide(&back, ATTR_STORE_BACK_SETTINGS, ATTR_STORE_BACK_DATA, in.back);
    if (rc < 0) return GXN_MapError(rc);

    // Health figures.
    if (in.healthAnalysis) {
        w.Put("\nHealth Analysis:\n");
        if (front.health.FoundHealthTarget != 1) {
            w.Put(in.duplex ? "     Frontside: Health Target not found " : "     Health Target not found ");
        } else {
            w.Put(in.duplex ? "     Side 1: Health Target found, " : "     Health Target found, ");
            WriteHealthSide(w, front.health, in.frontXDpi);
        }
        if (in.duplex) {
            if (back.health.FoundHealthTarget == 1) {
                w.Put("     Side 2:  Health Target found, ");
                WriteHealthSide(w, back.health, in.frontXDpi);
            } else {
                w.Put("     Backside:  Health Target not found ");
            }
        }
    }

    int32_t merged = 0;
    rc = Attr_GetInt(ATTR_STORE_BACK_DATA, "Sides.Merged", ATTR_PROPERTY, &merged);
    // The back store is asked first, and the front when the back answers with something other than
    // 1. Should the last read give any code but ENGINE_OK, the sides count as not merged.
    if (rc == ENGINE_OK && merged != 1) rc = Attr_GetInt(ATTR_STORE_FRONT_DATA, "Sides.Merged", ATTR_PROPERTY, &merged);
    if (rc != ENGINE_OK) merged = 0;
    if (merged == 1) {
        w.Put("Sides merged into a combined image\n");
        w.Put("Metadata coordinates for both sides refer to this combined image\n");
    }

    // The threshold of the rectangularisation lines.
    PageDetectSettings detect{};
    // Loaded once; the same threshold serves the deviation lines of both sides.
    if ((rc = CSkwDet_LoadSettings(ATTR_STORE_PAGE, in.front.bits, 1, &detect, nullptr)) < 0) return GXN_MapError(rc);

    Metadata meta(w);
    // These are the caller's results, used as working space: on a duplex page the load for the
    // back reuses them, so the front's codes have to be written before that.
    BarcodeResults& codes = *in.barcodes;
    if ((rc = CBarcode_LoadResults(ATTR_STORE_FRONT_DATA, &codes)) < 0) return GXN_MapError(rc);
    if (AnyValid(codes)) {
        meta.Header();
        w.Put("Front Barcodes Start\n");
        // The check is needed because the barcode function uses a fresh writer and could append
        // after a piece that did not fit. Fail carries its result back, so the end line is skipped
        // if the section failed.
        if (w.ok()) w.Fail(ProcessPage_WriteBarcodeText(report, size, codes));
        w.Put("Front Barcodes End\n");
    }
    if (front.textEnabled == 1 && front.lines.count > 0) {
        meta.Header();
        WriteTextLines(w, front.lines, "Front Find Text Start\n", "Front Find Text End\n");
    }
    // The heading has to be requested before the lines it covers, as WriteQuality and
    // WriteDeviation do not ask for it.
    if (AnyQualityFlag(front.page)) meta.Header();
    WriteQuality(w, front.page, 1, in);
    if (front.page.rect_dev_attempted) meta.Header();
    WriteDeviation(w, front.page, 1, detect.rectangularization_angle_thr);
    if (in.preview) WritePreviewBlock(w, front.page, 1);
    if (in.verbose == 1) {
        meta.Header();
        WriteConfidence(w, front.page, 1);
    }
    if (front.blank == 1) {
        meta.Header();
        w.Put("   Front side is blank\n");
    }
    int32_t orientDone = 0;
    rc = Attr_GetInt(ATTR_STORE_FRONT_DATA, "CAOrient.Processing_Done.Bool", ATTR_PROPERTY, &orientDone);
    if (rc == ENGINE_OK && orientDone == 1) {
        meta.Header();
        w.Printf(" %s\n", "Auto Orientation Done");
        // The turn the rotation module applied to the front (code quarter
        // turns counter-clockwise), on a line of its own.
        int32_t code = 0, rotate = 1;
        if (Attr_GetInt(ATTR_STORE_PAGE, "DetectOrientation.Found.Front", ATTR_PROPERTY, &code) != ENGINE_OK) code = 0;
        if (Attr_GetInt(ATTR_STORE_FRONT_DATA, "CRotate.Enable", ATTR_PROPERTY, &rotate) != ENGINE_OK) rotate = 1;
        // An unreadable code counts as 0 and an unreadable enable flag as 1, so without both keys
        // the line says 0 degrees. Code 3 gives 270; a code outside 0 to 3 or a disabled rotation
        // prints no turn.
        if (rotate != 0 && code >= 0 && code <= 3) w.Printf("   Turned %d degrees counter-clockwise\n", 90 * code);
    }

    if (in.duplex) {
        // Replaces the front's codes, whose section is already in the report by now.
        if ((rc = CBarcode_LoadResults(ATTR_STORE_BACK_DATA, &codes)) < 0) return GXN_MapError(rc);
        if (AnyValid(codes)) {
            meta.Header();
            w.Put("Back Barcodes Start\n");
            if (w.ok()) w.Fail(ProcessPage_WriteBarcodeText(report, size, codes));
            w.Put("Back Barcodes End\n");
        }
        if (back.textEnabled == 1 && back.lines.count > 0) {
            meta.Header();
            WriteTextLines(w, back.lines, "Back Find Text Start\n", "Back Find Text End\n");
        }
        if (AnyQualityFlag(back.page)) meta.Header();
        WriteQuality(w, back.page, 2, in);
        WriteDeviation(w, back.page, 2, detect.rectangularization_angle_thr);
        if (in.preview) WritePreviewBlock(w, back.page, 2);
        // No heading request is needed here: the front's confidence line depends on the same
        // switch and has already made it.
        if (in.verbose == 1) WriteConfidence(w, back.page, 2);
        if (back.blank == 1) w.Put("   Back side is blank\n");
    }

    // Module timing kept in the store.
    int32_t timing = 0, toBuffer = 0;
    if (Attr_GetInt(ATTR_STORE_FRONT_DATA, GXN_TIMING_KEY, ATTR_PROPERTY, &timing) != ENGINE_OK) timing = 0;
    if (Attr_GetInt(ATTR_STORE_FRONT_DATA, GXN_TIMING_TO_BUFFER_KEY, ATTR_PROPERTY, &toBuffer) != ENGINE_OK) toBuffer = 0;
    // Both flags must be exactly 1, and a flag that could not be read counts as off.
    if (timing == 1 && toBuffer == 1) {
        char text[kTimingReadSize];
        // Offers 4999 of the 5000 bytes, which holds one back for the terminator.
        int32_t n = kTimingReadSize - 1;
        if (Attr_GetBuffer(ATTR_STORE_FRONT_DATA, GXN_TIMING_BUFFER_KEY, ATTR_PROPERTY, text, &n) == ENGINE_OK) {
            // A stored text without its terminator is cut at the buffer's end.
            text[n < 0 ? 0 : n] = '\0';
            w.Put(text);
        }
    }
    // Returns the writer's first failure, so a section that did not fit is reported here even
    // though all the loads succeeded.
    return w.status();
}
