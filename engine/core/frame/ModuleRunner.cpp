// ModuleRunner.cpp: timing, image views and outputs, the error map and the
// two wrapper patterns.
#include "engine/core/frame/ModuleRunner.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/toolkit/Color.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/base/Timers.h"

namespace {

// Stands between the attribute store and the engine's modules. A wrapper starts the timer, asks
// the enable test, loads the stores of a side, calls the module and writes a timing line; a
// failure on the way returns at once. Images travel as views that share the store's row table and
// come back as a geometry update, a handed-over block or a row-by-row copy. Module codes become
// interface codes at the wrappers' exits, except those that a run callback returns. The progress
// function and the timing directory are process-wide, so they have to be set before the run that
// uses them.
const char* const P = ATTR_PROPERTY;

ProgressCallback g_progress = nullptr;
void* g_progressData = nullptr;
std::string g_timingDirectory;

// Reads an integer switch (default 0); a negative store result is returned.
EngineStatus ReadSwitch(int32_t store, const char* key, int32_t* value) {
    *value = 0;
    EngineStatus rc = Attr_GetInt(store, key, P, value);
    // A positive result such as ENGINE_ABSENT is folded into ENGINE_OK, so callers need to test
    // only for negative codes.
    return rc < 0 ? rc : ENGINE_OK;
}

// The timing file: the base name of the given path inside the caller's
// directory; empty when no directory is set or the name is unusable.
std::string TimingFile(const char* path) {
    if (g_timingDirectory.empty()) return "";
    std::string p = path;
    // Both separators count on every platform, because the default path is written with
    // backslashes: it yields "Timing_Results.txt". The names "." and ".." are refused below since
    // they would lead to a directory instead of a file.
    size_t cut = p.find_last_of("/\\");
    std::string base = cut == std::string::npos ? p : p.substr(cut + 1);
    if (base.empty() || base == "." || base == "..") return "";
    return g_timingDirectory + "/" + base;
}

// Appends text when the buffer's text and it stay below 4999 characters.
void AppendBelow(std::string* text, const char* add) {
    // Text that does not fit is dropped whole, never cut. With 4970 characters present a
    // 21-character label still fits (4991); with 4980 it does not (5001).
    if (text->size() + std::strlen(add) < static_cast<size_t>(GXN_TIMING_BUFFER_SIZE - 1))
        *text += add;
}

// EngineImage counts bits per pixel, the store bits per sample: 24-bit colour gives 8, a bitonal
// image gives 1.
int32_t BitsPerSample(const EngineImage& image) { return image.bits < 8 ? image.bits : 8; }

// True when the record holds its pixels the way the store keeps them: one
// block of its own (not separate rows) with the store's stride, the row table
// pointing at the rows in order. The store can then take the block over.
bool LaidOutAsStored(const EngineImage& image, int32_t bitsPerSample) {
    // A view has no buffer of its own and fails here, so borrowed pixels are never taken for a
    // block that can change owner.
    if (image.buffer == nullptr || image.rowBuffers != nullptr || image.rows == nullptr) return false;
    int32_t stride = 0;
    if (Attr_ImageStride(image.width, bitsPerSample, image.channels, &stride) != ENGINE_OK) return false;
    if (image.stride != stride) return false;
    // Each row pointer is compared, so a single block whose rows run bottom-up or with gaps is
    // refused too.
    for (int32_t y = 0; y < image.height; ++y)
        if (image.rows[y] != image.buffer + static_cast<size_t>(y) * static_cast<size_t>(stride)) return false;
    return true;
}

}  // namespace

