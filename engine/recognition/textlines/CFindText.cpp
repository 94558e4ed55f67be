// CFindText.cpp: the text-line module: its enable test, settings and results in
// the store, and the two finder entries: lines of a page labelled here, and
// lines of components the binariser already labelled, drawn into a mask.
#include "engine/recognition/textlines/CFindText.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/Mem.h"
#include "engine/core/base/ModuleStore.h"
#include "engine/core/toolkit/Bits.h"
#include "engine/core/toolkit/Components.h"
#include "engine/recognition/textlines/TextLineFinder.h"

namespace {

// The answer of CFindText_LoadSettings when the side data store cannot be reached, and the default
// it passes when reading the slider key.
constexpr int32_t kDefaultSlider = 45;
// The minimum size of a big component at 300 dpi.
constexpr int32_t kMinSizeAt300 = 12;
// Bits, not an enumeration: CFindText_FindTextLines passes both together, and FindLines tests each
// one on its own.
constexpr int32_t kFlagHorizontal = 1;
constexpr int32_t kFlagVertical = 2;

const char* const kKeyEnable = "CFindText.Enable";
const char* const kKeySlider = "CFindText.Slider_Pos.Int";
// Read from two places: CFindText_Enable looks in the current side data store,
// CFindText_LoadResults in the store it is given.
const char* const kKeyDone = "CFindText.Done.Bool";
const char* const kKeyCount = "CFindText.NumFound.Int";
const char* const kKeyLines = "CFindText.TextLines.Buffer";

// The engine's trace hook: does nothing.
void Trace(const char*, const char*, EngineStatus) {}

// The working state of one finder call.
struct Finder {
    ImageOwner copy;
    LineList horizontal{};
    LineList vertical{};
    PoolArray<TextComponent> items;
    TextComponentSet set{};
    // A destructor body runs before the members are destroyed, so the lists are cleared while the
    // component array and the image copy still exist. This covers each early return of the finder.
    ~Finder() {
        LineList_Clear(&horizontal);
        LineList_Clear(&vertical);
    }
};

TextPageGeometry Geometry(const EngineImage& image) {
    return TextPageGeometry{image.width, image.height, image.xDpi, image.yDpi};
}

// Classifies, passes in the four directions and refines.
EngineStatus FindLines(EngineImage image, const ComponentList& components, int32_t flags, Finder* f) {
    PoolArray<uint16_t> rows = PoolArray<uint16_t>::Zeroed(static_cast<size_t>(image.height));
    PoolArray<uint16_t> columns = PoolArray<uint16_t>::Zeroed(static_cast<size_t>(image.width));
    if (!rows || !columns) return ENGINE_NO_MEMORY;
    // Integer arithmetic scales the size with the resolution and rounds down: 300 dpi gives 12
    // pixels, 200 dpi gives 8 and 150 dpi gives 6. RunFinder must use the same formula, or its
    // counts and the classification's would differ.
    const int32_t minSize = image.xDpi * kMinSizeAt300 / 300;
    // Kept aside because the classification gets the whole set to write to. The values are those
    // RunFinder counted by its own loop.
    const int32_t big = f->set.bigCount, small = f->set.smallCount;
    EngineStatus rc =
        CFindText_ClassifyComponents(components, image, minSize, rows.get(), columns.get(), &f->set);
    if (rc < 0) return rc;
    // The item array was sized and counted before the classification ran. A difference means the
    // two size rules no longer agree, so the run stops instead of building lines from a miscounted
    // set.
    if (f->set.bigCount != big || f->set.smallCount != small) return ENGINE_INCONSISTENT_COUNTS;
    const TextPageGeometry page = Geometry(image);
    // Opposite directions share a list: 0 and 180 degrees both add to the horizontal lines, 90 and
    // 270 to the vertical ones. The second pass of a pair therefore meets the lines of the first.
    for (int32_t angle : {0, 90, 180, 270}) {
        const bool across = angle == 90 || angle == 270;
        if (!across && (flags & kFlagHorizontal))
            rc = CFindText_BuildLines(&f->set, page, image.xDpi, angle, &f->horizontal);
        else if (across && (flags & kFlagVertical))
            rc = CFindText_BuildLines(&f->set, page, image.xDpi, angle, &f->vertical);
        if (rc != ENGINE_OK) return rc;
    }
    // The big records back into index order.
    std::sort(f->set.items, f->set.items + f->set.bigCount,
              [](const TextComponent& a, const TextComponent& b) { return a.index < b.index; });
    return CFindText_RefineLines(image, components, &f->set, flags, &f->horizontal, &f->vertical);
}

EngineStatus RunFinder(EngineImage image, const ComponentList& components, int32_t flags, Finder* f) {
    // FindLines is handed this duplicate, not the caller's image. The Finder owns it until the
    // call ends.
    EngineStatus rc = Image_Duplicate(image, f->copy.get());
    if (rc != ENGINE_OK) return rc;
    // The classification's counts, checked against the filled array.
    const int32_t minSize = image.xDpi * kMinSizeAt300 / 300;
    int32_t big = 0, small = 0;
    for (int32_t i = 0; i < components.count; ++i) {
        const ComponentItem& it = components.items[i];
        const int32_t w = it.lastColumn - it.firstColumn + 1, h = it.lastRow - it.firstRow + 1;
        // At 300 dpi, with a minimum of 12, a 10 x 12 component of 40 pixels is big because one
        // side reaches 12. An 11 x 11 one of 100 pixels is small, since neither side does. A
        // component of 1 or 2 pixels counts in neither class.
        if (it.pixelCount >= minSize && (w >= minSize || h >= minSize)) ++big;
        else if (it.pixelCount >= 3) ++small;
    }
    f->set.bigCount = big;
    f->set.smallCount = small;
    // Room for each component of the list. A component is counted at most once above, so the big
    // and small records together cannot exceed it. An empty list may leave the array null, which
    // is not taken as a lack of memory.
    f->items = PoolArray<TextComponent>::Zeroed(static_cast<size_t>(components.count));
    if (components.count > 0 && !f->items) return ENGINE_NO_MEMORY;
    f->set.items = f->items.get();
    return FindLines(*f->copy, components, flags, f);
}

// Clears the components of every member of the lines into the image.
EngineStatus DrawLines(const LineList& lines, const ComponentList& components, const TextComponent* items,
                       bool byLabel, EngineImage* image) {
    // The image must have been filled with ones beforehand: clearing the runs then leaves the
    // members as ink (0) on paper (1).
    for (const TextLine* l = lines.head; l != nullptr; l = l->next) {
        for (const TextLineMember* m = l->members.head; m != nullptr; m = m->next) {
            // A member's number has two meanings. By label it is a component label, so label 7
            // with a first label of 5 is list item 2. Otherwise it is a position in items, whose
            // label field holds the place in the component list.
            const int32_t at = byLabel ? m->component - components.firstLabel : items[m->component].label;
            // A number that maps outside the list is skipped without an error; the other members
            // are still drawn.
            if (at < 0 || at >= components.count) continue;
            const ComponentItem& it = components.items[at];
            EngineStatus rc = Bits_ClearRuns(it.runCount, it.runs, image, 0, 0);
            if (rc < 0) return rc;
        }
    }
    return ENGINE_OK;
}

struct LabelledPage {
    RunList runs;
    ComponentList components;
    // Both lists are initialised at once, so the destructor can free them even when building the
    // runs or labelling fails halfway.
    LabelledPage() {
        RunList_Init(&runs);
        ComponentList_Init(&components);
    }
    ~LabelledPage() {
        ComponentList_Free(&components);
        RunList_Free(&runs);
    }
};

// The same test as the big branch in RunFinder, but with the caller's minimum size instead of one
// derived from the resolution.
bool IsBigBy(const ComponentItem& it, int32_t minSize) {
    const int32_t w = it.lastColumn - it.firstColumn + 1, h = it.lastRow - it.firstRow + 1;
    return it.pixelCount >= minSize && (w >= minSize || h >= minSize);
}

}  // namespace

