// Engine bindings: options, the operations string, the page run and the
// reading of the engine's report.
#include "scanlib/engine_bindings.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "engine/core/frame/Ozmt.h"
#include "scanlib/dib/dib_api.h"
#include "scanlib/dib/dib_convert.h"
#include "scanlib/errors.h"
#include "scanlib/log.h"

namespace {


// The start, stop and page calls below reach the engine through this table, so replacing the
// pointer to it redirects all five functions at once.
const ZmtEngineApi kRealEngine = {OZMT_Init, OZMT_Shutdown, OZMT_GetVersion, OZMT_ProcessPage,
                                  OZMT_ReleaseImage};
const ZmtEngineApi* g_api = &kRealEngine;

// Holds the selected options and also the blank and patch results of the last page. settingsText
// points to a heap block owned by this struct, so it must be released with FreeSettings before the
// struct is overwritten.
ZmtOptions g_options{};
char g_report[kZmtReportSize];
char g_version[kZmtVersionSize];
// ZMT_ProcessDib hands its caller a pointer into this buffer. The text is kept per thread and
// lasts until the next engine failure on the same thread.
thread_local char t_errorText[80];

const char* const kLineEnd = "\r\n";

// Looks at the low byte only and stores 0 or 1: -1 and 255 switch the option on, while 256
// switches it off because its low byte is 0.
void SetOption(BYTE* field, int on, const char* name) {
  *field = (on & 0xFF) != 0;
  LogPrintf("%s(%d)\n", name, *field);
}

// The pointer is cleared as well as freed, so a second call does no harm and the realloc in
// ZMT_LoadSettings then starts with a new block.
void FreeSettings() {
  free(g_options.settingsText);
  g_options.settingsText = nullptr;
}

bool Contains(const char* text, const char* what) { return strstr(text, what) != nullptr; }

}  // namespace

// Null puts the real engine back.
void ZMT_SetEngineApi(const ZmtEngineApi* api) { g_api = api ? api : &kRealEngine; }

// ---- errors ----------------------------------------------------------------

int ZMT_MapEngineError(int result, const char* name, char* text, size_t textSize) {
  // Translates an engine result into a library error code and a text. The name is used only for -1
  // and for results without a case of their own: -7 from OZMT_Init gives kErrZmt and "OZMT_Init =>
  // -7".
  const char* detail = nullptr;
  int code = kErrWrongType;
  switch (result) {
    case 0:
      // With a size of 0 there is no room even for the terminator, so nothing is written.
      if (textSize) text[0] = 0;
      return 0;
    case -1: code = kErrMemory; detail = name; break;
    case -2: detail = "OZMT (pixeltype or depth?)"; break;
    case -3: detail = "OZMT - invalid DPI"; break;
    case -4: detail = "OZMT - invalid width or height"; break;
    case -5:
    case -6: detail = "OZMT - bad linewidth or bad channel"; break;
    default: {
      // Caps the generic text at 64 characters, whatever the size of the caller's buffer.
      char generic[65];
      snprintf(generic, sizeof generic, "%s => %d", name ? name : "(null)", result);
      snprintf(text, textSize, "%s", generic);
      return kErrZmt;
    }
  }
  snprintf(text, textSize, "%s", detail ? detail : "(null)");
  return code;
}

// ---- start and stop --------------------------------------------------------

bool ZMT_StartEngine(const char* startText) {
  OzmtInitBlock block;
  memset(&block, 0, sizeof block);
  // strnlen stops at the size of the field, so a long start text is cut rather than written past
  // the block. A shorter one is terminated by the zeros set just before.
  if (startText) memcpy(block.startText, startText, strnlen(startText, sizeof block.startText));
  int32_t result = g_api->init(block);
  // Only negative results count as a failed start. The failure is recorded, but the version is
  // still read and logged before false is returned.
  if (result < 0) {
    char text[80];
    int code = ZMT_MapEngineError(result, "OZMT_Init", text, sizeof text);
    RecordError(code, text);
  }
  memset(g_version, 0, sizeof g_version);
  g_api->getVersion(g_version, kZmtVersionSize);
  // Ends the string even if the engine filled the whole buffer, since it is logged and returned as
  // a C string.
  g_version[kZmtVersionSize - 1] = 0;
  LogPrintf("OZMT Version: %s\n", g_version);
  // The engine answers 0 on success.
  return result >= 0;
}

void ZMT_StopEngine() {
  g_api->shutdown();
  // Frees the settings text and brings the default flags back, so a later start does not inherit
  // the options of this session.
  ZMT_ResetOptions();
}

const char* ZMT_EngineVersion() { return g_version; }

// ---- options ---------------------------------------------------------------