// The module codes and the interface codes they become. Rows without an
// ENGINE_ name on the left carry codes of the interface's own numbering that
// no module of this engine returns; they map as the interface has always
// mapped them. Every other negative code becomes OZMT_MODULE_FAILED.
struct MappedCode {
    EngineStatus module;
    EngineStatus exported;
};
constexpr MappedCode kMappedCodes[] = {
    {ENGINE_NO_MEMORY, OZMT_NO_MEMORY},
    {ENGINE_REPORT_FULL, OZMT_MODULE_REPORT_FULL},
    {ENGINE_BAD_ARGUMENT, OZMT_MODULE_BAD_ARGUMENT},
    {ENGINE_UNSUPPORTED_TYPE, OZMT_MODULE_UNSUPPORTED_TYPE},
    {ENGINE_BAD_PAGE, OZMT_MODULE_BAD_PAGE},
    {ENGINE_BAD_STORE, OZMT_STORE_ERROR},
    {ENGINE_BAD_FIELD, OZMT_MODULE_BAD_FIELD},
    {-26, -16},
    {-47, -104},
    {-49, -5},
    {-57, OZMT_BAD_RESOLUTION},
    {-67, OZMT_BAD_RESOLUTION},
    {ENGINE_UNKNOWN_PAPER, OZMT_MODULE_UNKNOWN_PAPER},
    {-95, OZMT_BAD_SIZE},
    {-108, OZMT_MISSING_ARGUMENT},
    {-134, -17},
    {-136, -12},
    {-144, -14},
    {-148, -6},
    {-155, OZMT_MODULE_FAILED},
    {-183, OZMT_NO_FRONT_IMAGE},
    {-255, OZMT_NOT_INITIALISED},
};

// Map a code once only. The two numberings overlap: -26 becomes -16, and a second pass would look
// up -16 as if a module had returned it.
EngineStatus GXN_MapError(EngineStatus code) {
    if (code >= 0) return code;
    for (const MappedCode& m : kMappedCodes)
        if (m.module == code) return m.exported;
    return OZMT_MODULE_FAILED;
}

void GXN_SetProgress(ProgressCallback callback, void* userData) {
    g_progress = callback;
    g_progressData = userData;
}

// Either pointer may be null when only one half is wanted. Callback and user data belong together,
// so a caller that swaps the function for a while should save and restore both.
void GXN_GetProgress(ProgressCallback* callback, void** userData) {
    if (callback != nullptr) *callback = g_progress;
    if (userData != nullptr) *userData = g_progressData;
}

void GXN_CallProgress(int32_t percent) {
    if (g_progress != nullptr) g_progress(percent, g_progressData);
}

void GXN_SetTimingDirectory(const char* directory) {
    g_timingDirectory = directory != nullptr ? directory : "";
    // TimingFile adds its own slash, so trailing ones go: "/tmp//" becomes "/tmp". The size test
    // keeps the root "/" from turning into the empty string, which means that no file is written.
    while (g_timingDirectory.size() > 1 && g_timingDirectory.back() == '/')
        g_timingDirectory.pop_back();
}

void* GXN_AllocResultsBlock() { return Mem_Calloc(1, sizeof(BarcodeResults)); }

// ---- Timing -------------------------------------------------------------------

EngineStatus GXN_StartTiming(int32_t store) {
    int32_t data = 0, on = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    rc = ReadSwitch(data, GXN_TIMING_KEY, &on);
    if (rc < 0) return rc;
    if (on == 1) {
        // The reset makes the slot measure this run alone. Slot 0 serves every wrapper, so a timed
        // run started inside another one would wipe the outer time.
        Timer_Reset(0);
        Timer_Start(0);
    }
    return ENGINE_OK;
}

