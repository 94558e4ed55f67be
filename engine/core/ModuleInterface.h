// ModuleInterface.h: the entry points of the engine's modules (page detection
// and geometry correction, cleanup and classification, recognition) as the
// module wrappers call them, and the settings records the wrappers read.
//
// Each module Cxxx has Cxxx_Enable (page-level store, out: flag), a
// Cxxx_LoadSettings that fills its settings record from store keys with their
// defaults, one working entry named by its verb and, where it keeps results,
// Cxxx_SaveResults / Cxxx_LoadResults. Results: 0 or a negative module code.
//
// Settings records list the fields the wrappers read or change; a module adds
// its own fields after them. Records the wrappers hand on "by value" are
// passed as const pointers here: the module must not change them.
//
// Until a module is built, engine/core/module_defaults/<Module>.cpp stands in
// for it: Enable answers 0 (off), the loaders give the defaults and the store
// round trips of the results. A module's own source replaces that file.
#pragma once

#include <cstdint>

#include "engine/core/EngineRecords.h"

// ---- Page detection and geometry correction ------------------------------------

struct SkwDetSettings {
    // The callback and progressData form a pair: the callback receives a percentage and this
    // pointer as its user data, so replace both together.
    ProgressCallback progressFunc;
    void* progressData;
    // In these field comments the quoted text is the store key and the number in brackets is the
    // default.
    int32_t progressCount;       // "CSkwDet.ProgressCount.Int"
    int32_t progressMaxCount;    // "CSkwDet.ProgressMaxCount.Int"
    int32_t doScaleToDpi;        // "CSkewDetect.do_scale_to_dpi.Bool" (0)
    int32_t scaledCgImageDpi;    // "CSkewDetect.scaled_cg_image_dpi.Int" (300)
    int32_t scaledBwImageDpi;    // "CSkewDetect.scaled_bw_image_dpi.Int" (300)
    // Unlike the fields around it, this one has no store key; its value comes from the wrapper, so
    // it has to be set after the settings are loaded.
    int32_t targetDpi;           // set by the wrapper (0)
    int32_t useOrgDpiForBarcodes;// "CSkewDetect.use_org_dpi_for_barcodes.Bool" (1)
    int32_t scaleImageDown;      // "CSkewDetect.scale_image_down.Bool" (0)
    int32_t scaleDownFactor;     // "CSkewDetect.scale_down_factor.Int" (2)
    double rectangularizationAngleThr;   // "CSkewDetect.rectangularization_angle_thr.double" (0.25)
};

// Read by two modules: CSBkgDet_DetectScannerBkg takes it for detection and
// CSkwDet_MatchScannerBkg for the colour test, so a change of fields or meaning touches both.
struct SBkgDetSettings {
    int32_t protectPictures;
    int32_t doContour;           // "CSBkgDet.Do_Contour.Bool"
    int32_t backgroundDifference;
    int32_t fillDistance;
    double pictureRejectCoefficient;
};

// Goes with a mask at fill time: the record says how and with which colour to fill, and the mask
// passed to CSBkgFil_FillScannerBkg says where.
struct SBkgFilSettings {
    int32_t fillType;
    ColorBGR fillColor;
    ColorBGR pageColor;
};

// Eight unnamed 32-bit words, 32 bytes in all. Wrappers carry the record from the loader to the
// working entry without reading a named field.
struct HoleDetSettings { int32_t words[8]; };
struct HoleFilSettings { int32_t words[8]; };

struct SkwCorrSettings {
    int32_t resampleMethod;
    int32_t fastRotation;
    // Only the horizontal resolution serves as the fallback: with targetDpi 0 and an image of xDpi
    // 300 and yDpi 200, the target is 300.
    int32_t targetDpi;           // 0 or less: the image's xDpi
    ColorBGR fillColor;          // blue, green, red
};

struct BrdCropSettings {
    int32_t cropDistance;
    int32_t proration;
    int32_t clip[4];             // manual clip rectangle
    int32_t reserved[2];
};

// Limits in inches have to be multiplied by an image's resolution before they can be compared with
// pixel sizes: 8.5 inches at 300 dpi is 2550 pixels.
struct MergeFBSettings {
    double maxPaperWidth;        // inches, from "Merge.Max.Paper.Size"
    double maxPaperHeight;
};