void ZMT_ResetOptions() {
  // Must come first: it replaces the whole struct and would wipe out the flags set below.
  ZMT_ClearOptions();
  g_options.Binarize = 1;
  g_options.IntelligentContrast = 1;
  g_options.IntelligentBrightness = 1;
  g_options.AdvancedClarity = 1;
  g_options.AutoRotate = 1;
  g_options.Deskew = 1;
  g_options.CropCorrection = 1;
}

void ZMT_ClearOptions() {
  // The text has to be freed while the struct still points to it; the assignment below would lose
  // the block.
  FreeSettings();
  // The results of the last page are not options, so they are carried over into the fresh struct
  // and can still be queried after a clear.
  bool blank = g_options.lastPageBlank;
  char patch = g_options.lastPatchCode;
  g_options = ZmtOptions{};
  g_options.lastPageBlank = blank;
  g_options.lastPatchCode = patch;
}

void ZMT_NoDetectPage(int on) { SetOption(&g_options.NoDetectPage, on, "ZMT_NoDetectPage"); }
void ZMT_Binarize(int on) { SetOption(&g_options.Binarize, on, "ZMT_Binarize"); }
void ZMT_Grayscale(int on) { SetOption(&g_options.Grayscale, on, "ZMT_Grayscale"); }
void ZMT_AutoColor(int on) { SetOption(&g_options.AutoColor, on, "ZMT_AutoColor"); }
void ZMT_SuppressBackgroundColor(int on) {
  SetOption(&g_options.SuppressBackgroundColor, on, "ZMT_SuppressBackgroundColor");
}
void ZMT_Deskew(int on) { SetOption(&g_options.Deskew, on, "ZMT_Deskew"); }
void ZMT_CropCorrection(int on) { SetOption(&g_options.CropCorrection, on, "ZMT_CropCorrection"); }
void ZMT_Despeckle(int on) { SetOption(&g_options.Despeckle, on, "ZMT_Despeckle"); }
void ZMT_AutoRotate(int on) { SetOption(&g_options.AutoRotate, on, "ZMT_AutoRotate"); }
void ZMT_BlankPageDetection(int on) {
  SetOption(&g_options.BlankPageDetection, on, "ZMT_BlankPageDetection");
}
void ZMT_HoleFill(int on) { SetOption(&g_options.HoleFill, on, "ZMT_HoleFill"); }
void ZMT_PatchCodeDetection(int on) {
  SetOption(&g_options.PatchCodeDetection, on, "ZMT_PatchCodeDetection");
}

bool ZMT_LastPageBlank() { return g_options.lastPageBlank; }
char ZMT_LastPatchCode() { return g_options.lastPatchCode; }
const ZmtOptions& ZMT_Options() { return g_options; }
// The buffer is shared by all pages: the next ZMT_Process that gets as far as the engine
// overwrites what this pointer shows.
const char* ZMT_LastReport() { return g_report; }

// ---- settings text ---------------------------------------------------------