// Adds one line, the label followed by what Timer_Print gives for slot 0, to each output that is
// switched on. It expects GXN_StartTiming to have run for the same side, as the switches come from
// the current side's data store.
EngineStatus GXN_StopTiming(int32_t store, const char* label, int32_t firstModule) {
    int32_t data = 0, on = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    if ((rc = ReadSwitch(data, GXN_TIMING_KEY, &on)) < 0) return rc;
    if (on != 1) return ENGINE_OK;
    // Stopped before the output switches are read, so the store lookups and the writing below are
    // not part of the measured time.
    Timer_Stop(0);

    int32_t toFile = 0, toBuffer = 0, toScreen = 0;
    if ((rc = ReadSwitch(data, GXN_TIMING_TO_FILE_KEY, &toFile)) < 0) return rc;
    if ((rc = ReadSwitch(data, GXN_TIMING_TO_BUFFER_KEY, &toBuffer)) < 0) return rc;
    if ((rc = ReadSwitch(data, GXN_TIMING_TO_SCREEN_KEY, &toScreen)) < 0) return rc;

    char path[256];
    std::snprintf(path, sizeof path, "%s", GXN_TIMING_DEFAULT_PATH);
    if (toFile == 1) {
        rc = Attr_GetString(data, GXN_TIMING_PATH_KEY, P, path, sizeof path);
        if (rc < 0) return rc;
    }
    std::string text;
    if (toBuffer == 1) {
        char existing[GXN_TIMING_BUFFER_SIZE];
        int32_t size = GXN_TIMING_BUFFER_SIZE - 1;
        rc = Attr_GetBuffer(data, GXN_TIMING_BUFFER_KEY, P, existing, &size);
        if (rc < 0) return rc;
        // The stored bytes need not hold a terminating zero, so strnlen bounds the length by the
        // size. Without an earlier buffer the text starts empty.
        if (rc == ENGINE_OK) text.assign(existing, strnlen(existing, static_cast<size_t>(size)));
    }

    static const char kBanner[] = "\n\n############ Image Start ##############\n\n";
    char labelText[128];
    // The label is right-aligned in 20 columns so that the times line up: "CSharpen.gxn" gets 8
    // leading spaces. A very long label is cut to the array, and a null one prints as blanks.
    std::snprintf(labelText, sizeof labelText, "%20s ", label != nullptr ? label : "");

    FILE* file = nullptr;
    if (toFile == 1) {
        std::string name = TimingFile(path);
        // An unusable name or a failed open leaves file null. Only the file output is then
        // skipped; buffer and screen still get their line, and no error is returned.
        if (!name.empty()) file = std::fopen(name.c_str(), "a");
    }
    if (file != nullptr) {
        if (firstModule == 1) std::fputs(kBanner, file);
        std::fputs(labelText, file);
    }
    if (toBuffer == 1) {
        if (firstModule == 1) AppendBelow(&text, kBanner);
        AppendBelow(&text, labelText);
    }
    if (toScreen == 1) {
        if (firstModule == 1) std::fputs(kBanner, stdout);
        std::fputs(labelText, stdout);
    }
    char buffer[GXN_TIMING_BUFFER_SIZE];
    // Text and its zero have to fit the 5000 bytes here, so whatever lengthens the text must go
    // through AppendBelow.
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    // The line joins the text only while text, line and terminator stay
    // below the buffer's 5000 bytes.
    Timer_Print(nullptr, 0, file, toScreen == 1 ? 1 : 0, toBuffer == 1 ? buffer : nullptr,
                GXN_TIMING_BUFFER_SIZE - 1);
    if (file != nullptr) std::fclose(file);
    if (toBuffer == 1) {
        // The terminating zero is stored as well. The next module's call reads this text back and
        // appends to it, which is how the lines of a page collect.
        auto n = static_cast<int32_t>(std::strlen(buffer)) + 1;
        rc = Attr_SetBuffer(data, GXN_TIMING_BUFFER_KEY, P, buffer, n);
        if (rc < 0) return rc;
    }
    return ENGINE_OK;
}

// ---- Images -------------------------------------------------------------------

