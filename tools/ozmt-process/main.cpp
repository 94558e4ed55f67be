// ozmt-process: runs one page through the image engine from the command line.
//
//   ozmt-process [--ops TEXT|@FILE] [--front IN] [--back IN] [--out-front OUT]
//                [--out-back OUT] [--type N] [--dpi N] [--dpi-back N]
//                [--report FILE] [--pdfa] [--progress] [--verbose] [--help]
//
// Each side's page comes either from an option (--front, --back: BMP and PNG
// read by the runner's own readers, input.h; the rest with
// OZMT_ReadImageFromFile) or from the operations string's load tag
// (_LoadFrontImage_<file>, _LoadBackImage_<file>: the engine reads it; the
// runner then hands it no record for that side). Each result goes either to
// an option's file (--out-front, --out-back: written here with
// OZMT_WriteImageToFile, type from --type, else from the name) or to the
// save tag's file (_SaveFrontImage_<file>, _SaveBackImage_<file>: written by
// the engine, which then gets no output record). Naming a side both ways is
// refused, so no tag is ever silently ignored. With --pdfa the --out files
// are PDF/A-1b documents, written through the engine's document writer.
//
// A page read here whose file gives no resolution in inches (a PNM, a JPEG
// without density, a TIFF with unit "none": the file layer reads those as
// 25 dpi or less) takes --dpi (--dpi-back for the back, else --dpi), and
// without it 200 dpi, as the engine does for a page it loads itself; the
// runner says so on standard error.
//
// The report buffer grows until the report fits; the report is printed and
// optionally written to --report. Exit status 0 on success, 1 on a failure
// (its cause on standard error: the status in words and, for files, what is
// wrong with them), 2 on a bad command line.
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/frame/Ozmt.h"
#include "engine/core/modules/ModuleInterface.h"
#include "engine/files/docs/DocDrivers.h"
#include "tools/ozmt-process/input.h"