// A page's settings text is read against an allow-list: a sequence of the
// processing tags below with their values, and in-string properties
// `_LoadSetting_<PropertyName="key" Value="number" [Comment="text"] />`,
// separated by blanks or line ends or nothing. Anything else is refused: the
// file tags (image load and save, settings files, document ids), the external
// geometry blocks, string-typed keys (the engine's file names live there), the
// keys that switch on timing, dump or net files, and any text between pieces.
// The engine finds tags anywhere, inside values too, so after the parse every
// occurrence of an engine tag must be one of the pieces read.
namespace {

// What may follow a tag: nothing, a whole number that must or may be there, a number with a
// fraction, whole numbers separated by commas, or a property in angle brackets.
enum class TagValue { None, Integer, OptionalInteger, Decimal, NumberList, Property };

struct SettingsTag {
  const char* name;
  TagValue value;
};

// Longer names first, so that a tag that begins another is not taken for it.
constexpr SettingsTag kAllowedTags[] = {
    {"_DoRectangularizationDetection_", TagValue::None},
    {"_DoBlurAndIlluminationCheck_", TagValue::None},
    {"_DoIlluminationCorrection_", TagValue::None},
    {"_DoRectangularization_", TagValue::None},
    {"_DoEnhancedBinarization_", TagValue::None},
    {"_DoBackgroundSmoothing_", TagValue::None},
    {"_DoSkewCorrectionPage_", TagValue::None},
    {"_DoBlankPageDetection_", TagValue::None},
    {"_DoSkewCorrectionAlt_", TagValue::None},
    {"_DoScaleCGImageToDPI_", TagValue::Integer},
    {"_DoScaleBWImageToDPI_", TagValue::Integer},
    {"_DoNoPageDetection_", TagValue::None},
    {"_DoContourCleaning_", TagValue::None},
    {"_DoScaleImageToDPI_", TagValue::Integer},
    {"_DoBarcodeDetection_", TagValue::NumberList},
    {"_BarcodeSearchDirection_", TagValue::Integer},
    {"_BarcodeMaxPerImage_", TagValue::Integer},
    {"_Do90DegreeRotation_", TagValue::Integer},
    {"_DoCropCorrection_", TagValue::None},
    {"_DoHealthAnalysis_", TagValue::None},
    {"_DoColorDetection_", TagValue::None},
    {"_DoScannerBkgFill_", TagValue::None},
    {"_DoMergeFrontBack_", TagValue::None},
    {"_DoFindTextLines_", TagValue::None},
    {"_DoBinarization_", TagValue::None},
    {"_DoGrayOutput_", TagValue::None},
    {"_DoEdgeCleanup_", TagValue::None},
    {"_DoPreScale_", TagValue::None},
    {"_DoHoleFill_", TagValue::None},
    {"_DocDimSmall_", TagValue::Decimal},
    {"_DocDimLarge_", TagValue::Decimal},
    {"_LoadSetting_", TagValue::Property},
    {"_DeviceType_", TagValue::Integer},
    {"_DoPreview_", TagValue::OptionalInteger},
    {"_DoSharpen_", TagValue::Integer},
    {"_DoDespeck_", TagValue::Integer},
};

// Every tag the engine reads; none may occur where the parse put no piece.
constexpr const char* kEngineTags[] = {
    "_DeviceType_", "_ExternalCornersFront_", "_ExternalCornersBack_", "_ExternalTetragonSidesFront_",
    "_ExternalTetragonSidesBack_", "_DoPreview_", "_LoadFrontImage_", "_LoadBackImage_", "_DoCropCorrection_",
    "_DoSkewCorrectionPage_", "_DoSkewCorrectionAlt_", "_DoNoPageDetection_", "_DoPreScale_",
    "_DoBarcodeDetection_", "_BarcodeSearchDirection_", "_BarcodeMaxPerImage_", "_DoHealthAnalysis_",
    "_DoRectangularizationDetection_", "_DoBlurAndIlluminationCheck_", "_DoRectangularization_",
    "_DoIlluminationCorrection_", "_DoColorDetection_", "_DoBinarization_", "_DoEnhancedBinarization_",
    "_DoGrayOutput_", "_DoEdgeCleanup_", "_DoBlankPageDetection_", "_DoScannerBkgFill_", "_DoContourCleaning_",
    "_DoHoleFill_", "_DocDimSmall_", "_DocDimLarge_", "_Do90DegreeRotation_", "_DoBackgroundSmoothing_",
    "_DoFindTextLines_", "_DoSharpen_", "_DoDespeck_", "_DoScaleCGImageToDPI_", "_DoScaleBWImageToDPI_",
    "_DoScaleImageToDPI_", "_DoMergeFrontBack_", "_DocID_", "_LoadSetting_", "_SaveFrontImage_",
    "_SaveBackImage_",
};

// Key words of properties that make the engine write or read files.
constexpr const char* kFileKeyWords[] = {"timing", "dump", "path", "file", "net"};

// The engine takes at most this much between the brackets of a property.
constexpr size_t kMaxPropertyText = 255;

// A cursor over the text. The methods that return text give null when the input is accepted and
// otherwise the reason for refusal. The string is held by reference and must outlive the parser.
struct SettingsParser {
  const std::string& s;
  size_t at = 0;
  std::vector<size_t> pieces;  // where each tag read begins