EngineStatus GXN_GetInputImage(int32_t store, const char* key, EngineImage* view) {
    AttrImageEntry* entry = nullptr;
    EngineStatus rc = Attr_GetImage(store, key, &entry);
    // Result 1 is no failure here; the entry pointer tests below decide whether there is an image.
    if (rc != ENGINE_OK && rc != 1) return rc;
    if (entry == nullptr) return ENGINE_ABSENT;
    const StoreImage& im = entry->image;
    if (im.rows == nullptr) return ENGINE_ABSENT;   // a name whose image was released
    // Accepted are 1 bit with one sample and 8 bits with 1, 3 or 4 samples. Other layouts, such as
    // 16-bit samples or two channels, are refused before the view is touched.
    bool bitonal = im.bitsPerSample == 1 && im.samplesPerPixel == 1;
    bool deep = im.bitsPerSample == 8 &&
                (im.samplesPerPixel == 1 || im.samplesPerPixel == 3 || im.samplesPerPixel == 4);
    if (!bitonal && !deep) return Engine_Error(ENGINE_BAD_ARGUMENT);

    int32_t bits = im.bitsPerSample * im.samplesPerPixel;
    // Four samples make 32 bits but are reported as 24. Code that steps through pixels has to use
    // channels, which stays 4, and not bits.
    view->bits = bits > 24 ? 24 : bits;
    view->channels = im.samplesPerPixel;
    view->height = im.height;
    view->width = im.width;
    view->xDpi = im.xDpi;
    view->yDpi = im.yDpi;
    view->stride = im.stride;
    view->rows = im.rows;
    view->buffer = nullptr;
    view->rowBuffers = nullptr;
    view->allocatedRows = 0;

    if (view->bits == 1 && std::strcmp(key, GXN_IMAGE_KEY) == 0) {
        int32_t inverted = 0;
        rc = Attr_GetInt(store, GXN_INVERTED_KEY, P, &inverted);
        if (rc < 0) return rc;
        // The inversion runs in place on the stored pixels. Without the flag set below, a second
        // fetch would flip them back.
        if (rc == ENGINE_ABSENT || inverted == 0) Convert_Invert(*view, view);
        rc = Attr_SetInt(store, GXN_INVERTED_KEY, P, 1);
        if (rc < 0) return rc;
    }
    return ENGINE_OK;
}

EngineStatus GXN_PutOutputImage(int32_t store, const char* key, EngineImage* image) {
    // A module that produced no image is not an error: the stored entry stays as it was.
    if (image == nullptr || image->rows == nullptr) return ENGINE_OK;
    AttrImageEntry* entry = nullptr;
    EngineStatus rc = Attr_GetImage(store, key, &entry);
    if (rc < 0) return rc;
    if (entry == nullptr) return Engine_Error(ENGINE_BAD_STORE);   // image table full
    StoreImage& stored = entry->image;
    const int32_t bps = BitsPerSample(*image);

    // The shared row table identifies a view; the pixels are already in place, so nothing is
    // copied or released on this path.
    if (stored.rows == image->rows) {
        // The module worked on a view of this entry: only the geometry may change.
        int32_t stride = 0;
        if (Attr_ImageStride(image->width, bps, image->channels, &stride) != ENGINE_OK)
            return Engine_Error(ENGINE_BAD_ARGUMENT);
        bool same = stored.width == image->width && stored.height == image->height &&
                    stored.xDpi == image->xDpi && stored.yDpi == image->yDpi &&
                    stored.samplesPerPixel == image->channels && stored.bitsPerSample == bps &&
                    stored.stride == image->stride;
        // A smaller picture fits because each row still starts where it did and uses no more bytes
        // than before. The row pointers keep their old spacing even when the stride shrinks, so
        // such an image has to be read through its row table.
        if (!same) {
            // The rows stay where they are: the view may shrink, never grow.
            if (image->height > stored.height || stride > stored.stride)
                return Engine_Error(ENGINE_BAD_ARGUMENT);
            stored.xDpi = image->xDpi;
            stored.yDpi = image->yDpi;
            stored.width = image->width;
            stored.height = image->height;
            stored.samplesPerPixel = image->channels;
            stored.bitsPerSample = bps;
            stored.stride = stride;
        }
    } else {
        // Checked before anything is released, so a malformed image leaves the old stored one
        // intact.
        if (!Image_IsValid(*image)) return Engine_Error(ENGINE_BAD_ARGUMENT);
        Attr_ReleaseStoreImage(&stored);
        // The generation changes whenever the entry's pixels are replaced or moved out, but not
        // for a mere geometry update.
        entry->generation++;
        stored.xDpi = image->xDpi;
        stored.yDpi = image->yDpi;
        stored.width = image->width;
        stored.height = image->height;
        stored.samplesPerPixel = image->channels;
        stored.bitsPerSample = bps;
        if (LaidOutAsStored(*image, bps)) {
            // The record's own block and row table become the store's: no copy.
            stored.pixels = image->buffer;
            stored.rows = image->rows;
            stored.stride = image->stride;
            // Ownership has moved to the store. Clearing buffer turns the record into a view, so a
            // later Image_Free does not release the block a second time.
            image->buffer = nullptr;
        } else {
            // The allocation takes its size from the geometry in stored, so the assignments above
            // must come first.
            rc = Attr_AllocStoreImage(&stored, 2);
            if (rc < 0) return rc;
            for (int32_t y = 0; y < image->height; ++y)
                std::memcpy(stored.rows[y], image->rows[y], static_cast<size_t>(stored.stride));
        }
    }
    // Naming comes last, so a new entry gets its key only once its pixels are in place.
    rc = Attr_NameImageEntry(store, key, entry);
    if (rc < 0) return rc;
    // True only after a copy, since the other two paths already share the row table. The source is
    // released first, then the record is pointed at the stored rows.
    if (image->rows != stored.rows) {
        Image_Free(image);
        image->rows = stored.rows;
        image->allocatedRows = 0;
        image->stride = stored.stride;
    }
    return ENGINE_OK;
}