namespace {

// A resolution the file layer gives a file that carries none (it raises
// every resolution to at least 25 dpi); page processing refuses it.
constexpr int32_t kNoResolutionDpi = 25;
// The resolution of a page without one, as the engine takes a loaded file.
constexpr int32_t kDefaultDpi = 200;
constexpr int32_t kMaxDpi = 9600;
constexpr int32_t kMetadataSize = 2000;
constexpr size_t kReportStart = 64 * 1024;
constexpr size_t kReportMax = size_t(64) << 20;
constexpr int32_t kJpegQuality = 80;
constexpr int32_t kReportFull = -7;

struct Options {
    std::string ops, front, back, outFront, outBack, reportFile;
    int type = 0;
    int dpi = 0, dpiBack = 0;   // 0: not given
    bool progress = false;
    bool pdfA = false;
    bool verbose = false;
};

const char* StatusText(int32_t code) {
    switch (code) {
        case 0: return "success";
        case -1: return "memory exhausted";
        case -2: return "no front image, or a file cannot be created";
        case -3: return "bad resolution (front and back differ, or below 26 dpi)";
        case -4: return "bad page size (smaller than an inch, or front and back differ)";
        case -5: return "the image's row length is too small for its width";
        case -6: return "bad channel count";
        case -7: return "the report text is full";
        case -8: return "a file cannot be opened or parsed";
        case -9: return "bad argument or image";
        case -10: return "a module failed";
        case -11: return "output too small or short write";
        case -12: return "file type not supported";
        case -13: return "no such page in the file, or a module's text is full";
        case -14: return "a module failed (its status -144)";
        case -16: return "a module failed (its status -26)";
        case -17: return "a module failed (its status -134)";
        case -18: return "the PDF file is encrypted";
        case -22: return "bad metadata text";
        case -23: return "the engine's attribute store refused a key or has no room";
        case -24: return "unknown image field";
        case -88: return "a bad value in the operations string";
        case -101: return "memory exhausted in a module";
        case -102: return "operations string or report buffer missing";
        case -103: return "a module failed (its status -68)";
        case -104: return "a module failed (its status -47)";
        case -1000: return "the engine is not initialised";
        default: return "a module failed with a status of its own";
    }
}

int Fail(const std::string& what, int32_t code) {
    std::fprintf(stderr, "ozmt-process: %s: %s (%d)\n", what.c_str(), StatusText(code), code);
    return 1;
}

int FailText(const std::string& text) {
    std::fprintf(stderr, "ozmt-process: %s\n", text.c_str());
    return 1;
}

int Usage(const std::string& why) {
    std::fprintf(stderr,
                 "ozmt-process: %s\n"
                 "usage: ozmt-process [--ops TEXT|@FILE] [--front IN] [--back IN] [--out-front OUT]\n"
                 "                    [--out-back OUT] [--type N] [--dpi N] [--dpi-back N]\n"
                 "                    [--report FILE] [--pdfa] [--progress] [--verbose] [--help]\n",
                 why.c_str());
    return 2;
}

const char kHelp[] =
    "usage: ozmt-process [--ops TEXT|@FILE] [--front IN] [--back IN] [--out-front OUT]\n"
    "                    [--out-back OUT] [--type N] [--dpi N] [--dpi-back N]\n"
    "                    [--report FILE] [--pdfa] [--progress] [--verbose] [--help]\n"
    "\n"
    "Runs one page (one or both sides) through the image engine and prints its report.\n"
    "\n"
    "  --ops TEXT|@FILE  the operations string (tags below), or the file that holds it\n"
    "  --front IN        the front page (or _LoadFrontImage_<IN> in the operations)\n"
    "  --back IN         the back page of a duplex sheet (or _LoadBackImage_<IN>)\n"
    "  --out-front OUT   where the processed front goes (or _SaveFrontImage_<OUT>)\n"
    "  --out-back OUT    where the processed back goes (or _SaveBackImage_<OUT>)\n"
    "  --type N          output type of --out-front and --out-back; without it the\n"
    "                    name decides (.bmp .jpg .tif .pnm .png .pdf .xps):\n"
    "                      1 BMP  2 JPEG  3 TIFF  4 PNM  5 PNG  6 PDF  7 XPS\n"
    "                      8 colour-layered PDF\n"
    "  --dpi N           resolution of --front (and of --back without --dpi-back) when\n"
    "                    its file gives none in inches (PNM, JPEG without density,\n"
    "                    TIFF with unit \"none\"); without it such a page is processed\n"
    "                    at 200 dpi (said on standard error); a file's own resolution\n"
    "                    is always kept; a page loaded by _LoadFrontImage_ without one\n"
    "                    is processed at 200 dpi by the engine\n"
    "  --dpi-back N      the same for --back\n"
    "  --report FILE     also writes the report to FILE\n"
    "  --pdfa            writes --out-front and --out-back as PDF/A-1b documents\n"
    "                    (types 6 and 8; type 8 then keeps its backgrounds as JPEG,\n"
    "                    since PDF/A-1 has no JPEG 2000)\n"
    "  --progress        prints the engine's progress\n"
    "  --verbose         says on standard error which modules ran on each side (or\n"
    "                    were switched on) and what each decided, and each side's\n"
    "                    size in and out\n"
    "  --help            this text\n"
    "\n"
    "Input formats of --front and --back: BMP (1, 4 and 8-bit palettes, run-length\n"
    "too; 16, 24 and 32-bit; core, info, V4 and V5 headers; top-down rows), PNG,\n"
    "JPEG, TIFF and binary PNM (PBM P4, PGM P5, PPM P6). A page named by\n"
    "_LoadFrontImage_ is read by the engine, whose BMP reader takes only the kinds\n"
    "it writes (1, 4, 8 and 24-bit, uncompressed, info header) and no PNG.\n"
    "A side named both by an option and by its tag is refused.\n"
    "\n"
    "What runs without tags: page detection, which finds the page's edges and may\n"
    "cut a filler band off the bottom of the page even when no crop is asked for;\n"
    "_DoNoPageDetection_ takes the page as it is (already cropped and deskewed).\n"
    "Every other module runs when its tag or its setting asks for it.\n"
    "\n"
    "Common tags of the operations string (one after the other, values in <>):\n"
    "  _LoadFrontImage_<file> _LoadBackImage_<file>    the pages, read by the engine\n"
    "  _SaveFrontImage_<file> _SaveBackImage_<file>    the results, written by the engine\n"
    "  _DoCropCorrection_ _DoSkewCorrectionPage_       crop and deskew the page\n"
    "  _DoBinarization_ _DoGrayOutput_                 bitonal or gray output\n"
    "  _DoNoPageDetection_                             keep the page whole: no page detection\n"
    "  _DoBarcodeDetection_N,N,...                     read barcodes of the listed symbologies:\n"
    "      1 Code 128, 2 or 3 EAN (EAN-13, EAN-8), 4 UPC-A, 5 UPC-E, 6 Code 39,\n"
    "      7 Interleaved 2 of 5, 8 Code 93, 9 Codabar, 10 to 15 patch codes,\n"
    "      16 POSTNET, 23 2 of 5 (L2OF5); 102 PDF417 is refused (no reader: -9).\n"
    "      POSTNET (16) has a search of its own beside the list's other numbers.\n"
    "  _Do90DegreeRotation_N                           turn by N quarters (4: detect the turn)\n"
    "  _DoBlankPageDetection_ _DoHealthAnalysis_       blank page test, target analysis\n"
    "  _DoPreview_N                                    preview: stop after page detection\n"
    "  _LoadSetting_<file.ini|file.xml>                a settings file (the tag may repeat)\n"
    "  _LoadSetting_<PropertyName=\"key\" Value=\"v\">    a single setting\n"
    "README.md (\"The engine runner\") lists more tags.\n";

bool ParseNumber(const std::string& text, int low, int high, int* out) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || end == text.c_str() || *end != '\0' || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

bool EndsWithNoCase(const std::string& name, const char* ext) {
    size_t n = std::strlen(ext);
    if (name.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != ext[i]) return false;
    return true;
}

// The output type from the name when --type is not given; 0 when unknown.
int TypeFromName(const std::string& name) {
    if (EndsWithNoCase(name, ".bmp")) return 1;
    if (EndsWithNoCase(name, ".jpg") || EndsWithNoCase(name, ".jpeg")) return 2;
    if (EndsWithNoCase(name, ".tif") || EndsWithNoCase(name, ".tiff")) return 3;
    for (const char* e : {".pnm", ".pbm", ".pgm", ".ppm"})
        if (EndsWithNoCase(name, e)) return 4;
    if (EndsWithNoCase(name, ".png")) return 5;
    if (EndsWithNoCase(name, ".pdf")) return 6;
    if (EndsWithNoCase(name, ".xps")) return 7;
    return 0;
}

// A tag of the operations string outside every <...> value, as the engine
// finds it.
size_t FindTag(const std::string& ops, const char* tag) {
    const size_t n = std::strlen(tag);
    bool inside = false;
    for (size_t i = 0; i < ops.size(); ++i) {
        if (inside) {
            if (ops[i] == '>') inside = false;
            continue;
        }
        if (ops.compare(i, n, tag) == 0) return i;
        if (ops[i] == '<') inside = true;
    }
    return std::string::npos;
}

// The <...> value right after the tag; false when the tag or its value is absent.
bool TagValue(const std::string& ops, const char* tag, std::string* value) {
    size_t pos = FindTag(ops, tag);
    if (pos == std::string::npos) return false;
    size_t i = pos + std::strlen(tag);
    while (i < ops.size() && (ops[i] == ' ' || ops[i] == '\t')) ++i;
    if (i >= ops.size() || ops[i] != '<') return false;
    size_t close = ops.find('>', i + 1);
    if (close == std::string::npos) return false;
    *value = ops.substr(i + 1, close - i - 1);
    return true;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Why a file cannot be read, or "" when it exists as a file.
std::string MissingInput(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "no such file";
    if (S_ISDIR(st.st_mode)) return "it is a folder, not a file";
    return "";
}

// Why a file cannot be written there, or "" when its folder exists.
std::string MissingOutputFolder(const std::string& path) {
    size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return "";
    std::string folder = cut == 0 ? "/" : path.substr(0, cut);
    if (IsFolder(folder)) return "";
    return "the folder " + folder + " does not exist";
}

// True when the first bytes are those of a format the engine reads.
bool KnownSignature(const std::string& path) {
    unsigned char b[4] = {0, 0, 0, 0};
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    size_t n = std::fread(b, 1, sizeof b, f);
    std::fclose(f);
    if (n < 4) return false;
    if (b[0] == 'B' && b[1] == 'M') return true;
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return true;
    if ((b[0] == 'I' && b[1] == 'I' && b[2] == '*' && b[3] == 0) || (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == '*'))
        return true;
    return b[0] == 'P' && b[1] >= '4' && b[1] <= '6';
}

void ShowProgress(int32_t percent, void*) { std::printf("progress %d%%\n", percent); }

// ---- What ran (--verbose) ---------------------------------------------------
//
// The engine's stores live until the end of a page; the store hook reads them
// there. A module that keeps a done flag ran when it is set; the others are
// listed when their enable test still answers 1 at the end (their tags,
// settings or defaults switched them on: such a module may have found
// nothing to do).

using EnableTest = EngineStatus (*)(int32_t store, int32_t* enabled);

struct ModuleLine {
    const char* label;
    EnableTest enable;
    const char* doneKey;   // null: the enable test decides
};

constexpr ModuleLine kModules[] = {
    {"debug dump (CDumpImg)", CDumpImg_Enable, "CDumpImg.Processing_Done.Bool"},
    {"resolution correction (CDPICorr)", CDPICorr_Enable, nullptr},
    {"health analysis (CHealth)", CHealth_Enable, "CHealth.Processing_Done.Bool"},
    {"colour correction (CColorCorr)", CColorCorr_Enable, nullptr},
    {"page detection (CSkwDet)", CSkwDet_Enable, "CSkewDetect.Processing_Done.Bool"},
    {"hole detection (CHoleDet)", CHoleDet_Enable, "CHoleDet.Processing_Done.Bool"},
    {"hole fill (CHoleFil)", CHoleFil_Enable, nullptr},
    {"blank page detection (CBlkPage)", CBlkPage_Enable, "CBlkPage.Processing_Done.Bool"},
    {"colour detection (CColrDet)", CColrDet_Enable, "CColrDet.Processing_Done.Bool"},
    {"barcode reading (CBarcode)", CBarcode_Enable, nullptr},
    {"deskew and crop (CSkwCorr)", CSkwCorr_Enable, nullptr},
    {"scanner background (CSBkgDet)", nullptr, "CSBkgDet.Processing_Done.Bool"},
    {"binarisation (CBinarize)", CBinarize_Enable, nullptr},
    {"scanner background fill (CSBkgFil)", CSBkgFil_Enable, nullptr},
    {"orientation (CAOrient)", CAOrient_Enable, "CAOrient.Processing_Done.Bool"},
    {"rotation (CRotate)", CRotate_Enable, nullptr},
    {"despeckle (CDespeck)", CDespeck_Enable, nullptr},
    {"border crop (CBrdCrop)", CBrdCrop_Enable, nullptr},
    {"text lines (CFindText)", CFindText_Enable, "CFindText.Done.Bool"},
    {"colour adjustment (CColorAdj)", CColorAdj_Enable, "CColorAdj.Done.Bool"},
    {"background bleach (CBleach)", CBleach_Enable, nullptr},
    {"sharpen (CSharpen)", CSharpen_Enable, "CSharpen.Done.Bool"},
    {"merge of the sides (CMergeFB)", CMergeFB_Enable, "CMergeFB.Processing_Done.Bool"},
};

int32_t IntOf(int32_t store, const char* key, int32_t fallback) {
    int32_t v = fallback;
    return Attr_GetInt(store, key, ATTR_PROPERTY, &v) == 0 ? v : fallback;
}

// What a module that ran decided, where its results say it; "" otherwise.
std::string Decision(const ModuleLine& m, int32_t settings, int32_t data, bool front) {
    const std::string label = m.label;
    char text[160];
    if (label.find("CSkwDet") != std::string::npos && IntOf(data, "CSkewDetect.page_already_deskewed_and_cropped", 0) == 1)
        return "the page taken as it is (_DoNoPageDetection_)";
    if (label.find("CBlkPage") != std::string::npos)
        return IntOf(settings, "ZMT.Blank.Page.Is.Blank", 0) == 1 ? "blank" : "not blank";
    if (label.find("CColrDet") != std::string::npos) {
        std::snprintf(text, sizeof text, "colour content %d, colour background %d, output %s",
                      IntOf(data, "CColrDet.ColorContent.Int", 0), IntOf(data, "CColrDet.Color_Bkg.Bool", 0),
                      IntOf(data, "output_image_color_format", -1) == ENGINE_FORMAT_BITONAL ? "bitonal" : "colour or gray");
        return text;
    }
    if (label.find("CAOrient") != std::string::npos) {
        const int32_t store = ATTR_STORE_FRONT_DATA;
        std::snprintf(text, sizeof text, "orientation %d, confidence %d",
                      IntOf(store, front ? "DetectOrientation.Found.Front" : "DetectOrientation.Found.back", -1),
                      IntOf(store, front ? "AutoOrientation.Confidence.Front" : "AutoOrientation.Confidence.Back", -1));
        return text;
    }
    return "";
}

void NoteModules(void* user) {
    auto* out = static_cast<std::string*>(user);
    int32_t duplex = 0;
    if (Attr_GetInt(ATTR_STORE_PAGE, "scan_duplex", ATTR_PROPERTY, &duplex) != 0) duplex = 0;
    int32_t current = ATTR_CURRENT_FRONT;
    Attr_GetCurrentSide(ATTR_STORE_PAGE, &current);
    for (int side = 0; side < (duplex == 1 ? 2 : 1); ++side) {
        const bool front = side == 0;
        const int32_t settings = front ? ATTR_STORE_FRONT_SETTINGS : ATTR_STORE_BACK_SETTINGS;
        const int32_t data = front ? ATTR_STORE_FRONT_DATA : ATTR_STORE_BACK_DATA;
        Attr_SetCurrentSide(ATTR_STORE_PAGE, front ? ATTR_CURRENT_FRONT : ATTR_CURRENT_BACK);
        std::string ran;
        for (const ModuleLine& m : kModules) {
            bool on = false;
            if (m.doneKey != nullptr) {
                on = IntOf(data, m.doneKey, 0) == 1 || IntOf(settings, m.doneKey, 0) == 1;
            } else if (m.enable != nullptr) {
                int32_t enabled = 0;
                on = m.enable(ATTR_STORE_PAGE, &enabled) == 0 && enabled == 1;
            }
            if (!on) continue;
            const std::string decided = Decision(m, settings, data, front);
            *out += std::string("ozmt-process: ") + (front ? "front" : "back") + ": ran " + m.label +
                    (decided.empty() ? "" : ": " + decided) + "\n";
            ran = "yes";
        }
        if (ran.empty()) *out += std::string("ozmt-process: ") + (front ? "front" : "back") + ": no module ran\n";
    }
    Attr_SetCurrentSide(ATTR_STORE_PAGE, current);
}

std::string SizeText(const EngineImage& im) {
    if (im.rows == nullptr) return "none";
    return std::to_string(im.width) + " x " + std::to_string(im.height) + " pixels, " + std::to_string(im.bits) +
           "-bit, " + std::to_string(im.xDpi) + " dpi";
}

// An engine image released on every way out.
struct Image {
    EngineImage record;
    std::vector<char> metadata = std::vector<char>(kMetadataSize, '\0');
    Image() { OZMT_InitImage(&record); }
    ~Image() { OZMT_ReleaseImage(&record); }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    void Reset() {
        OZMT_ReleaseImage(&record);
        OZMT_InitImage(&record);
    }
};

// Reads one side's page; a resolution the file does not give becomes dpi
// (0: the engine's 200, said on standard error unless quiet). 0, else the
// exit status.
int ReadSide(const std::string& path, int dpi, bool quiet, Image* image) {
    std::string missing = MissingInput(path);
    if (!missing.empty()) return FailText("reading " + path + ": " + missing);
    std::string why;
    const RunnerInput own = ReadRunnerInput(path, &image->record, &why);
    if (own == RUNNER_INPUT_FAILED) return FailText("reading " + path + ": " + why);
    if (own == RUNNER_INPUT_NOT_MINE) {
        int32_t pages = 0;
        image->record.channels = 3;
        int32_t rc = OZMT_ReadImageFromFile(path.c_str(), &image->record, image->metadata.data(),
                                            static_cast<int32_t>(image->metadata.size()), 0, &pages);
        if (rc != 0) {
            if (!KnownSignature(path))
                return FailText("reading " + path +
                                ": not a format ozmt-process reads (BMP, PNG, JPEG, TIFF, binary PNM)");
            return Fail("reading " + path + " (damaged, or a kind of the format the reader does not take)", rc);
        }
    }
    EngineImage& r = image->record;
    if (r.xDpi <= kNoResolutionDpi || r.yDpi <= kNoResolutionDpi) {
        if (dpi == 0) {
            if (!quiet)
                std::fprintf(stderr,
                             "ozmt-process: %s gives no resolution in inches; processing it at %d dpi "
                             "(--dpi N sets it)\n",
                             path.c_str(), kDefaultDpi);
            dpi = kDefaultDpi;
        }
        r.xDpi = r.yDpi = dpi;
    }
    return 0;
}

// A processed side to its --out file. 0, else the exit status.
int WriteSide(const std::string& path, int forcedType, bool pdfA, const Image& image, const Image& input,
              const char* side) {
    if (image.record.rows == nullptr)
        return FailText("writing " + path + ": the engine gave no " + side + " image" +
                        (std::strcmp(side, "back") == 0 ? " (merged into the front?)" : ""));
    int type = forcedType != 0 ? forcedType : TypeFromName(path);
    if (type == 0)
        return FailText("writing " + path +
                        ": the name has no output type ozmt-process knows "
                        "(.bmp .jpg .tif .pnm .png .pdf .xps); --type N gives one");
    const char* meta = input.metadata[0] != '\0' ? input.metadata.data() : nullptr;
    if (pdfA) {
        if (type != DOC_FILE_PDF && type != DOC_FILE_LAYERED_PDF)
            return FailText("writing " + path + ": --pdfa writes PDF documents only (type 6 or 8)");
        // The request of OZMT_WriteImageToFile for these types, as PDF/A.
        DocumentRequest r{};
        r.page = image.record;
        r.layered = type == DOC_FILE_LAYERED_PDF ? 1 : 0;
        r.quality = kJpegQuality;
        r.rate = 100.0;
        r.unused1 = r.jpeg2000Page = r.ignorePictures = r.layered;
        r.bandPreset = r.qualityPreset = r.level = 3;
        r.pdfA = 1;
        r.path = path.c_str();
        const int32_t rc = WritePdfDocumentImage(r);
        return rc != 0 ? Fail("writing " + path, rc) : 0;
    }
    int32_t rc = OZMT_WriteImageToFile(path.c_str(), type, kJpegQuality, meta, image.record);
    if (rc != 0) return Fail("writing " + path, rc);
    return 0;
}

struct Side {
    const char* name;       // "front" or "back"
    const char* option;     // "--front"
    const char* outOption;  // "--out-front"
    const char* loadTag;
    const char* saveTag;
    const std::string* in;
    const std::string* out;
};

// The checks of the command line that need the operations string. "" when
// the sides are named once each, else why not.
std::string CheckSides(const Options& o, const Side (&sides)[2]) {
    for (const Side& s : sides) {
        if (!s.in->empty() && FindTag(o.ops, s.loadTag) != std::string::npos)
            return std::string("the ") + s.name + " page is named twice: " + s.option + " and " + s.loadTag +
                   " in the operations; give one of them";
        if (!s.out->empty() && FindTag(o.ops, s.saveTag) != std::string::npos)
            return std::string("the ") + s.name + " result is named twice: " + s.outOption + " and " +
                   s.saveTag + " in the operations; give one of them";
    }
    if (o.front.empty() && FindTag(o.ops, sides[0].loadTag) == std::string::npos)
        return "no front page: give --front IN or _LoadFrontImage_<IN> in the operations";
    if (!o.outBack.empty() && o.back.empty() && FindTag(o.ops, sides[1].loadTag) == std::string::npos)
        return "--out-back needs a back page (--back IN or _LoadBackImage_<IN>)";
    if (o.dpi != 0 && o.front.empty())
        return "--dpi sets the resolution of --front; a page loaded by _LoadFrontImage_ "
               "without one is processed at 200 dpi";
    if (o.dpiBack != 0 && o.back.empty()) return "--dpi-back sets the resolution of --back, which is not given";
    if (o.pdfA && o.outFront.empty() && o.outBack.empty())
        return "--pdfa applies to --out-front and --out-back";
    if (o.type != 0 && o.outFront.empty() && o.outBack.empty())
        return "--type applies to --out-front and --out-back (a save tag's file name gives its type)";
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (a == "--progress") {
            o.progress = true;
            continue;
        }
        if (a == "--pdfa") {
            o.pdfA = true;
            continue;
        }
        if (a == "--verbose") {
            o.verbose = true;
            continue;
        }
        std::string* text = nullptr;
        std::string number;
        if (a == "--ops") text = &o.ops;
        else if (a == "--front") text = &o.front;
        else if (a == "--back") text = &o.back;
        else if (a == "--out-front") text = &o.outFront;
        else if (a == "--out-back") text = &o.outBack;
        else if (a == "--report") text = &o.reportFile;
        else if (a == "--type" || a == "--dpi" || a == "--dpi-back") text = &number;
        else return Usage("unknown argument " + a);
        if (i + 1 >= argc) return Usage(a + " needs a value");
        *text = argv[++i];
        if (a == "--type" && !ParseNumber(number, 1, 8, &o.type)) return Usage("--type takes 1 to 8");
        if (a == "--dpi" && !ParseNumber(number, 1, kMaxDpi, &o.dpi)) return Usage("--dpi takes 1 to 9600");
        if (a == "--dpi-back" && !ParseNumber(number, 1, kMaxDpi, &o.dpiBack))
            return Usage("--dpi-back takes 1 to 9600");
    }
    if (!o.ops.empty() && o.ops[0] == '@') {
        std::ifstream f(o.ops.substr(1), std::ios::binary);
        if (!f) return FailText("cannot read operations file " + o.ops.substr(1));
        std::stringstream s;
        s << f.rdbuf();
        o.ops = s.str();
    }
    const Side sides[2] = {
        {"front", "--front", "--out-front", "_LoadFrontImage_", "_SaveFrontImage_", &o.front, &o.outFront},
        {"back", "--back", "--out-back", "_LoadBackImage_", "_SaveBackImage_", &o.back, &o.outBack}};
    std::string bad = CheckSides(o, sides);
    if (!bad.empty()) return Usage(bad);

    // Files named anywhere are checked before the engine starts, so a
    // missing file or folder is named rather than reported as a status.
    for (const Side& s : sides) {
        std::string path;
        if (TagValue(o.ops, s.loadTag, &path)) {
            std::string missing = MissingInput(path);
            if (!missing.empty()) return FailText("reading " + path + ": " + missing);
        }
        const std::string out = !s.out->empty() ? *s.out : (TagValue(o.ops, s.saveTag, &path) ? path : "");
        if (!out.empty()) {
            std::string missing = MissingOutputFolder(out);
            if (!missing.empty()) return FailText("writing " + out + ": " + missing);
        }
    }

    if (!o.reportFile.empty()) {
        std::string missing = MissingOutputFolder(o.reportFile);
        if (!missing.empty()) return FailText("writing " + o.reportFile + ": " + missing);
    }

    OzmtInitBlock block{};
    int32_t rc = OZMT_Init(block);
    if (rc != 0) return Fail("starting the engine", rc);

    Image front, back, frontOut, backOut;
    int status = 0;
    // The pages are handed over to the engine (no copy of them is made), so
    // a run again with a larger report reads them again.
    std::string frontSize = "none", backSize = "none";
    auto readSides = [&](bool quiet) {
        if (!o.front.empty() && (status = ReadSide(o.front, o.dpi, quiet, &front)) != 0) return false;
        if (!o.back.empty() && (status = ReadSide(o.back, o.dpiBack != 0 ? o.dpiBack : o.dpi, quiet, &back)) != 0)
            return false;
        frontSize = SizeText(front.record);
        backSize = SizeText(back.record);
        return true;
    };
    if (!readSides(false)) return status;

    // The report buffer grows until the fullest report fits.
    std::vector<char> report(kReportStart);
    std::string modules;
    for (;;) {
        modules.clear();
        if (o.verbose) ProcessPage_SetStoreHook(NoteModules, &modules);
        frontOut.Reset();
        backOut.Reset();
        rc = Ozmt_ProcessPageHandingOver(o.ops.c_str(), report.data(), static_cast<int32_t>(report.size()),
                                         o.front.empty() ? nullptr : &front.record,
                                         o.outFront.empty() ? nullptr : &frontOut.record,
                                         o.back.empty() ? nullptr : &back.record,
                                         o.outBack.empty() ? nullptr : &backOut.record,
                                         o.progress ? ShowProgress : nullptr, nullptr);
        ProcessPage_SetStoreHook(nullptr, nullptr);
        if (rc != kReportFull || report.size() >= kReportMax) break;
        report.resize(report.size() * 4);
        front.Reset();
        back.Reset();
        if (!readSides(true)) return status;
    }
    if (o.verbose) {
        std::fputs(modules.c_str(), stderr);
        int barcodes = 0;
        for (const char* at = report.data(); (at = std::strstr(at, "BarCodeData,")) != nullptr; ++at) ++barcodes;
        if (barcodes > 0) std::fprintf(stderr, "ozmt-process: barcodes read: %d\n", barcodes);
        if (!o.front.empty() && !o.outFront.empty())
            std::fprintf(stderr, "ozmt-process: front: in %s; out %s\n", frontSize.c_str(),
                         SizeText(frontOut.record).c_str());
        if (!o.back.empty() && !o.outBack.empty())
            std::fprintf(stderr, "ozmt-process: back: in %s; out %s\n", backSize.c_str(),
                         SizeText(backOut.record).c_str());
    }
    if (rc != 0) {
        if (report[0] != '\0') std::fputs(report.data(), stderr);
        return Fail("processing the page", rc);
    }
    if (!o.outFront.empty() && (status = WriteSide(o.outFront, o.type, o.pdfA, frontOut, front, "front")) != 0)
        return status;
    if (!o.outBack.empty() && (status = WriteSide(o.outBack, o.type, o.pdfA, backOut, back, "back")) != 0)
        return status;

    std::fputs(report.data(), stdout);
    if (report[0] != '\0' && report[std::strlen(report.data()) - 1] != '\n') std::fputc('\n', stdout);
    if (!o.reportFile.empty()) {
        FILE* f = std::fopen(o.reportFile.c_str(), "wb");
        if (f == nullptr || std::fputs(report.data(), f) < 0) {
            if (f != nullptr) std::fclose(f);
            return FailText("cannot write report file " + o.reportFile);
        }
        std::fclose(f);
    }
    return 0;
}
