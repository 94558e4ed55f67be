// CDumpImg.cpp: the debug image dump: the input images of a page written as
// numbered BMP files named after the scanner, the image type, the resolution
// and a free sequence number.
//
//   CDumpImg_Configure, CDumpImg_DumpFolder           the trusted switch and folder
//   CDumpImg_Enable, CDumpImg_LoadSettings, CDumpImg_SaveResults   store side
//   CDumpImg_DumpImage, CDumpImg_TrimBottom, CDumpImg_NamePrefix,
//   CDumpImg_NextSequence                             writing
//
// A dump is a whole page in the clear, so page input decides neither whether
// nor where: dumps are off until a trusted caller allows them, go only to the
// private folder configured here, and each file is created exclusively (no
// link followed, mode 0600); a name already taken moves to the next number.
#include "engine/cleanup/CDumpImg.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/core/base/AttributeStore.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/base/ModuleStore.h"
#include "engine/core/toolkit/Region.h"
#include "engine/geometry/pagedetect/CSkwDet.h"

namespace {

using module_store::ReadInt;

constexpr int32_t kDefaultVariability = 3;  // gray levels
constexpr int32_t kNameRoom = 256;          // characters of a make or model read
constexpr int32_t kMaxAttempts = 1000;      // taken names skipped before giving up
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// The lock guards both fields, since Configure may change them while another thread reads them. It
// is not recursive, so CDumpImg_DumpFolder, which takes it, must not be called by code already
// holding it.
struct DumpConfig {
    std::mutex lock;
    bool allowed = false;
    std::string folder;  // empty: the per-user default
};

// The static is built on the first call, so no start-up order between source files matters, and
// the language makes that first construction thread-safe.
DumpConfig& Config() {
    static DumpConfig config;
    return config;
}

// A variable that is unset or holds a relative path is passed over. With neither usable the result
// is empty, which EnsurePrivate later refuses, so no dump lands in the working directory.
std::string DefaultFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/tessivane/dumps/";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/tessivane/dumps/";
    return std::string();
}