// As with the other Enable entries, the return value is only the status and the answer is in
// *enabled. A module that is switched off is therefore a success with flag 0, and the flag should
// be read only after the status has been checked.
EngineStatus CSkwDet_Enable(int32_t store, int32_t* enabled);
// The image's bit depth and side must be known before loading, since both are arguments.
// progressCounter is a separate integer owned by the caller, not a field of the settings.
EngineStatus CSkwDet_LoadSettings(int32_t store, int32_t bits, int32_t front,
                                  SkwDetSettings* settings, int32_t* progressCounter);
// The image is passed by value, so the caller's record cannot be changed here, although the copy
// still points at the same pixel rows. Nothing is duplicated by such a call, and the caller keeps
// ownership.
EngineStatus CSkwDet_LoadResults(int32_t store, PageDetectResults* results, EngineImage image);
// mode 0: one side (second-side arguments null); 1: both sides, front first.
EngineStatus CSkwDet_DetectPage(int32_t mode, const struct OrientSettings* orient,
                                SkwDetSettings* s1, EngineImage* image1, PageDetectResults* r1,
                                SkwDetSettings* s2, EngineImage* image2, PageDetectResults* r2);
// 0 only when the scanner background is dark and uniform and the colour lies
// outside its widened range, else 1.
int32_t CSkwDet_MatchScannerBkg(const SBkgDetSettings* settings, ColorBGR colour,
                                const PageDetectResults* results);
// Saving takes the resolution as two numbers because no image is passed, whereas
// CSkwDet_LoadResults receives a whole image record.
EngineStatus CSkwDet_SavePageDetectResults(int32_t store, const PageDetectResults* results,
                                           int32_t xDpi, int32_t yDpi);

EngineStatus CHoleDet_Enable(int32_t store, int32_t* enabled);
EngineStatus CHoleDet_LoadSettings(int32_t store, HoleDetSettings* settings);
// Each side brings its own settings, page outline, image and result. The outlines are inputs, so
// the page has to be located before holes can be searched for.
EngineStatus CHoleDet_FindHoles(int32_t mode, const HoleDetSettings* s1, Tetragon page1,
                                EngineImage* image1, HolesInfo* holes1, const HoleDetSettings* s2,
                                Tetragon page2, EngineImage* image2, HolesInfo* holes2);
EngineStatus CHoleDet_SaveResults(int32_t store, const HolesInfo* holes);
// Gives a later step the holes without a new search; CHoleFil_FillHoles and
// CBlkPage_DetectBlankPage both take such a record as input.
EngineStatus CHoleDet_LoadResults(int32_t store, HolesInfo* holes);

EngineStatus CHoleFil_Enable(int32_t store, int32_t* enabled);
EngineStatus CHoleFil_LoadSettings(int32_t store, HoleFilSettings* settings);
// Works on the caller's image through the pointer, so the unfilled pixels are gone afterwards
// unless a copy was kept. The holes are read only and must have been found or loaded first.
EngineStatus CHoleFil_FillHoles(const HoleFilSettings* settings, Tetragon page,
                                const HolesInfo* holes, EngineImage* image);

EngineStatus CSkwCorr_Enable(int32_t store, int32_t* enabled);
// The angle is an argument of the loader, so page detection has to come first and the settings
// belong to that one page; do not reuse them for a page with another angle.
EngineStatus CSkwCorr_LoadSettings(int32_t store, double angle, SkwCorrSettings* settings);
// The source record is passed by value and the result goes to a separate record, so after success
// the caller holds two images and has to release the one it no longer needs.
EngineStatus CSkwCorr_CorrectImage(const SkwCorrSettings* settings,
                                   const PageDetectResults* results, EngineImage source,
                                   EngineImage* out);

// No Enable entry is declared for this module, so whether detection runs has to be decided from
// something other than a flag of its own.
EngineStatus CSBkgDet_LoadSettings(int32_t store, SBkgDetSettings* settings);
// The masks are separate outputs and the page images are passed by value. A mask made here is the
// kind of input that CSBkgFil_FillScannerBkg and CBinarize_BinarizeImage take, so it has to
// outlive those calls.
EngineStatus CSBkgDet_DetectScannerBkg(int32_t mode, const SBkgDetSettings* s1,
                                       const PageDetectResults* r1, EngineImage image1,
                                       EngineImage* mask1, const SBkgDetSettings* s2,
                                       const PageDetectResults* r2, EngineImage image2,
                                       EngineImage* mask2);

EngineStatus CSBkgFil_Enable(int32_t store, int32_t* enabled);
EngineStatus CSBkgFil_LoadSettings(int32_t store, SBkgFilSettings* settings);
// The mask is only an input, while the image is altered through its pointer; both must describe
// the same page geometry, so fill before any step that rotates or crops the image alone.
EngineStatus CSBkgFil_FillScannerBkg(const SBkgFilSettings* settings, EngineImage mask,
                                     EngineImage* image);

