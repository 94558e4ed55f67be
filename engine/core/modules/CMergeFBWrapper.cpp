// CMergeFBWrapper.cpp: the wrapper of the merge of front and back into one image
// when both fit the largest paper size; the results of each side are shifted to
// its place in the merged image.
#include <cstring>

#include "engine/core/toolkit/Propagate.h"
#include "engine/core/modules/ModuleWrapper.h"
#include "engine/core/modules/Wrappers.h"

using namespace wrappers;

namespace {

// Joins the two page images into one and moves each side's results to match. LoadMergeSide gathers
// the stores, flags and image view of a side, MergeRun sorts the pair into front and back, and
// Fits decides whether they may be merged. The merger returns an offset per side, which is applied
// to that side's results before they are saved against the merged image. The done flags are set on
// both sides together, so a later run from the other side does not merge again.
struct MergeSide {
    int32_t data = 0, settings = 0, done = 0, hasImage = 0;
    EngineImage image;
};

EngineStatus LoadMergeSide(int32_t which, MergeSide* m) {
    WRAP_STORE(Attr_SideDataStore(ATTR_STORE_PAGE, which, &m->data));
    WRAP_STORE(Attr_SideSettingsStore(ATTR_STORE_PAGE, which, &m->settings));
    int32_t deletion = 0, detectOnly = 0, blank = 0;
    WRAP_STORE(ReadInt(m->data, "ZMT.Blank.Page.Deletion.Enable", 0, &deletion));
    WRAP_STORE(ReadInt(m->data, "ZMT.Blank.Page.Detect.Only", 0, &detectOnly));
    WRAP_STORE(ReadInt(m->data, "CMergeFB.Processing_Done.Bool", 0, &m->done));
    WRAP_STORE(ReadInt(m->data, "ZMT.Blank.Page.Is.Blank", 0, &blank));
    Image_Clear(&m->image);
    // A blank page due for deletion keeps hasImage at 0, which makes MergeRun leave both sides as
    // they are; with detect-only set the page still counts.
    if (blank == 1 && deletion == 1 && detectOnly != 1) return ENGINE_OK;
    WRAP_STORE(GetView(m->data, GXN_IMAGE_KEY, &m->image, &m->hasImage));
    return ENGINE_OK;
}

bool Fits(const EngineImage& im, double p, double q) {
    // Paper limits become whole pixels, cut downward, at the image's own resolution. With limits
    // of 8.5 and 11 at 300 dpi they are 2550 and 3300, so a 3300 by 2550 image fails the first
    // test but passes the turned one.
    auto w = [&](double inches, int32_t dpi) { return static_cast<int64_t>(dpi * inches); };
    return (im.width <= w(p, im.xDpi) && im.height <= w(q, im.yDpi)) ||
           (im.width <= w(q, im.xDpi) && im.height <= w(p, im.yDpi));
}

EngineStatus MergeRun(void*, GxnSide*) {
    ResultsBlock blocks[2];
    if (!blocks[0].Allocate() || !blocks[1].Allocate()) return ENGINE_NO_MEMORY;
    MergeSide self, other;
    WRAP_ENTRY(LoadMergeSide(ATTR_SIDE_CURRENT, &self));
    WRAP_ENTRY(LoadMergeSide(ATTR_SIDE_OTHER, &other));
    if (!self.hasImage || !other.hasImage || (self.done && other.done)) return ENGINE_OK;
    // The front is told by its store, not by whose step is running, so the order of the images and
    // the settings used are the same from either side.
    MergeSide* front = self.data == ATTR_STORE_FRONT_DATA ? &self : &other;
    MergeSide* back = front == &self ? &other : &self;
    MergeFBSettings s{};
    WRAP_STORE(CMergeFB_LoadSettings(front->data, &s));
    if (!Fits(front->image, s.maxPaperWidth, s.maxPaperHeight) ||
        !Fits(back->image, s.maxPaperWidth, s.maxPaperHeight)) {
        WRAP_STORE(SetInt(front->data, "CMergeFB.Processing_Done.Bool", 1));
        WRAP_STORE(SetInt(back->data, "CMergeFB.Processing_Done.Bool", 1));
        return ENGINE_OK;
    }
    SideResults rf, rb;
    WRAP_STORE(Results_LoadAll(front->settings, front->data, front->image, &rf.page, blocks[0].block,
                               &rf.objects, &rf.holes, &rf.lines));
    WRAP_STORE(Results_LoadAll(back->settings, back->data, back->image, &rb.page, blocks[1].block,
                               &rb.objects, &rb.holes, &rb.lines));
    ImageOwner merged;
    int32_t fx = 0, fy = 0, bx = 0, by = 0;
    WRAP_ENTRY(CMergeFB_MergeSides(&s, front->image, back->image, merged.get(), &fx, &fy, &bx, &by));
    Results_ShiftAll(fx, fy, &rf.page, blocks[0].block, &rf.objects, &rf.holes, &rf.lines);
    Results_ShiftAll(bx, by, &rb.page, blocks[1].block, &rb.objects, &rb.holes, &rb.lines);
    WRAP_STORE(Results_SaveAll(front->settings, front->data, *merged, &rf.page, blocks[0].block,
                               &rf.objects, &rf.holes, &rf.lines));
    WRAP_STORE(Results_SaveAll(back->settings, back->data, *merged, &rb.page, blocks[1].block,
                               &rb.objects, &rb.holes, &rb.lines));
    WRAP_STORE(GXN_PutOutputImage(front->data, GXN_IMAGE_KEY, merged.get()));
    // The store holds the pixels now, so the owner must let go of them or it would free them at
    // the end of the scope.
    merged->rows = nullptr;
    // The merged image went into the front's store alone; the back only gets this mark.
    WRAP_STORE(SetInt(back->data, "Sides.Merged", 1));
    WRAP_STORE(SetInt(front->data, "CMergeFB.Processing_Done.Bool", 1));
    WRAP_STORE(SetInt(back->data, "CMergeFB.Processing_Done.Bool", 1));
    return ENGINE_OK;
}

}  // namespace

EngineStatus CMergeFB_ProcessProc(int32_t store) {
    static const GxnOneSideModule m = {"CMergeFB.gxn", GXN_PlainEnable<CMergeFB_Enable>, MergeRun};
    return GXN_RunOneSide(store, m, nullptr);
}
