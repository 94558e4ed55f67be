// ozmt-process: runs one page through the image engine from the command line.
//
//   ozmt-process --ops TEXT|@FILE --front IN [--back IN] [--out-front OUT]
//                [--out-back OUT] [--type N] [--report FILE] [--progress]
//
// The inputs are read with OZMT_ReadImageFromFile, the page runs through
// OZMT_ProcessPage with a report buffer that grows until the report fits,
// the outputs are written with OZMT_WriteImageToFile (type from --type, else
// from the output name), and the report is printed. Exit status 0 on
// success; otherwise the status in words on standard error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/frame/Ozmt.h"

namespace {

struct Options {
    std::string ops, front, back, outFront, outBack, reportFile;
    int type = 0;
    bool progress = false;
};

const char* StatusText(int32_t code) {
    switch (code) {
        case 0: return "success";
        case -1: return "memory exhausted";
        case -2: return "no front image, or a file cannot be created";
        case -3: return "bad resolution";
        case -4: return "bad page size";
        case -6: return "bad channel count";
        case -7: return "the report text is full";
        case -8: return "a file cannot be opened or parsed";
        case -9: return "bad argument or image";
        case -10: return "a module failed";
        case -11: return "output too small or short write";
        case -12: return "file type not supported";
        case -88: return "a bad value in the operations string";
        case -101: return "memory exhausted in a module";
        case -102: return "operations string or report buffer missing";
        case -1000: return "the engine is not initialised";
        default: return "engine failure";
    }
}

int Fail(const std::string& what, int32_t code) {
    std::fprintf(stderr, "ozmt-process: %s: %s (%d)\n", what.c_str(), StatusText(code), code);
    return 1;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: ozmt-process --ops TEXT|@FILE --front IN [--back IN] [--out-front OUT]\n"
                 "                    [--out-back OUT] [--type N] [--report FILE] [--progress]\n");
    return 2;
}

bool ParseType(const char* text, int* type) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 1 || v > 8) return false;
    *type = static_cast<int>(v);
    return true;
}

// The output type from the name when --type is not given.
int TypeFromName(const std::string& name) {
    auto ends = [&](const char* ext) {
        size_t n = std::strlen(ext);
        if (name.size() < n) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != ext[i]) return false;
        return true;
    };
    if (ends(".bmp")) return 1;
    if (ends(".jpg") || ends(".jpeg")) return 2;
    if (ends(".tif") || ends(".tiff")) return 3;
    if (ends(".pnm") || ends(".pbm") || ends(".pgm") || ends(".ppm")) return 4;
    if (ends(".png")) return 5;
    if (ends(".pdf")) return 6;
    if (ends(".xps")) return 7;
    return 0;
}

void ShowProgress(int32_t percent, void*) { std::printf("progress %d%%\n", percent); }

struct Image {
    EngineImage record;
    Image() { OZMT_InitImage(&record); }
    ~Image() { OZMT_ReleaseImage(&record); }
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string typeText;
        if (a == "--ops" && value(&o.ops)) continue;
        if (a == "--front" && value(&o.front)) continue;
        if (a == "--back" && value(&o.back)) continue;
        if (a == "--out-front" && value(&o.outFront)) continue;
        if (a == "--out-back" && value(&o.outBack)) continue;
        if (a == "--report" && value(&o.reportFile)) continue;
        if (a == "--type" && value(&typeText) && ParseType(typeText.c_str(), &o.type)) continue;
        if (a == "--progress") {
            o.progress = true;
            continue;
        }
        return Usage();
    }
    if (o.front.empty()) return Usage();
    if (!o.ops.empty() && o.ops[0] == '@') {
        std::ifstream f(o.ops.substr(1), std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "ozmt-process: cannot read operations file %s\n", o.ops.c_str() + 1);
            return 1;
        }
        std::stringstream s;
        s << f.rdbuf();
        o.ops = s.str();
    }

    OzmtInitBlock block{};
    int32_t rc = OZMT_Init(block);
    if (rc != 0) return Fail("init", rc);

    Image front, back, frontOut, backOut;
    std::vector<char> frontMeta(2000, '\0'), backMeta(2000, '\0');
    int32_t pages = 0;
    front.record.channels = 3;
    rc = OZMT_ReadImageFromFile(o.front.c_str(), &front.record, frontMeta.data(),
                                static_cast<int32_t>(frontMeta.size()), 0, &pages);
    if (rc != 0) return Fail("reading " + o.front, rc);
    const bool duplex = !o.back.empty();
    if (duplex) {
        back.record.channels = 3;
        rc = OZMT_ReadImageFromFile(o.back.c_str(), &back.record, backMeta.data(),
                                    static_cast<int32_t>(backMeta.size()), 0, &pages);
        if (rc != 0) return Fail("reading " + o.back, rc);
    }

    // The report buffer grows until the fullest report fits.
    std::vector<char> report(64 * 1024);
    for (;;) {
        OZMT_ReleaseImage(&frontOut.record);
        OZMT_ReleaseImage(&backOut.record);
        OZMT_InitImage(&frontOut.record);
        OZMT_InitImage(&backOut.record);
        rc = OZMT_ProcessPage(o.ops.c_str(), report.data(), static_cast<int32_t>(report.size()),
                              &front.record, &frontOut.record, nullptr, duplex ? &back.record : nullptr,
                              duplex ? &backOut.record : nullptr, nullptr,
                              o.progress ? ShowProgress : nullptr, nullptr);
        if (rc != -7 || report.size() >= (64u << 20)) break;
        report.resize(report.size() * 4);
    }
    if (rc != 0) {
        if (report[0] != '\0') std::fputs(report.data(), stderr);
        return Fail("processing the page", rc);
    }

    auto write = [&](const std::string& path, Image& image, const std::vector<char>& meta) -> int32_t {
        int type = o.type != 0 ? o.type : TypeFromName(path);
        if (type == 0) return -12;
        return OZMT_WriteImageToFile(path.c_str(), type, 80, meta[0] != '\0' ? meta.data() : nullptr,
                                     image.record);
    };
    if (!o.outFront.empty()) {
        if (frontOut.record.rows == nullptr) return Fail("writing " + o.outFront, -2);
        if ((rc = write(o.outFront, frontOut, frontMeta)) != 0) return Fail("writing " + o.outFront, rc);
    }
    if (!o.outBack.empty()) {
        // A back merged into the front has no image of its own.
        if (backOut.record.rows == nullptr) return Fail("writing " + o.outBack, -2);
        if ((rc = write(o.outBack, backOut, backMeta)) != 0) return Fail("writing " + o.outBack, rc);
    }
    std::fputs(report.data(), stdout);
    if (report[0] != '\0' && report[std::strlen(report.data()) - 1] != '\n') std::fputc('\n', stdout);
    if (!o.reportFile.empty()) {
        FILE* f = std::fopen(o.reportFile.c_str(), "wb");
        if (f == nullptr || std::fputs(report.data(), f) < 0) {
            if (f != nullptr) std::fclose(f);
            std::fprintf(stderr, "ozmt-process: cannot write report file %s\n", o.reportFile.c_str());
            return 1;
        }
        std::fclose(f);
    }
    return 0;
}