EngineStatus CRotate_Enable(int32_t store, int32_t* enabled);
EngineStatus CRotate_LoadSettings(int32_t store, int32_t* quarterTurns);
// An odd number of quarter turns swaps the sides, so 2480 x 3508 becomes 3508 x 2480. Width and
// stride then differ from the source, which is why the result needs a record of its own.
EngineStatus CRotate_RotateImage(int32_t quarterTurns, EngineImage image, EngineImage* out);

EngineStatus CBrdCrop_Enable(int32_t store, int32_t* enabled);
EngineStatus CBrdCrop_LoadSettings(int32_t store, BrdCropSettings* settings);
// Besides the cropped image the call reports left and top, because positions measured on the
// uncropped image no longer match columns and rows of the result.
EngineStatus CBrdCrop_CropImage(const BrdCropSettings* settings, EngineImage image,
                                EngineImage* out, int32_t* left, int32_t* top);

EngineStatus CMergeFB_Enable(int32_t store, int32_t* enabled);
// -68 for an unknown paper size code.
EngineStatus CMergeFB_LoadSettings(int32_t store, MergeFBSettings* settings);
// Both sides are passed by value and stay with the caller; merged is a third image to release. The
// four integers are outputs too, one x and y pair for each side.
EngineStatus CMergeFB_MergeSides(const MergeFBSettings* settings, EngineImage front,
                                 EngineImage back, EngineImage* merged, int32_t* frontX,
                                 int32_t* frontY, int32_t* backX, int32_t* backY);

// ---- Cleanup and classification ---------------------------------------------------

struct BinarizeSettings {
    int32_t desharpen;           // "CBinarize.Desharpen.Bool"
    int32_t ignorePictures;      // "ZMT.Ignore.Pictures.Enable"
    int32_t halftone;            // "Halftone.Enable"
    int32_t analyzeColor;        // "ZMT.Analyze.Color.Enable"
    // The three weights run blue, green, red, the same order as the colour fields above; keep it
    // when filling them by position.
    int32_t weightBlue;          // "CBinarize.Wei_Blue_To_Gray.Int"
    int32_t weightGreen;         // "CBinarize.Wei_Green_To_Gray.Int"
    int32_t weightRed;           // "CBinarize.Wei_Red_To_Gray.Int"
    // Room for 255 characters and the terminating zero. OrientSettings holds a folder of the same
    // size, so the two should be enlarged together.
    char netFolder[256];         // folder of the orientation nets
};

struct ColorObjectSettings { int32_t words[8]; };
struct TextLineSettings { int32_t slider; };
struct BleachSettings { int32_t words[8]; };
// The named field stays first because wrappers use it; the unnamed words after it are the module's
// own.
struct BlkPageSettings { int32_t scannerBkgDetect; int32_t words[8]; };
struct ColorCorrSettings { int32_t words[4]; };
struct ColrDetSettings { int32_t words[8]; };
struct ColrDetResult {
    // The mapping to 3 happens on saving, so the value in memory may still differ from the stored
    // one: a decision of 5 here is read back from the store as 3.
    int32_t decision;            // 0, 1, 2; anything else is stored as 3
    int32_t words[7];
};
struct DumpImgSettings {
    int32_t dump;
    int32_t bytesPerPixel;
    int32_t current;
};
struct HealthSettings { int32_t words[8]; };

EngineStatus CBinarize_Enable(int32_t store, int32_t* enabled);
// An override of -1 is read from the store.
EngineStatus CBinarize_LoadSettings(int32_t store, BinarizeSettings* settings, int32_t o1,
                                    int32_t o2, int32_t o3, int32_t o4, int32_t o5, int32_t o6);
// Page outline, barcodes and scanner background mask are inputs, so those steps come first. The
// non-const pointers (lines, objects, pictureMask, work, threshold and bitonal) can all be
// written, so the caller must have them in a defined state before the call and look after them
// afterwards, also when the status is a failure.
EngineStatus CBinarize_BinarizeImage(const BinarizeSettings* settings,
                                     const struct OrientSettings* orient,
                                     const ColorObjectSettings* objectSettings,
                                     const TextLineSettings* lineSettings, Tetragon page,
                                     EngineImage image, TextLineResults* lines,
                                     const BarcodeResults* barcodes, ColorObjectList* objects,
                                     EngineImage* pictureMask, EngineImage scannerBkgMask,
                                     EngineImage* work, int32_t* threshold,
                                     EngineImage* bitonal);