EngineStatus GXN_TakeOutputImage(int32_t store, const char* key, const EngineImage& view, EngineImage* out) {
    if (out == nullptr) return Engine_Error(ENGINE_BAD_ARGUMENT);
    AttrImageEntry* entry = nullptr;
    EngineStatus rc = Attr_GetImage(store, key, &entry);
    if (rc < 0) return rc;
    if (rc != ENGINE_OK && rc != 1) return ENGINE_ABSENT;
    if (entry == nullptr) return ENGINE_ABSENT;
    StoreImage& stored = entry->image;
    // Equal row tables prove that the view belongs to this entry; a view taken before the entry
    // was replaced does not pass.
    if (stored.pixels == nullptr || stored.rows == nullptr || stored.rows != view.rows) return ENGINE_ABSENT;
    EngineImage taken = view;
    // Geometry comes from the view and the block from the entry. The record is filled as an owner
    // so that the layout test can judge it; an image narrowed in place, with its rows still at the
    // old spacing, is refused there.
    taken.buffer = stored.pixels;
    taken.rowBuffers = nullptr;
    taken.allocatedRows = 0;
    if (!LaidOutAsStored(taken, BitsPerSample(taken))) return ENGINE_ABSENT;
    std::memset(out, 0, sizeof *out);
    *out = taken;
    // The entry keeps its name and geometry but no longer owns the pixels.
    stored.pixels = nullptr;
    // The pointers are dropped, not freed, because *out now owns the block. Null rows also make
    // GXN_GetInputImage report this key as absent.
    stored.rows = nullptr;
    entry->generation++;
    return ENGINE_OK;
}

// ---- Wrapper patterns -----------------------------------------------------------

GxnSideRun GXN_DecideSides(int32_t thisImage, int32_t otherImage, int32_t thisDone,
                           int32_t otherDone) {
    if (thisImage) {
        // With both images present it is both sides or none. If one side was done alone earlier
        // and the other arrives now (thisDone 1, otherDone 0), both run, including the finished
        // one.
        if (otherImage) return (thisDone && otherDone) ? GXN_RUN_NONE : GXN_RUN_BOTH;
        return thisDone ? GXN_RUN_NONE : GXN_RUN_THIS;
    }
    return (otherImage && !otherDone) ? GXN_RUN_OTHER : GXN_RUN_NONE;
}