  bool More() const { return at < s.size(); }
  // Moves the cursor only on a full match. The comparison is cut at the end of the string, so a
  // remainder shorter than the text simply does not match.
  bool Skip(const char* text) {
    size_t n = strlen(text);
    if (s.compare(at, n, text) != 0) return false;
    at += n;
    return true;
  }
  void SkipBlanks() {
    while (More() && s[at] == ' ') at++;
  }
  // Digits with an optional sign (and fraction); false when there are none.
  bool Number(bool decimal) {
    // Blanks are accepted before the sign but not between the sign and the digits.
    SkipBlanks();
    if (More() && (s[at] == '+' || s[at] == '-')) at++;
    size_t digits = 0, fraction = 0;
    while (More() && isdigit((unsigned char)s[at])) at++, digits++;
    if (decimal && More() && s[at] == '.') {
      at++;
      while (More() && isdigit((unsigned char)s[at])) at++, fraction++;
    }
    // One to nine digits are required and at most nine may follow the point: "-12" and "5." pass
    // as decimals, ".5" and "1234567890" do not. When no fraction is allowed, "1.5" stops after
    // the 1 and the remaining ".5" is then refused as an unknown piece.
    return digits > 0 && digits <= 9 && fraction <= 9;
  }
  // `<PropertyName="key" Value="number" [Comment="text"] [/]>`.
  const char* Property() {
    SkipBlanks();
    size_t open = at;
    if (!Skip("<PropertyName=\"")) return "settings file or unknown setting form";
    // Underscores are allowed here, so a key could spell out an engine tag. That is not noticed in
    // this method but in the final search of Parse.
    size_t keyStart = at;
    while (More() && (isalnum((unsigned char)s[at]) || s[at] == '_' || s[at] == '.')) at++;
    std::string key = s.substr(keyStart, at - keyStart);
    if (key.empty() || !Skip("\"")) return "property name";
    // The key is compared in lower case, so the spelling of the words below makes no difference.
    std::string lower(key);
    for (char& c : lower) c = (char)tolower((unsigned char)c);
    // The words are looked for anywhere in the key, not as whole words: a key containing "Profile"
    // is refused because of "file", one containing "Magnet" because of "net".
    for (const char* word : kFileKeyWords)
      if (lower.find(word) != std::string::npos) return "timing, dump or file property";
    // Only the part after the last dot is taken as the type: Name.Str and Name.STRING are refused,
    // Name.Int goes on.
    size_t dot = lower.rfind('.');
    if (dot != std::string::npos && (lower.compare(dot, std::string::npos, ".str") == 0 ||
                                     lower.compare(dot, std::string::npos, ".string") == 0))
      return "text property";
    SkipBlanks();
    if (!Skip("Value=\"") || !Number(true) || !Skip("\"")) return "property value";
    SkipBlanks();
    // The comment is optional. Its characters include neither underscores, quotes nor angle
    // brackets, so it cannot contain a tag or end the property early.
    if (Skip("Comment=\"")) {
      while (More() && (isalnum((unsigned char)s[at]) || strchr(" .:+-", s[at]))) at++;
      if (!Skip("\"")) return "property comment";
      SkipBlanks();
    }
    // The result is ignored on purpose: the property may end in "/>" or in ">" alone.
    Skip("/");
    if (!Skip(">")) return "unterminated property";
    // The cursor is now just past the closing bracket, so the difference includes both brackets,
    // and 2 is taken off to count the text between them. A property of 257 characters with its
    // brackets passes; one of 258 is refused.
    if (at - open - 2 > kMaxPropertyText) return "property too long";
    return nullptr;
  }
  // Reads one tag with its value at the cursor. The first table entry that matches is taken, which
  // is why the order of the table matters.
  const char* Piece() {
    const SettingsTag* tag = nullptr;
    for (const SettingsTag& t : kAllowedTags)
      if (s.compare(at, strlen(t.name), t.name) == 0) {
        tag = &t;
        break;
      }
    if (!tag) return "tag not allowed";
    // Noted before the cursor moves, because Parse compares these positions with the places where
    // engine tags begin.
    pieces.push_back(at);
    at += strlen(tag->name);
    switch (tag->value) {
      case TagValue::None: return nullptr;
      case TagValue::Integer: return Number(false) ? nullptr : "tag value";
      case TagValue::OptionalInteger: {
        // Number may already have passed blanks or a sign when it fails. The cursor is put back so
        // that those characters are judged as the next piece: "_DoPreview_-" is still refused for
        // the stray sign.
        size_t before = at;
        if (!Number(false)) at = before;  // no number: every flag
        return nullptr;
      }
      case TagValue::Decimal: return Number(true) ? nullptr : "tag value";
      case TagValue::NumberList:
        // At least one number is needed, and each comma demands another: "1,2" and "1, 2" pass,
        // "1," does not. A blank before a comma ends the list, and the comma is then refused as an
        // unknown piece.
        do {
          if (!Number(false)) return "barcode numbers";
        } while (Skip(","));
        return nullptr;
      case TagValue::Property: return Property();
    }
    return "tag not allowed";
  }
  const char* Parse() {
    // Every pass either reads a complete piece or returns a reason, so the cursor keeps advancing
    // and the loop ends.
    for (;;) {
      while (More() && strchr(" \t\r\n", s[at])) at++;
      if (!More()) break;
      if (const char* why = Piece()) return why;
    }
    // Second pass, over the raw text. A property whose key is _DocID_ gets through Property, but
    // here the tag is found at a position where no piece began, and the whole text is refused.
    for (const char* tag : kEngineTags)
      for (size_t p = s.find(tag); p != std::string::npos; p = s.find(tag, p + 1))
        if (std::find(pieces.begin(), pieces.end(), p) == pieces.end()) return "tag inside a value";
    return nullptr;
  }
};

}  // namespace

// Returns null when the text may be used, otherwise a short reason. Null and text made of blanks
// alone are accepted, as they add nothing to the operations.
const char* ZMT_SettingsRefusal(const char* text) {
  if (!text) return nullptr;
  std::string s(text);
  size_t start = s.find_first_not_of(' ');
  if (start == std::string::npos) return nullptr;
  // The leading blanks must go before the first character is tested for a bracket;
  // ZMT_LoadSettings strips them in the same way before it stores the text.
  s.erase(0, start);
  // The operations string puts the tag before a leading property.
  if (s[0] == '<') s.insert(0, "_LoadSetting_");
  SettingsParser parser{s, 0, {}};
  return parser.Parse();
}