EngineStatus CBinarize_LoadResults(int32_t store, ColorObjectList* objects);
EngineStatus CBinarize_SaveResults(int32_t store, const ColorObjectList* objects);
void CBinarize_ClearColorObjects(ColorObjectList* objects);
// Returns nothing, so a caller cannot learn of a problem. It belongs at the end of a list's life,
// on the error paths as well as the normal one.
void CBinarize_FreeColorObjects(ColorObjectList* objects);
EngineStatus CDetectColorObjects_LoadSettings(int32_t store, ColorObjectSettings* settings);

EngineStatus CBleach_Enable(int32_t store, int32_t* enabled);
EngineStatus CBleach_LoadSettings(int32_t store, BleachSettings* settings, int32_t colour);
EngineStatus CBleach_BleachImage(const BleachSettings* settings, Tetragon page, EngineImage* image);

EngineStatus CBlkPage_Enable(int32_t store, int32_t* enabled);
// Whether the scanner background is black has to be settled before the settings are loaded, as it
// is an argument rather than something passed to the detection itself.
EngineStatus CBlkPage_LoadSettings(int32_t store, int32_t scannerBkgBlack,
                                   BlkPageSettings* settings);
// The verdicts arrive in blank1 and blank2 and the return value tells only whether the test ran,
// so do not take a 0 result to mean a page with content. Hole positions are inputs, so hole
// detection comes earlier.
EngineStatus CBlkPage_DetectBlankPage(int32_t mode, const BlkPageSettings* s1, Tetragon page1,
                                      EngineImage image1, const HolesInfo* holes1,
                                      int32_t* blank1, const BlkPageSettings* s2,
                                      Tetragon page2, EngineImage image2,
                                      const HolesInfo* holes2, int32_t* blank2);
// Takes one verdict and one page store, so a two-sided page needs a call for each side.
EngineStatus CBlkPage_SaveResults(int32_t store, int32_t blank);

EngineStatus CColorAdj_Enable(int32_t store, int32_t* enabled);
EngineStatus CColorAdj_LoadSettings(int32_t store, int32_t* neutral, int32_t* position);
// Changes the image in place and has no status, so the caller has to be sure of the image and both
// values beforehand.
void CColorAdj_AdjustImage(EngineImage* image, int32_t neutral, int32_t position);

EngineStatus CColorCorr_Enable(int32_t store, int32_t* enabled);
EngineStatus CColorCorr_LoadSettings(int32_t store, ColorCorrSettings* settings);
EngineStatus CColorCorr_CorrectColors(EngineImage* image, const ColorCorrSettings* settings);

EngineStatus CColrDet_Enable(int32_t store, int32_t* enabled);
EngineStatus CColrDet_LoadSettings(int32_t store, ColrDetSettings* settings, int32_t flag);
// The image is read through a record passed by value and the answer goes to *result; the page
// detection results are an input and must exist by then.
EngineStatus CColrDet_DetectColor(EngineImage image, const PageDetectResults* results,
                                  const ColrDetSettings* settings, ColrDetResult* result);
EngineStatus CColrDet_SaveResults(int32_t store, const ColrDetResult* result);

EngineStatus CDespeck_Enable(int32_t store, int32_t* enabled);
EngineStatus CDespeck_LoadSettings(int32_t store, int32_t* size);
// Only *image can be replaced; the picture mask is a separate input that must still match it in
// size and position, so rotate or crop both or neither.
EngineStatus CDespeck_DespeckleImage(int32_t size, EngineImage pictureMask, EngineImage* image);

EngineStatus CDPICorr_Enable(int32_t store, int32_t* enabled);

EngineStatus CDumpImg_Enable(int32_t store, int32_t* enabled);
EngineStatus CDumpImg_LoadSettings(int32_t store, int32_t bytesPerPixel, int32_t current,
                                   DumpImgSettings* settings);
EngineStatus CDumpImg_DumpImage(int32_t mode, int32_t front, const DumpImgSettings* s1,
                                EngineImage image1, const DumpImgSettings* s2,
                                EngineImage image2);
// Stores the settings record itself, since dumping fills no result record.
EngineStatus CDumpImg_SaveResults(int32_t store, const DumpImgSettings* settings);

EngineStatus CHealth_Enable(int32_t store, int32_t* enabled);
EngineStatus CHealth_LoadSettings(int32_t store, HealthSettings* settings);
// A local record starts with undefined contents, so call this before the record can reach a save
// on a path where the analysis was skipped or failed.
void CHealth_InitResults(HealthResults* results);
EngineStatus CHealth_AnalyzeTarget(int32_t mode, const HealthSettings* s1, EngineImage image1,
                                   HealthResults* r1, const HealthSettings* s2,
                                   EngineImage image2, HealthResults* r2);