// ---- Settings and results ---------------------------------------------------------------

EngineStatus CFindText_Enable(int32_t store, int32_t* enabled) {
    int32_t data = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    *enabled = 0;
    int32_t done = 0;
    if ((rc = module_store::ReadInt(data, kKeyDone, 0, &done)) < 0) return rc;
    // A page whose lines are already found reports the module as disabled, whatever the enable key
    // says, so it is not run twice.
    if (done == 1) return ENGINE_OK;
    return module_store::ReadInt(data, kKeyEnable, 0, enabled);
}

EngineStatus CFindText_LoadSettings(int32_t store, int32_t* slider) {
    int32_t data = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    *slider = kDefaultSlider;
    // The slider already holds its default here, so a failed store lookup still leaves the caller
    // a usable value beside the error code.
    if (rc >= 0) rc = module_store::ReadInt(data, kKeySlider, kDefaultSlider, slider);
    Trace("GXN_LoadSettings (CFindText)", "%d", rc);
    return rc < 0 ? rc : ENGINE_OK;
}

// Overwrites the pointer without releasing it, so it is meant for a fresh structure. One that
// still owns records must go through CFindText_FreeResults first.
void CFindText_InitResults(TextLineResults* results) {
    if (results == nullptr) return;
    results->done = 0;
    results->count = 0;
    results->lines = nullptr;
}