// Checks the text and keeps a private copy for the pages that follow. Any failure also drops the
// settings loaded before, so pages never run with old settings after a failed load. Null is stored
// as an empty string, which ZMT_BuildOperations leaves out.
bool ZMT_LoadSettings(const char* text) {
  LogPrintf("ZMT_LoadSettings('%s')\n", text ? text : "");
  const char* p = text ? text : "";
  while (*p == ' ') p++;
  if (const char* why = ZMT_SettingsRefusal(p)) {
    LogPrintf("**ZMT_LoadSettings refused (%s)\n", why);
    FreeSettings();
    RecordErrorF(kErrParameter, "ZMT_LoadSettings: %s", why);
    return false;
  }
  size_t n = strlen(p);
  // When realloc fails the old block is still allocated and still owned by g_options, so the
  // failure branch frees it.
  char* copy = (char*)realloc(g_options.settingsText, n + 1);
  if (!copy) {
    FreeSettings();
    RecordError(kErrMemory, "ZMT_LoadSettings");
    return false;
  }
  memcpy(copy, p, n + 1);
  g_options.settingsText = copy;
  return true;
}

// Where the settings text already names a step, the matching flag is cleared, so the explicit tag
// takes the place of the built-in one. It changes the struct it is given, which is why ZMT_Process
// passes a copy.
void ZMT_SuppressDuplicateOps(ZmtOptions* o, const char* text) {
  if (!text) return;
  auto off = [](BYTE* field, const char* name) {
    if (*field) LogPrintf("--suppressed:%s\n", name);
    *field = 0;
  };
  if (Contains(text, "_DoSkewCorrectionAlt_") || Contains(text, "_DoSkewCorrectionPage_"))
    off(&o->Deskew, "Deskew");
  if (Contains(text, "_Do90DegreeRotation_")) off(&o->AutoRotate, "AutoRotate");
  if (Contains(text, "_DoCropCorrection_")) off(&o->CropCorrection, "CropCorrection");
  if (Contains(text, "_DoDespeck_")) off(&o->Despeckle, "Despeckle");
  if (Contains(text, "_DoHoleFill_")) off(&o->HoleFill, "HoleFill");
  // The three colour modes exclude one another, so any of these tags clears all three, not just
  // its own counterpart.
  if (Contains(text, "_DoBinarization_") || Contains(text, "_DoEnhancedBinarization_") ||
      Contains(text, "_DoGrayOutput_") || Contains(text, "_DoColorDetection_")) {
    off(&o->Binarize, "Binarize");
    off(&o->Grayscale, "Grayscale");
    off(&o->AutoColor, "AutoColor");
  }
  if (Contains(text, "_DoBlankPageDetection_")) off(&o->BlankPageDetection, "BlankPageDetection");
  if (Contains(text, "_DoBarcodeDetection_")) off(&o->PatchCodeDetection, "DetectPatchCodes");
}

// ---- operations string -----------------------------------------------------