// Creates the folder and its missing parents (new ones 0700); true when the
// final folder is a real folder of this user that others cannot enter.
bool EnsurePrivate(const std::string& folder) {
    if (folder.empty() || folder[0] != '/') return false;
    // The search starts at 1 to skip the root slash. For "/a/b/" the loop makes "/a" and then
    // "/a/b". EEXIST counts as success here even for a plain file; the lstat check below rejects
    // that for the last part.
    for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1)) {
        const std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
    }
    // Without its trailing '/' so that a link in place of the folder is seen as one.
    std::string last = folder;
    while (last.size() > 1 && last.back() == '/') last.pop_back();
    if (mkdir(last.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat reports a link itself rather than its target, so a link in place of the folder fails
    // S_ISDIR.
    if (lstat(last.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // An older folder keeps the mode it had, since mkdir leaves it alone, so group and other bits
    // are tested here. A folder with mode 0750 is refused, one with 0700 passes.
    return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// Any status but ENGINE_OK yields the fallback, yet only a negative one is an error. *rc keeps the
// first error, so several reads can be chained and checked once at the end.
std::string ReadString(int32_t store, const char* key, const char* fallback, EngineStatus* rc) {
    char text[kNameRoom] = {};
    const EngineStatus got = Attr_GetString(store, key, ATTR_PROPERTY, text, kNameRoom);
    if (got < 0 && *rc >= 0) *rc = got;
    return got == ENGINE_OK ? std::string(text) : std::string(fallback);
}

// Characters a file name cannot hold become '-', blanks '_'.
std::string SafeName(std::string name) {
    for (char& c : name) {
        if (std::strchr("\\/:*?\"<>|", c) != nullptr)
            c = '-';
        else if (c == ' ')
            c = '_';
        else if (static_cast<unsigned char>(c) < 0x20)
            c = '-';
    }
    return name;
}

// Reads digits at s into *value; answers the end, or null without digits or on overflow.
const char* Number(const char* s, long* value) {
    // strtol alone would accept leading blanks and a sign, which FileName never writes in front of
    // these numbers.
    if (*s < '0' || *s > '9') return nullptr;
    char* end = nullptr;
    errno = 0;
    *value = std::strtol(s, &end, 10);
    // errno catches overflow of long. The second test is needed where long is 64 bits wide,
    // because the sequence is later held in an int32_t.
    if (errno != 0 || *value > INT32_MAX) return nullptr;
    return end;
}

// The sequence number of a dump's file name after the prefix, or -1.
long SequenceOf(const char* rest, int32_t multi) {
    // This must mirror the tails FileName writes. With multi, "4321.007.00002a.bmp" gives 7, the
    // middle number; without it, ".00012b.bmp" gives 12.
    long pid = 0, seq = 0, value = 0;
    const char* p = rest;
    if (multi) {
        if ((p = Number(p, &pid)) == nullptr || *p++ != '.') return -1;
        if ((p = Number(p, &seq)) == nullptr || *p++ != '.') return -1;
        if ((p = Number(p, &value)) == nullptr) return -1;
    } else {
        if (*p++ != '.' || (p = Number(p, &seq)) == nullptr) return -1;
    }
    // Without this test, a name that ends after its digits would let ++p step past the terminator.
    if (*p == '\0') return -1;
    ++p;  // side letter
    return std::strcmp(p, ".bmp") == 0 ? seq : -1;
}

// With the sequence key the tail holds process id, sheet number and the stored sequence value;
// without it, just the sheet number. Any change to the layout has to be made in SequenceOf too, or
// existing dumps stop counting towards the next number.
std::string FileName(const DumpImgSettings& s, const std::string& prefix, int32_t seq, char letter) {
    char tail[96];
    if (s.sequencePresent)
        std::snprintf(tail, sizeof tail, "%04d.%03d.%05d%c.bmp", int(getpid()), int(seq), int(s.sequenceValue),
                      letter);
    else
        std::snprintf(tail, sizeof tail, ".%05d%c.bmp", int(seq), letter);
    return s.folder + prefix + tail;
}

// Creates path exclusively; 0, 1 when the name is taken, -2 otherwise.
int Reserve(const std::string& path) {
    // O_EXCL joins the test for the name and its creation in one step, so two processes that
    // computed the same number cannot both get it.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0) return errno == EEXIST ? 1 : ENGINE_CANNOT_CREATE;
    // The empty file left behind holds the name until the image is written to the same path.
    close(fd);
    return 0;
}

// One side of the sheet while it is being dumped. The settings pointer is borrowed from the
// caller, and path is set anew for each sequence number tried.
struct DumpSide {
    const DumpImgSettings* settings;
    EngineImage image;
    char letter;
    std::string prefix, path;
};

}  // namespace

// The folder is checked and completed before the lock is taken, so a refused call changes nothing.
// A null folder clears an earlier choice, and every allow value but 1 switches dumping off.
EngineStatus CDumpImg_Configure(int32_t allow, const char* folder) {
    std::string chosen;
    if (folder != nullptr) {
        if (folder[0] != '/') return ENGINE_BAD_ARGUMENT;
        chosen = folder;
        if (chosen.back() != '/') chosen += '/';
    }
    DumpConfig& c = Config();
    std::lock_guard<std::mutex> hold(c.lock);
    c.allowed = allow == 1;
    c.folder = chosen;
    return ENGINE_OK;
}

// Returns a copy made under the lock, so a later Configure cannot change the string in the
// caller's hands.
std::string CDumpImg_DumpFolder() {
    DumpConfig& c = Config();
    std::lock_guard<std::mutex> hold(c.lock);
    return c.folder.empty() ? DefaultFolder() : c.folder;
}

// Three conditions must hold: the process-wide switch is on, the side's data store asks for dumps,
// and its settings store is not yet marked as dumped. On a store error *enabled stays 0.
EngineStatus CDumpImg_Enable(int32_t store, int32_t* enabled) {
    if (enabled == nullptr) return ENGINE_BAD_ARGUMENT;
    *enabled = 0;
    int32_t data = 0, settings = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc >= 0) rc = Attr_SideSettingsStore(store, ATTR_SIDE_CURRENT, &settings);
    int32_t asked = 0, done = 0;
    if (rc >= 0) rc = ReadInt(data, "CDumpImg.dump_src_images", 0, &asked);
    if (rc >= 0) rc = ReadInt(settings, "CDumpImg.dumped_image", 0, &done);
    if (rc < 0) return rc;
    bool allowed = false;
    {
        DumpConfig& c = Config();
        std::lock_guard<std::mutex> hold(c.lock);
        allowed = c.allowed;
    }
    *enabled = allowed && asked != 0 && done != 1 ? 1 : 0;
    return ENGINE_OK;
}

// Fills in defaults first and then reads the stores, stopping further reads at the first error.
// The folder is captured here, so a later Configure does not affect a record already loaded.
EngineStatus CDumpImg_LoadSettings(int32_t store, int32_t bytesPerPixel, int32_t current,
                                   DumpImgSettings* s) {
    if (s == nullptr) return ENGINE_BAD_ARGUMENT;
    *s = DumpImgSettings{};
    s->dump = 1;
    s->bytesPerPixel = bytesPerPixel;
    s->current = current;
    s->folder = CDumpImg_DumpFolder();
    s->truncateBottom = 1;
    s->fillerVariability = kDefaultVariability;
    int32_t data = 0;
    EngineStatus rc = Attr_SideDataStore(store, ATTR_SIDE_CURRENT, &data);
    if (rc < 0) return rc;
    const std::string make = ReadString(data, "scan_make", "ScannerNameNum", &rc);
    const std::string model = ReadString(data, "scan_model", "", &rc);
    s->scanner = SafeName(make + "_" + model);
    if (rc >= 0) rc = ReadInt(store, "CDumpImg.truncate_bottom", 1, &s->truncateBottom);
    // The variability is used just for trimming, so it is looked up only when trimming is on.
    if (rc >= 0 && s->truncateBottom == 1) {
        const EngineStatus got = CSkwDet_GetSideSettingInt(data, current, bytesPerPixel != 0 ? 1 : 0,
                                                           "CSkewDetect.filler_variability", ATTR_PROPERTY,
                                                           &s->fillerVariability);
        if (got < 0) rc = got;
    }
    if (rc >= 0) {
        const EngineStatus got = Attr_GetInt(store, "CDumpImg.dumped_image_sequence", ATTR_PROPERTY, &s->sequenceValue);
        if (got < 0) rc = got;
        // A non-negative status other than ENGINE_OK is no failure: the record is marked as having
        // no sequence, which also selects the shorter file name.
        s->sequencePresent = got == ENGINE_OK ? 1 : 0;
        if (got >= 0) SettingKeys_HoldInt("CDumpImg.dumped_image_sequence", 0, got == ENGINE_OK, &s->sequenceValue);
        // The zero matters to CDumpImg_DumpImageNamed, which takes a nonzero value as a later
        // image of a running sequence and goes back one number.
        if (got != ENGINE_OK) s->sequenceValue = 0;
    }
    return rc < 0 ? rc : ENGINE_OK;
}

int32_t CDumpImg_TrimBottom(EngineImage image, int32_t tolerance) {
    if (!Image_IsValid(image) || image.height <= 0) return image.height;
    // The reference stays fixed for the whole scan, so a slow drift in brightness ends the
    // trimming. With reference 20 and tolerance 3, a pixel of 24 makes its row count as page.
    const uint8_t reference = image.rows[image.height - 1][0];
    // Stops at the first row from the bottom that is not uniform and keeps it. With height 100 and
    // rows 90 to 99 uniform, row 89 ends the loop and 90 is returned. Row 0 is not tested, which
    // leaves a height of 1 for a blank image.
    for (int32_t y = image.height - 1; y > 0; --y) {
        const uint8_t* row = image.rows[y];
        bool uniform = true;
        if (image.bits == 1) {
            for (int32_t i = 0; i < image.width / 8 && uniform; ++i) uniform = row[i] == reference;
        } else {
            for (int32_t x = 0; x < image.width && uniform; ++x)
                uniform = std::abs(int(row[size_t(x) * image.channels]) - int(reference)) <= tolerance;
        }
        if (!uniform) return y + 1;
    }
    return 1;
}

// For example, scanner "M_X" with an 8-bit image at 300 dpi gives "M_X_gr_300", or "M_X_gr_300_mc"
// with a sequence. The suffix keeps the two numbering series apart.
std::string CDumpImg_NamePrefix(const DumpImgSettings& s, EngineImage image) {
    const char* type = image.bits == 1 ? "_bw" : image.bits == 8 ? "_gr" : "_co";
    char res[32];
    std::snprintf(res, sizeof res, "_%03d", int(image.xDpi));
    return s.scanner + type + res + (s.sequencePresent ? "_mc" : "");
}

// The answer is just a starting point, as another process may take the number before it is used;
// Reserve settles that. A folder that cannot be opened counts as empty.
int32_t CDumpImg_NextSequence(const std::string& folder, const std::string& prefix, int32_t multi) {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return 0;
    // Starting at -1 makes the result 0 when nothing matches. Files with the prefix but another
    // tail also yield -1 from SequenceOf and change nothing.
    long highest = -1;
    while (const dirent* e = readdir(dir)) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        highest = std::max(highest, SequenceOf(e->d_name + prefix.size(), multi));
    }
    closedir(dir);
    return highest >= INT32_MAX ? INT32_MAX : int32_t(highest + 1);
}

EngineStatus CDumpImg_DumpImageNamed(int32_t mode, int32_t front, const DumpImgSettings* s1,
                                     EngineImage image1, const DumpImgSettings* s2, EngineImage image2,
                                     std::string* name1, std::string* name2) {
    if (s1 == nullptr || !Image_IsValid(image1)) return ENGINE_BAD_ARGUMENT;
    const bool both = mode == MODULE_BOTH_SIDES;
    if (both && (s2 == nullptr || !Image_IsValid(image2))) return ENGINE_BAD_ARGUMENT;
    // The front side gets 'a' and the back 'b', whichever image comes first. In single-side mode
    // the second entry may hold a null settings pointer and is not touched, because count is 1.
    DumpSide sides[2] = {{s1, image1, front ? 'a' : 'b', {}, {}}, {s2, image2, front ? 'b' : 'a', {}, {}}};
    const int count = both ? 2 : 1;
    for (int i = 0; i < count; ++i) {
        if (!EnsurePrivate(sides[i].settings->folder)) return ENGINE_CANNOT_CREATE;
        sides[i].prefix = CDumpImg_NamePrefix(*sides[i].settings, sides[i].image);
    }
    // One number for the sheet: both files are reserved under it, or both move on.
    const DumpImgSettings& a = *s1;
    // Only the first side's folder and prefix are searched. If the second side's name is already
    // taken under that number, the loop below moves both on.
    int32_t seq = CDumpImg_NextSequence(a.folder, sides[0].prefix, a.sequencePresent);
    // Later images of a sequence share the number of the latest dump. If the highest on disk is 4,
    // the search gives 5 and a nonzero sequence value brings it back to 4; the value itself tells
    // the files apart.
    if (a.sequenceValue != 0) seq = std::max(0, seq - 1);
    for (int attempt = 0;; ++attempt, ++seq) {
        if (attempt == kMaxAttempts || seq < 0) return ENGINE_CANNOT_CREATE;
        int reserved = 0, taken = 0;
        for (; reserved < count; ++reserved) {
            sides[reserved].path = FileName(*sides[reserved].settings, sides[reserved].prefix, seq, sides[reserved].letter);
            const int r = Reserve(sides[reserved].path);
            if (r < 0) {
                for (int k = 0; k < reserved; ++k) unlink(sides[k].path.c_str());
                return ENGINE_CANNOT_CREATE;
            }
            if (r == 1) {
                taken = 1;
                break;
            }
        }
        if (!taken) break;
        // Gives back what was reserved under this number. If side 'a' got 12 but side 'b' found it
        // taken, the empty 'a' file is removed and both try 13.
        for (int k = 0; k < reserved; ++k) unlink(sides[k].path.c_str());
    }
    for (int i = 0; i < count; ++i) {
        // The view is a copy, so lowering its height leaves the caller's image record as it was.
        EngineImage view = sides[i].image;
        if (sides[i].settings->truncateBottom == 1)
            view.height = CDumpImg_TrimBottom(view, sides[i].settings->fillerVariability);
        const EngineStatus rc = Image_WriteBmpFile(sides[i].path.c_str(), view);
        if (rc < 0) {
            // Removes the failed file and any reservation not yet written. A first side already
            // written in full stays.
            for (int k = i; k < count; ++k) unlink(sides[k].path.c_str());
            return rc;
        }
    }
    if (name1 != nullptr) *name1 = sides[0].path;
    if (name2 != nullptr) *name2 = both ? sides[1].path : std::string();
    return ENGINE_OK;
}

EngineStatus CDumpImg_DumpImage(int32_t mode, int32_t front, const DumpImgSettings* s1, EngineImage image1,
                                const DumpImgSettings* s2, EngineImage image2) {
    return CDumpImg_DumpImageNamed(mode, front, s1, image1, s2, image2, nullptr, nullptr);
}

// Enable reads this mark from the side's settings store, so a side is not dumped twice when that
// same store is given here.
EngineStatus CDumpImg_SaveResults(int32_t store, const DumpImgSettings*) {
    return module_store::SetInt(store, "CDumpImg.dumped_image", 1);
}
