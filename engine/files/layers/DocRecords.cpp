// DocRecords.cpp: defaults of the writers' parameter record and the layer array.
#include "engine/files/layers/DocRecords.h"

#include <cstring>

#include "engine/core/base/EngineImage.h"

// Holds the start values of the writers' parameters and of the layer entries. Parameters are
// filled first, since selecting a band copies out of the two band tables set here. Layer entries
// are handled as a range of a caller's array, where factor -1 marks one as unused; a null array is
// skipped.
void InitOutputBinarizeParams(OutputBinarizeParams* p) {
    if (!p) return;
    std::memset(p, 0, sizeof *p);
    p->binarizerLevel = 3;
    p->maxColors = 12;
    p->mergeDistance = 30000;
    p->layerQuality = 70;
    p->activeQuality = 30;
    p->activeFactor = 1;
    // The active defaults above equal band 2, so they stand for 200 to 299 dpi until a band is
    // selected.
    p->bands[0] = {70, 1};
    p->bands[1] = {50, 1};
    p->bands[2] = {30, 1};
    p->bands[3] = {50, 2};
    p->layerRate = 0.003;
    p->paperFactor = 4;
    p->inkFactor = 7;
    p->activeRate = 0.02;
    p->activeRateFactor = 1;
    p->rateBands[0] = {0.02, 1};
    p->rateBands[1] = {0.02, 1};
    p->rateBands[2] = {0.02, 1};
    p->rateBands[3] = {0.02, 2};
    p->ignorePictures = 1;
    p->maskMode = 1;
    p->jpeg2000Layers = 1;
}

int32_t OutputParams_BandFor(int32_t xDpi) {
    // Limits are tested in rising order, so zero or negative resolutions also land in band 0.
    if (xDpi < 140) return 0;
    if (xDpi < 200) return 1;
    if (xDpi < 300) return 2;
    return 3;
}

void OutputParams_SelectBand(OutputBinarizeParams* p, int32_t xDpi) {
    // With the defaults, 300 dpi gives band 3: quality 50, factor 2, rate 0.02, rate factor 2.
    int32_t b = OutputParams_BandFor(xDpi);
    p->activeQuality = p->bands[b].quality;
    p->activeFactor = p->bands[b].factor;
    p->activeRate = p->rateBands[b].rate;
    p->activeRateFactor = p->rateBands[b].factor;
}

void ColorLayer_InitLayers(ColorLayer* layers, double rate, int32_t first, int32_t count) {
    for (int32_t i = first; layers && i < first + count; ++i) {
        ColorLayer& l = layers[i];
        l.factor = -1;
        l.rate = rate;
        l.left = l.top = l.right = l.bottom = 0;
        l.dark = 0;
        Image_Clear(&l.color);
        Image_Clear(&l.mask);
        Image_Clear(&l.mask2);
        Image_Clear(&l.blockMap);
    }
}

void ColorLayer_FreeLayers(ColorLayer* layers, int32_t first, int32_t count) {
    for (int32_t i = first; layers && i < first + count; ++i) {
        Image_Free(&layers[i].color);
        Image_Free(&layers[i].mask);
        Image_Free(&layers[i].mask2);
        Image_Free(&layers[i].blockMap);
        // Rate, kind, box and dark keep their old values here.
        layers[i].factor = -1;
    }
}