std::string ZMT_BuildOperations(const ZmtOptions& o, int depth) {
  // Writes the pieces in a fixed order, with the caller's settings text last. With just the flags
  // of ZMT_ResetOptions on, a 24-bit page gets seven lines: skew, crop, binarisation, three
  // properties and rotation. A 1-bit page gets three: skew, crop and rotation.
  std::string s;
  auto line = [&s](const char* piece) {
    s += piece;
    s += kLineEnd;
  };
  if (o.NoDetectPage)
    line("_LoadSetting_<PropertyName=\"CSkewDetect.page_already_deskewed_and_cropped\" Value=\"1\" "
         "Comment=\"DEFAULT 0\" />");
  // One line serves both options, so it is written once even when both are on.
  if (o.Deskew || o.AutoRotate) line("_DoSkewCorrectionAlt_");
  if (o.CropCorrection) line("_DoCropCorrection_");
  // The request depends on the depth: a property for 1-bit pages, the tag with its value for all
  // others.
  if (o.Despeckle) {
    if (depth == 1)
      line("_LoadSetting_<PropertyName=\"Despeckle_enable_despeckle\" Value=\"1\" "
           "Comment=\"DEFAULT 0\"/>");
    else
      line("_DoDespeck_2");
  }
  if (o.HoleFill) line("_DoHoleFill_");
  // A 1-bit page is already black and white, so the colour modes and the contrast, brightness and
  // clarity properties are left out.
  if (depth != 1) {
    // At most one mode is written. If several flags are on, Binarize goes before Grayscale and
    // Grayscale before AutoColor.
    if (o.Binarize) {
      line("_DoBinarization_");
    } else if (o.Grayscale) {
      line("_DoGrayOutput_");
    } else if (o.AutoColor) {
      s += "_DoColorDetection_";
      // Looked at only in this branch, so the option has no effect unless AutoColor is the mode
      // chosen. The property stays on the same line as its tag.
      if (o.SuppressBackgroundColor)
        s += "_LoadSetting_<PropertyName=\"ColorDetect.DropBGColorForBitonalFG\" Value=\"1\" "
             "Comment=\"DEFAULT 0\"/>";
      s += kLineEnd;
    }
    if (o.IntelligentContrast)
      line("_LoadSetting_<PropertyName=\"intelligent_contrast_enabled\" Value=\"1\" "
           "Comment=\"DEFAULT 0\"/>");
    if (o.IntelligentBrightness)
      line("_LoadSetting_<PropertyName=\"intelligent_brightness_enabled\" Value=\"1\" "
           "Comment=\"DEFAULT 0\"/>");
    if (o.AdvancedClarity)
      line("_LoadSetting_<PropertyName=\"CBinarize.Do_Adv_Clarity.Bool\" Value=\"1\" "
           "Comment=\"DEFAULT 0\"/>");
  }
  if (o.AutoRotate) line("_Do90DegreeRotation_4");
  if (o.BlankPageDetection) line("_DoBlankPageDetection_");
  if (o.PatchCodeDetection) {
    s += "_DoBarcodeDetection_";
    s += "_LoadSetting_<PropertyName=\"CBarcode.BC_PatchCodeAll.Bool\" Value=\"1\" "
         "Comment=\"DEFAULT 0\"/>";
    s += "_LoadSetting_<PropertyName=\"CBarcode.PatchWidthThick.Int\" Value=\"180\" "
         "Comment=\"DEFAULT 200\" />";
    s += "_LoadSetting_<PropertyName=\"CBarcode.PatchWidthMargin.Int\" Value=\"30\" "
         "Comment=\"DEFAULT 10\" />";
    s += "_LoadSetting_<PropertyName=\"CSkewDetect.keep_filler_if_no_crop.Bool\" Value=\"1\" />";
    s += kLineEnd;
  }
  if (o.settingsText && o.settingsText[0]) {
    // Text that begins with a bare property gets its tag here. ZMT_SettingsRefusal adds the same
    // prefix before it parses, so the form checked is the form sent.
    if (o.settingsText[0] == '<') s += "_LoadSetting_";
    line(o.settingsText);
  }
  return s;
}

// ---- the page run ----------------------------------------------------------

namespace {

// Replaces *phdib by a converted bitmap, freeing the old one.
bool ReplaceWith(HDIB* phdib, HDIB converted) {
  // Runs for a null result too, so after a failed conversion the caller must not count on its old
  // bitmap.
  DibApiOwner::Replace(phdib, converted);
  return converted != nullptr;
}

}  // namespace

// Brings the bitmap into one of three forms for the engine: 1 bit with black as index 0, 8-bit
// gray, or 24-bit RGB. It may change the bitmap in place or put another handle into *phdib.
bool ZMT_NormalizeInputDib(HDIB* phdib) {
  if (!phdib || !*phdib || !DIB_IsValid(*phdib)) return false;
  // Compressed transfer data are no pixel rows: never hand them to the engine.
  if (DibHasTransferCompression(*phdib)) {
    RecordError(kErrWrongType, "ZMT_NormalizeInputDib: compressed transfer data");
    return false;
  }
  int depth = DIB_Depth(*phdib);
  int type = DIB_PixelType(*phdib);
  if (depth == 1) {
    DibView view(*phdib);
    BITMAPINFOHEADER* bmi = view.get();
    if (!bmi) return false;
    const RGBQUAD* table = DibColorTable(bmi);
    // Any colour other than black in entry 0 means the bits run the other way. The palette becomes
    // a gray ramp and the bits are inverted to match: with white as entry 0, a byte 0xF0 becomes
    // 0x0F and the page looks the same.
    if (table[0].rgbRed || table[0].rgbGreen || table[0].rgbBlue) {
      DibGrayRamp(bmi);
      int height = DibHeight(bmi);
      for (int y = 0; y < height; y++) DibInvertBytes(DibRowPointer(bmi, y), DibStride(bmi));
    }
    return true;
  }
  if (type == TWPT_GRAY && depth == 8) return DibPaletteToGray(*phdib);
  if (type == TWPT_GRAY) return ReplaceWith(phdib, DIB_ConvertToFormat(*phdib, TWPT_GRAY, 8));
  if (type == TWPT_RGB && depth == 24) return true;
  // Everything else, palette images included, becomes 24-bit RGB.
  return ReplaceWith(phdib, DIB_ConvertToFormat(*phdib, TWPT_RGB, 24));
}