EngineStatus CHealth_SaveResults(int32_t store, const HealthResults* results);
EngineStatus CHealth_LoadResults(int32_t store, HealthResults* results);

EngineStatus CSharpen_Enable(int32_t store, int32_t* enabled);
EngineStatus CSharpen_LoadSettings(int32_t store, int32_t* slider);
// -9 for a 1-bit image.
EngineStatus CSharpen_SharpenImage(EngineImage* image, int32_t slider);

// ---- Recognition ----------------------------------------------------------------

struct OrientSettings {
    int32_t enabled;
    char netFolder[256];
};

struct OrientResult {
    // One step is 90 degrees, so 3 stands for 270. Reduce sums of turns modulo 4 to stay in range:
    // 3 + 2 gives 1.
    int32_t orientation;         // quarter turns, 0 to 3
    int32_t confidence;
};

struct BarcodeSettings {
    int32_t safeGuardBarcodeDithering;        // "CBinarize.SafeGuard_Barcode_Dithering.Bool"
    int32_t safeGuardBarcodesAdaptive;        // "CBinarize.SafeGuard_Barcodes_Adaptive_Thresholding.Bool"
    int32_t safeGuardPatchcodeDithering;      // "CBinarize.SafeGuard_Patchcode_Dithering.Bool"
    int32_t safeGuardPatchcodesAdaptive;      // "CBinarize.SafeGuard_Patchcodes_Adaptive_Thresholding.Bool"
    // One bit per symbology, so test with a bitwise and, not by comparing the whole value. It is
    // unsigned so that the top bit can be used without sign trouble.
    uint32_t symbologyMask;                   // enabled symbologies
    int32_t sharpenEnable;                    // "CBarcode.Sharpen_Enable.Bool" (0)
    int32_t maxDpiSharpen;                    // "CBarcode.Max_DPI_Sharpen.Int" (500)
};

EngineStatus CAOrient_Enable(int32_t store, int32_t* enabled);
EngineStatus CAOrient_LoadSettings(int32_t store, OrientSettings* settings, const char* folder);
// The first argument is a flag for two sides, where other paired entries call it mode. Each side
// has its own settings, page and result.
EngineStatus CAOrient_DetectOrientation(int32_t twoSides, const OrientSettings* s1,
                                        Tetragon page1, EngineImage image1, OrientResult* r1,
                                        const OrientSettings* s2, Tetragon page2,
                                        EngineImage image2, OrientResult* r2);
// The side is passed explicitly here besides the store, and the result is split into two integers
// rather than passed as an OrientResult.
EngineStatus CAOrient_SaveResults(int32_t store, int32_t orientation, int32_t confidence,
                                  int32_t front);
// Takes neither a store nor settings, so it acts on nets shared beyond a single page. Call it only
// when no orientation detection, including one inside binarization, can still be using them.
EngineStatus CAOrient_FreeNets();

EngineStatus CBarcode_Enable(int32_t store, int32_t* enabled);
EngineStatus CBarcode_LoadSettings(int32_t store, BarcodeSettings* settings);
// Leaves the caller's image record alone and fills only the results, which CBinarize_BinarizeImage
// can then take as its barcode input.
EngineStatus CBarcode_ReadBarcodes(const BarcodeSettings* settings, EngineImage image,
                                   Tetragon page, BarcodeResults* results);
EngineStatus CBarcode_SaveResults(int32_t store, const BarcodeResults* results);
EngineStatus CBarcode_LoadResults(int32_t store, BarcodeResults* results);

EngineStatus CFindText_Enable(int32_t store, int32_t* enabled);
EngineStatus CFindText_LoadSettings(int32_t store, int32_t* slider);
// Has two outputs, the line records and a line image, and each needs its own release:
// CFindText_FreeResults covers only the records.
EngineStatus CFindText_FindTextLines(EngineImage image, int32_t slider, TextLineResults* results,
                                     EngineImage* lineImage);
// Run this before the record is first used, so that CFindText_FreeResults meets defined contents
// even if no search took place.
void CFindText_InitResults(TextLineResults* results);
void CFindText_FreeResults(TextLineResults* results);
EngineStatus CFindText_SaveResults(int32_t store, const TextLineResults* results);
// A loaded record needs the same care as one filled by a search: initialise it before and free it
// after use.
EngineStatus CFindText_LoadResults(int32_t store, TextLineResults* results);