// Leaves the done flag alone; only the records and their count go.
void CFindText_FreeResults(TextLineResults* results) {
    if (results == nullptr) return;
    Mem_Free(&results->lines);
    results->count = 0;
}

// A count without records saves as 0, so that the stored count always matches
// the stored buffer.
EngineStatus CFindText_SaveResults(int32_t store, const TextLineResults* results) {
    const int32_t count = results->lines != nullptr && results->count > 0 ? results->count : 0;
    EngineStatus rc = Attr_SetInt(store, kKeyDone, ATTR_PROPERTY, results->done);
    if (rc >= 0) rc = Attr_SetInt(store, kKeyCount, ATTR_PROPERTY, count);
    // With no lines the buffer key is not written, and an older buffer may stay in the store.
    // CFindText_LoadResults does not look at it, because it asks for the buffer only when the
    // count is above 0.
    if (rc >= 0 && count > 0) {
        // Multiplied in 64 bits, so a huge count cannot wrap before the comparison; the store call
        // takes a 32-bit size.
        const int64_t bytes = static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(TextLineRecord));
        rc = bytes > INT32_MAX ? ENGINE_BAD_ARGUMENT
                               : Attr_SetBuffer(store, kKeyLines, ATTR_PROPERTY, results->lines,
                                                static_cast<int32_t>(bytes));
    }
    Trace("GXN_SaveResults (CFindText)", "%d", rc);
    return rc < 0 ? rc : ENGINE_OK;
}