void ZMT_ReadReport(const char* report, bool* blank, char* patchCode) {
  *blank = false;
  *patchCode = 0;
  if (!report) return;
  static const char kHeader[] = "BarCodeData,n,TypeNum,TypeName,DataFmtNum,DataSize,Data";
  // A patch code is accepted only after the header line, and only the first marker counts; later
  // ones do not change the result.
  bool sawHeader = false, sawMarker = false;
  const char* p = report;
  while (*p) {
    const char* end = strchr(p, '\n');
    size_t len = end ? (size_t)(end - p) : strlen(p);
    std::string line(p, len);
    // Lines may end in CR LF, while the comparisons below need the bare text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const char* next = end ? end + 1 : p + len;
    if (line == "   Front side is blank" || line == "   Back side is blank") {
      *blank = true;
    } else if (line == kHeader) {
      sawHeader = true;
    } else if (line.compare(0, 12, "BarCodeData,") == 0) {
      // BarCodeData,n,type,name,format,size,data: the data are exactly size
      // characters and may hold line feeds, so they are skipped by count.
      const char* f = p + 12;
      int fields = 0;
      const char* fieldStart[6];
      // Notes where the five fields before the data begin. In
      // "BarCodeData,1,7,Name,1,10,PatchCodeT", entry 3 is the format 1 and entry 4 the size 10;
      // the data begin after the next comma, and the patch code is T.
      for (const char* q = f; q < p + len && fields < 5; q++) {
        if (fields == 0 && q == f) fieldStart[fields++] = q;
        if (*q == ',') fieldStart[fields++] = q + 1;
      }
      if (fields == 5) {
        const char* dataStart = strchr(fieldStart[4], ',');
        // strchr looks beyond the current line, so a comma found in a later line must not be taken
        // for the start of the data.
        if (dataStart && dataStart < p + len) {
          int format = atoi(fieldStart[3]);
          long size = strtol(fieldStart[4], nullptr, 10);
          dataStart++;
          size_t available = strlen(dataStart);
          // The size comes from the report and may exceed what is left in a cut-off report, so it
          // is limited to the characters really there. A negative size counts as 0.
          size_t take = size < 0 ? 0 : std::min<size_t>((size_t)size, available);
          if (sawHeader && !sawMarker && format == 1 && size == 10 &&
              strncmp(dataStart, "PatchCode", 9) == 0 && take == 10) {
            sawMarker = true;
            char c = dataStart[9];
            // strchr also finds the terminating zero, hence the extra test of c.
            if (strchr("1234T6", c) && c) {
              *patchCode = c;
              LogPrintf("PatchCode: %c\n", c);
            }
          }
          next = dataStart + take;
          // Passes the line feed after the data. If a CR comes first, the rest is read as an empty
          // line and ignored.
          if (*next == '\n') next++;
        }
      }
    }
    p = next;
  }
  if (sawHeader && !*patchCode) LogPrintf("**PatchCode result parse error!\n");
}