EngineStatus GXN_RunOneSide(int32_t store, const GxnOneSideModule& module, void* context) {
    EngineStatus rc = GXN_StartTiming(store);
    if (rc < 0) return GXN_MapError(rc);
    // Stays 0 when the module has no enable function, so such a module never runs; values other
    // than 1 also count as off. A disabled module still gets its timing line.
    int32_t enabled = 0;
    if (module.enable != nullptr && (rc = module.enable(context, store, &enabled)) < 0)
        return GXN_MapError(rc);
    if (enabled == 1) {
        GxnSide side{};
        Image_Clear(&side.image);
        if ((rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &side.dataStore)) < 0)
            return GXN_MapError(rc);
        if ((rc = Attr_SideSettingsStore(store, ATTR_SIDE_CURRENT, &side.settingsStore)) < 0)
            return GXN_MapError(rc);
        side.front = side.dataStore == ATTR_STORE_FRONT_DATA ? 1 : 0;
        rc = module.run(context, &side);
        if (rc < 0) return rc;
    }
    rc = GXN_StopTiming(store, module.label, 0);
    return GXN_MapError(rc < 0 ? rc : ENGINE_OK);
}

namespace {

// Collects what GXN_DecideSides needs for one side. A missing image only clears hasImage, while a
// negative store result fails the whole call. Fetching the image may invert it in the store, even
// when the side is not run afterwards.
EngineStatus LoadSide(int32_t store, int32_t which, const char* doneKey, GxnSide* side) {
    EngineStatus rc = Attr_SideDataStore(store, which, &side->dataStore);
    if (rc < 0) return rc;
    if ((rc = Attr_SideSettingsStore(store, which, &side->settingsStore)) < 0) return rc;
    side->front = side->dataStore == ATTR_STORE_FRONT_DATA ? 1 : 0;
    side->done = 0;
    if ((rc = Attr_GetInt(side->dataStore, doneKey, P, &side->done)) < 0) return rc;
    Image_Clear(&side->image);
    rc = GXN_GetInputImage(side->dataStore, GXN_IMAGE_KEY, &side->image);
    if (rc < 0) return rc;
    side->hasImage = rc == ENGINE_OK ? 1 : 0;
    return ENGINE_OK;
}

}  // namespace

EngineStatus GXN_RunBothSides(int32_t store, const GxnTwoSideModule& module, void* context) {
    EngineStatus rc = GXN_StartTiming(store);
    if (rc < 0) return GXN_MapError(rc);
    int32_t enabled = 0;
    if (module.enable != nullptr && (rc = module.enable(context, store, &enabled)) < 0)
        return GXN_MapError(rc);
    if (enabled == 1) {
        GxnSide self{}, other{};
        if ((rc = LoadSide(store, ATTR_SIDE_CURRENT, module.doneKey, &self)) < 0)
            return GXN_MapError(rc);
        if ((rc = LoadSide(store, ATTR_SIDE_OTHER, module.doneKey, &other)) < 0)
            return GXN_MapError(rc);
        GxnSideRun run = GXN_DecideSides(self.hasImage, other.hasImage, self.done, other.done);
        GxnSide* ran[2] = {nullptr, nullptr};
        if (run == GXN_RUN_BOTH) {
            // When the current side is the back and currentFirst is 0, the other side goes first,
            // so runBoth receives front then back whichever side made the call.
            bool selfFirst = module.currentFirst == 1 || self.front == 1;
            GxnSide* first = selfFirst ? &self : &other;
            GxnSide* second = selfFirst ? &other : &self;
            if ((rc = module.runBoth(context, first, second)) < 0) return rc;
            ran[0] = first;
            ran[1] = second;
        } else if (run == GXN_RUN_THIS || run == GXN_RUN_OTHER) {
            GxnSide* side = run == GXN_RUN_THIS ? &self : &other;
            if ((rc = module.runOne(context, side)) < 0) return rc;
            ran[0] = side;
        }
        // Flags are set only after the callback has succeeded. A failed run returns earlier and
        // leaves them unset, so the next call tries the sides again.
        for (GxnSide* side : ran) {
            if (side == nullptr) continue;
            rc = Attr_SetInt(side->dataStore, module.doneKey, P, 1);
            if (rc < 0) return GXN_MapError(rc);
        }
    }
    rc = GXN_StopTiming(store, module.label, module.firstModule);
    return GXN_MapError(rc < 0 ? rc : ENGINE_OK);
}