// The stored count is not trusted: the records load only from a stored
// buffer of exactly that many records, into a zeroed block; any other buffer
// (or a count whose size does not fit) loads no lines.
EngineStatus CFindText_LoadResults(int32_t store, TextLineResults* results) {
    // The old contents are dropped, not freed, so the caller must not pass results that still own
    // records.
    CFindText_InitResults(results);
    int32_t done = 0, count = 0;
    EngineStatus rc = module_store::ReadInt(store, kKeyDone, 0, &done);
    if (rc >= 0) rc = module_store::ReadInt(store, kKeyCount, 0, &count);
    results->done = done;
    const int64_t bytes = static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(TextLineRecord));
    if (rc >= 0 && count > 0 && bytes <= INT32_MAX) {
        int32_t stored = 0;
        rc = Attr_GetBufferSize(store, kKeyLines, ATTR_PROPERTY, &stored);
        // On a size mismatch the call still succeeds: the done flag is kept and the count stays 0.
        if (rc == ENGINE_OK && stored == bytes) {
            PoolArray<TextLineRecord> lines = PoolArray<TextLineRecord>::Zeroed(static_cast<size_t>(count));
            if (!lines) {
                rc = ENGINE_NO_MEMORY;
            } else {
                rc = module_store::ReadExactBuffer(store, kKeyLines, lines.get(), static_cast<int32_t>(bytes));
                // Count and pointer are set together, and only after a complete read. On a failed
                // read the pool array releases the block itself. After success the caller owns it
                // and frees it with CFindText_FreeResults.
                if (rc == ENGINE_OK) {
                    results->count = count;
                    results->lines = lines.release();
                }
            }
        }
        rc = rc < 0 ? rc : ENGINE_OK;
    }
    Trace("GXN_LoadResults (CFindText)", "%d", rc);
    return rc < 0 ? rc : ENGINE_OK;
}

// ---- Entries ----------------------------------------------------------------------------

EngineStatus CFindText_FindTextLines(EngineImage image, int32_t, TextLineResults* results,
                                     EngineImage* lineImage) {
    if (results == nullptr || !Image_IsValid(image) || image.bits != 1) return ENGINE_BAD_ARGUMENT;
    LabelledPage page;
    EngineStatus rc = RunList_Build(image, &page.runs);
    if (rc != ENGINE_OK) return rc;
    // Only the zero runs, the ink of a 1-bit image, go to the labelling.
    rc = Stats_LabelComponents(image, INT32_MAX, 0, page.runs.zeroCount, page.runs.zeroRuns,
                               page.runs.zeroRowStart, 1, &page.components);
    if (rc != ENGINE_OK) return rc;
    Finder f;
    rc = RunFinder(image, page.components, kFlagHorizontal | kFlagVertical, &f);
    if (rc != ENGINE_OK) return rc;

    // Only horizontal lines become records. Vertical lines are searched for too, but show up only
    // in the optional line image.
    const int32_t count = f.horizontal.count;
    PoolArray<TextLineRecord> lines = PoolArray<TextLineRecord>::Zeroed(static_cast<size_t>(count));
    if (count > 0 && !lines) return ENGINE_NO_MEMORY;
    int32_t i = 0;
    for (const TextLine* l = f.horizontal.head; l != nullptr; l = l->next, ++i) {
        // The corners are those of the line's upright bounding box, so the tetragon is a rectangle
        // even for a slightly slanted line.
        Tetragon& t = lines.get()[i].corners;
        t.tlX = l->left, t.tlY = l->top, t.trX = l->right, t.trY = l->top;
        t.blX = l->left, t.blY = l->bottom, t.brX = l->right, t.brY = l->bottom;
    }
    // The old records go only once the new ones are complete, so a failure before this point
    // leaves the results as they were. The structure must be initialised, since its pointer is
    // freed here.
    CFindText_FreeResults(results);
    results->count = count;
    results->lines = count > 0 ? lines.release() : nullptr;

    // The finished image passes to the caller, who owns it. On a failure the local owner releases
    // it and the caller's image is not touched.
    if (lineImage != nullptr) {
        ImageOwner drawn;
        rc = Image_Alloc(drawn.get(), 1, 1, -1, image.width, image.height, image.xDpi, image.yDpi, 0);
        if (rc != ENGINE_OK) return rc;
        if ((rc = Image_Fill(drawn.get(), 0xFF)) != ENGINE_OK) return rc;
        rc = DrawLines(f.horizontal, page.components, f.set.items, false, drawn.get());
        if (rc >= 0) rc = DrawLines(f.vertical, page.components, f.set.items, false, drawn.get());
        if (rc < 0) return rc;
        *lineImage = drawn.release();
    }
    // Set last: if drawing the line image fails, the new lines are already in the results but the
    // flag keeps its former value.
    results->done = 1;
    return ENGINE_OK;
}