// Runs one page and returns 1 on success, with the result in *phdib. On failure it returns 0 with
// *errorCode and *errorText set but records nothing for the engine run, leaving that to the
// caller. The error text is a literal or the thread's buffer and must not be freed.
int ZMT_ProcessDib(HDIB* phdib, const char* operations, bool* blank, char* patchCode, char* report,
                   int reportSize, int* errorCode, const char** errorText) {
  *blank = false;
  *patchCode = 0;
  if (report && reportSize > 0) report[0] = 0;
  *errorCode = 0;
  *errorText = nullptr;
  if (!ZMT_NormalizeInputDib(phdib)) {
    *errorCode = kErrMemory;
    *errorText = "OZMT";
    return 0;
  }
  // The bitmap has to stay locked until the engine returns, because the row pointers lead straight
  // into its pixels.
  DibView input(*phdib);
  BITMAPINFOHEADER* bmi = input.get();
  if (!bmi) {
    *errorCode = kErrMemory;
    *errorText = "OZMT";
    return 0;
  }
  EngineImage in{};
  // Starts out zeroed, so an engine that reports success without delivering an image is caught by
  // the test of out.rows below.
  EngineImage out{};
  int height = DibHeight(bmi);
  std::vector<uint8_t*> rows;
  try {
    rows.resize((size_t)height);
  } catch (const std::bad_alloc&) {
    *errorCode = kErrMemory;
    *errorText = "OZMT";
    return 0;
  }
  for (int y = 0; y < height; y++) rows[(size_t)y] = DibRowPointer(bmi, y);
  in.rows = rows.data();
  in.height = height;
  in.width = DibWidth(bmi);
  in.stride = (int32_t)DibStride(bmi);
  in.channels = DibSamplesPerPixel(bmi);
  in.bits = DibDepth(bmi);
  // Pixels per metre become dots per inch, rounded to the nearest: 11811 * 0.0254 is 299.9994, and
  // adding 0.5 makes it 300 where plain truncation would give 299.
  in.xDpi = (int)(bmi->biXPelsPerMeter * 0.0254 + 0.5);
  in.yDpi = (int)(bmi->biYPelsPerMeter * 0.0254 + 0.5);
  LogPrintf("ZMT ops='%s'\n", operations);
  int32_t result = g_api->processPage(operations, report, reportSize, &in, &out, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  // ZMT_ReadReport and the log line need a terminated string, even when the engine filled the
  // buffer completely.
  if (report && reportSize > 0) report[reportSize - 1] = 0;
  LogPrintf("OZMT_ProcessPage => %d, '%s'\n", result, report ? report : "");
  LogPrintf("image_out.width=%d, .height=%d, .bpp=%d\n", out.width, out.height, out.bits);
  // Must happen before *phdib can be freed and replaced below.
  input.Unlock();
  int ok = 0;
  // Unlike at the start of the engine, positive results are failures here too: 5 gives
  // "OZMT_ProcessPage => 5".
  if (result != 0) {
    *errorCode = ZMT_MapEngineError(result, "OZMT_ProcessPage", t_errorText, sizeof t_errorText);
    *errorText = t_errorText;
  } else if (!out.rows || out.width <= 0 || out.height <= 0) {
    *errorCode = kErrZmt;
    *errorText = "OZMT: no output image";
  } else {
    ZMT_ReadReport(report, blank, patchCode);
    // With the same size and depth the existing bitmap is reused and only its rows are
    // overwritten.
    if (out.width != in.width || out.height != in.height || out.bits != in.bits) {
      // Freed before the new size is allocated, so the two never coexist.
      DibApiOwner::Replace(phdib, nullptr);
      *phdib = DIB_Allocate(out.bits, out.width, out.height);
      // The old bitmap is already gone at this point, so the caller is left with a null handle and
      // the error code.
      if (!*phdib) {
        *errorCode = kErrMemory;
        *errorText = "OZMT:DIB_Allocate";
      }
    }
    if (*phdib) {
      DibView output(*phdib);
      for (int y = 0; y < out.height; y++) DibPutRow(output.get(), y, out.rows[y]);
      output.Unlock();
      // The resolution is taken from the output image, as scaling operations can change it.
      DIB_SetResolution(*phdib, out.xDpi, out.yDpi);
      ok = 1;
    }
  }
  // Reached on every path once the engine has been called, failures included. It must stay after
  // the row copy, which still reads the engine's rows.
  g_api->releaseImage(&out);
  return ok;
}

// Runs the selected options on one page: copy the options, drop duplicates, build the operations,
// run the engine, then store the results and record any error. Returns 1 on success and 0
// otherwise.
int ZMT_Process(HDIB* phdib) {
  LogPrintf("ZMT_Process(0x%p)\n", phdib ? *phdib : nullptr);
  if (!phdib || !*phdib) {
    RecordError(kErrParameter, "ZMT_Process");
    return 0;
  }
  int ok = 0;
  try {
    DWORD started = GetTickCount();
    // Suppression clears flags in this copy only, so the caller's selection still holds for the
    // next page. The settings text must not be freed through it.
    ZmtOptions copy = g_options;
    // Read before the input is normalised, which is sufficient: 1-bit pages stay 1-bit and no
    // other depth becomes 1, and the operations depend on nothing else.
    int depth = DIB_Depth(*phdib);
    size_t size = 8000;
    if (copy.settingsText) {
      size += strlen(copy.settingsText);
      ZMT_SuppressDuplicateOps(&copy, copy.settingsText);
    }
    std::string ops = ZMT_BuildOperations(copy, depth);
    // The limit grows with the settings text, so in effect it bounds the built-in part. Without
    // settings, 7998 characters pass and 7999 are refused.
    if (ops.size() + 1 >= size) {
      RecordErrorF(kErrZmt, "Op String overflow! (%d)", (int)size);
      return 0;
    }
    bool blank = false;
    char patch = 0;
    int errorCode = 0;
    const char* errorText = nullptr;
    ok = ZMT_ProcessDib(phdib, ops.c_str(), &blank, &patch, g_report, kZmtReportSize, &errorCode,
                        &errorText);
    // Stored after a failed run as well, where they are false and 0. An overflow or an exception
    // leaves before this point and keeps the values of the page before.
    g_options.lastPageBlank = blank;
    g_options.lastPatchCode = patch;
    if (errorCode) RecordError(errorCode, errorText);
    LogPrintf("ZMT processing took [%dms]\n", (int)(GetTickCount() - started));
  } catch (const std::exception&) {
    RecordErrorF(kErrZmt, "exception 0x%08x in ZMT_Process\n", 0xE06D7363u);
  }
  return ok;
}