// The lighter entry: it keeps big components only, builds lines with the simple builder and
// filters them, without the classification and refinement of FindLines. The mask is the caller's
// and must already be allocated as a 1-bit image of the page's size.
EngineStatus CFindText_FindLinesFromComponents(EngineImage page, const ComponentList* components,
                                               int32_t minSize, EngineImage* mask) {
    if (components == nullptr || mask == nullptr || mask->rows == nullptr || mask->bits != 1 ||
        mask->width != page.width || mask->height != page.height)
        return ENGINE_BAD_ARGUMENT;
    const ComponentList& list = *components;
    PoolArray<uint16_t> rows = PoolArray<uint16_t>::Zeroed(static_cast<size_t>(page.height));
    PoolArray<uint16_t> columns = PoolArray<uint16_t>::Zeroed(static_cast<size_t>(page.width));
    PoolArray<TextComponent> items = PoolArray<TextComponent>::Zeroed(static_cast<size_t>(list.count));
    if (!rows || !columns || (list.count > 0 && !items)) return ENGINE_NO_MEMORY;
    TextComponentSet set{};
    set.items = items.get();
    set.minSize = minSize;
    for (int32_t i = 0; i < list.count; ++i) {
        const ComponentItem& it = list.items[i];
        if (!IsBigBy(it, minSize)) continue;
        // bigCount is both counter and next free place, so big records are packed without gaps. If
        // list item 4 is the third big one, it lands in items[2] with label 4.
        TextComponent& c = set.items[set.bigCount++];
        c.left = it.firstColumn, c.top = it.firstRow, c.right = it.lastColumn, c.bottom = it.lastRow;
        // Despite the names, index takes the component's label and label takes its position in the
        // list.
        c.index = it.label;
        c.pixels = it.pixelCount;
        c.label = i;
        EngineStatus rc = Stats_ComponentProfiles(it, page, rows.get(), columns.get(), &c.crowdedRows,
                                                  &c.crowdedColumns);
        if (rc < 0) return rc;
    }
    // All the bounds meet at the end of the big records, so the small and tiny ranges are empty:
    // with 5 big components each of them is 5.
    set.smallStart = set.tinyStart = set.total = set.bigCount;
    LineList horizontal{}, vertical{};
    struct Lists {
        LineList* a;
        LineList* b;
        ~Lists() {
            LineList_Clear(a);
            LineList_Clear(b);
        }
    } owner{&horizontal, &vertical};
    // The guard above is declared after both lists, so it is destroyed first and clears them on
    // each return from here on.
    const TextPageGeometry geometry = Geometry(page);
    for (int32_t angle : {0, 90, 180, 270}) {
        const bool across = angle == 90 || angle == 270;
        // Horizontal passes get the vertical resolution and vertical passes the horizontal one,
        // which matters when the two differ. FindLines passes the horizontal resolution for all
        // four.
        EngineStatus rc = CFindText_BuildLinesSimple(&set, geometry, across ? page.xDpi : page.yDpi, angle,
                                                     across ? &vertical : &horizontal);
        if (rc != ENGINE_OK) return rc;
    }
    CFindText_DropContainedLines(&horizontal);
    CFindText_DropContainedLines(&vertical);
    CFindText_DropStrayLines(&horizontal, page.yDpi, 1);
    CFindText_DropStrayLines(&vertical, page.xDpi, 2);
    // Filled only after the lines are final, so an earlier failure leaves the mask unchanged. A
    // failure while drawing leaves it partly drawn.
    EngineStatus rc = Image_Fill(mask, 0xFF);
    if (rc >= 0) rc = DrawLines(horizontal, list, set.items, true, mask);
    if (rc >= 0) rc = DrawLines(vertical, list, set.items, true, mask);
    return rc < 0 ? rc : ENGINE_OK;
}
