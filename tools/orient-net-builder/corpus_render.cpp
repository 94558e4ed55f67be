// corpus_render.cpp: generated text, page rendering and candidate glyphs of
// the orientation net builder.
//
// Text is made of words drawn from each script's letters, common letters
// more often (bags of letters below; a letter repeated is drawn more often),
// so every page shows the shapes of the script in about the proportions of
// running text. Korean syllables are composed from their jamo, Chinese and
// Japanese lines mix common Han characters with kana. Pages are rendered by
// ImageMagick's Pango coder (which shapes Arabic), one call per page, and
// read back as PBM.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/core/toolkit/Bits.h"
#include "engine/core/toolkit/Components.h"
#include "engine/core/base/EngineImage.h"
#include "engine/core/toolkit/Rotate90.h"
#include "engine/recognition/orient/OrientGlyphs.h"
#include "tools/orient-net-builder/builder.h"

// Makes training samples from a script number and a seeded generator, in three steps: text lines,
// a 1-bit page, and the features of its character candidates. Corpus_Lines joins random words,
// Render_Page has a child process draw them and reads the bitmap back, and Glyphs_FromPage cuts
// that page in four orientations. The generator belongs to the caller and its draws alone settle
// the text, so adding, dropping or reordering a draw changes all text after it. Render_Page uses
// one fixed file name in its scratch folder, so calls running at the same time need separate
// folders.
extern char** environ;

namespace {

// ---- letters ------------------------------------------------------------------

const char* const kLatinLower =
    "eeeeeeeeeeeeettttttttttaaaaaaaaaoooooooooiiiiiiiinnnnnnnnsssssssshhhhhhhrrrrrrrdddddlllllccccuuuu"
    "mmmwwwffffggyyyppbbvvkjxqzéèàüöäñçßøåúíóâêô";
// The alphabet once, then the more frequent capitals a second time, which doubles their chance in
// Pick.
const char* const kLatinUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZAEIOSTNRMCDP";
const char* const kCyrillicLower =
    "оооооооооеееееееаааааааииииииннннннтттттсссссрррррвввввллллккккммммддддпппуууяяяыыьььгггзззбббчч"
    "йййххжжшшююццщщэфъё";
const char* const kCyrillicUpper = "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЭЮЯВПСКМНОТ";
const char* const kGreekLower =
    "ααααααααοοοοοοοοιιιιιιιεεεεεεεττττττννννννσσσσσςςςςκκκκκπππππρρρρρηηηηημμμμμλλλλυυυυδδδγγγωωωχχ"
    "θθφφββξζψάέήίόύώϊϋ";
const char* const kGreekUpper = "ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩΑΕΟΤΚΠ";
const char* const kArabicLetters =
    "ااااااااللللللللييييييممممممووووووننننننررررررببببتتتتتععععهههههددددسسسسففففققققككككحححججججةةةة"
    "ىىشششصصخخزززططثثذذضضغغظأأأإإآءؤئ";
const char* const kCommonHan =
    "的一是不了人我在有他这为之大来以个中上们到说国和地也子时道出而要于就下得可你年生自会那后能对着事其"
    "里所去行过家十用发天如然作方成者多日都三小军二无同么经法当起与好看学进种将还分此心前面又定见只主没公"
    "从知力点意全样把己动很打实现高长两本重政问机现没新物电想情被外入门民开明东业北山老水化第百书车真今"
    "理加性名部正体手间话通常气总教空文员月位并风期活代西通信思元南产间利安军向原光白相世路色保城问字";
const char* const kKana =
    "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをんがぎぐげご"
    "アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワヲンガギグゲゴ";
const char* const kPunctuation = ".,;:!?";

// The first byte of a character alone decides its length (0xD0 takes two bytes, 0xE3 three), so
// the text must be valid UTF-8. Repeated letters stay separate entries, and that is what gives
// them their weight.
std::vector<std::string> SplitUtf8(const char* text) {
    std::vector<std::string> out;
    for (const char* p = text; *p;) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        out.emplace_back(p, static_cast<size_t>(n));
        p += n;
    }
    return out;
}

// Covers code points up to 0xFFFF, enough for the Hangul syllables. 0xAC00 becomes EA B0 80.
std::string Utf8(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// Each entry is equally likely, so a letter listed eight times comes up eight times as often as
// one listed once. The bag must not be empty, because Below takes a remainder by its size.
const std::string& Pick(const std::vector<std::string>& bag, Rng* rng) { return bag[rng->Below(static_cast<uint32_t>(bag.size()))]; }

// A Hangul syllable: initial, vowel and (often) a final consonant.
std::string HangulSyllable(Rng* rng) {
    // Vowel indices 0 to 20; the repeated ones are drawn more often.
    static const int kVowels[] = {0, 0, 1, 4, 4, 8, 8, 13, 13, 18, 20, 20, 2, 6, 11, 17, 19};
    // Final consonant indices below 28, where 0 means none. Four of the 14 entries are 0, so 10 of
    // 14 syllables end in a consonant.
    static const int kFinals[] = {0, 0, 0, 0, 4, 4, 8, 16, 17, 21, 1, 19, 7, 27};
    // One draw per statement fixes the order in which the numbers are taken; inside a single
    // expression the compiler could choose it, and a seed would no longer give the same text
    // everywhere.
    const uint32_t l = rng->Below(19);
    const uint32_t v = static_cast<uint32_t>(kVowels[rng->Below(sizeof kVowels / sizeof kVowels[0])]);
    const uint32_t t = static_cast<uint32_t>(kFinals[rng->Below(sizeof kFinals / sizeof kFinals[0])]);
    // Unicode lists the syllables by initial, then vowel (21), then final (28). Indices 0, 0, 4
    // give 0xAC04, and the largest, 18, 20, 27, give 0xAC00 + 11171 = 0xD7A3, the last syllable.
    return Utf8(0xAC00 + (l * 21 + v) * 28 + t);
}

std::string Word(int32_t script, Rng* rng) {
    // Built on the first call and only read afterwards. The language guards the initialisation of
    // local statics, so several workers may make that first call together.
    static const std::vector<std::string> latin = SplitUtf8(kLatinLower), latinUp = SplitUtf8(kLatinUpper),
                                          cyr = SplitUtf8(kCyrillicLower), cyrUp = SplitUtf8(kCyrillicUpper),
                                          greek = SplitUtf8(kGreekLower), greekUp = SplitUtf8(kGreekUpper),
                                          arabic = SplitUtf8(kArabicLetters), han = SplitUtf8(kCommonHan),
                                          kana = SplitUtf8(kKana), punct = SplitUtf8(kPunctuation);
    std::string w;
    // Drawn for every script, though only the alphabetic ones use it. Moving it into their branch
    // would change the Arabic, Korean and Chinese or Japanese text of a given seed.
    const uint32_t length = 1 + rng->Below(9);
    switch (script) {
        case kLatin:
        case kCyrillic:
        case kGreek: {
            const auto& lower = script == kLatin ? latin : script == kCyrillic ? cyr : greek;
            const auto& upper = script == kLatin ? latinUp : script == kCyrillic ? cyrUp : greekUp;
            if (rng->Below(100) < 4) {
                // The bound is drawn again at each test, so short numbers are favoured: one digit
                // is certain, a second follows in three of four cases, a third in half of those,
                // and four is the limit.
                for (uint32_t i = 0; i < 1 + rng->Below(4); ++i) w += static_cast<char>('0' + rng->Below(10));
                return w;
            }
            // A capital affects the first letter only, a shouted word all of them; where both come
            // up, the whole word is in capitals.
            const bool capital = rng->Below(100) < 15, shout = rng->Below(100) < 3;
            for (uint32_t i = 0; i < length; ++i) w += (shout || (capital && i == 0)) ? Pick(upper, rng) : Pick(lower, rng);
            if (rng->Below(100) < 10) w += Pick(punct, rng);
            return w;
        }
        case kArabic: {
            // A quarter of the words start with the Arabic article; at least one more letter
            // follows it.
            if (rng->Below(100) < 25) w = "ال";
            for (uint32_t i = 0; i < 1 + rng->Below(6); ++i) w += Pick(arabic, rng);
            return w;
        }
        case kKorean: {
            for (uint32_t i = 0; i < 1 + rng->Below(4); ++i) w += HangulSyllable(rng);
            if (rng->Below(100) < 8) w += Pick(punct, rng);
            return w;
        }
        default: {  // Chinese and Japanese: runs of characters, no spaces
            // Decided once per run, so a Chinese run has no kana at all, while a Japanese one has
            // kana for about 55 of 100 characters.
            const bool japanese = rng->Below(2) == 0;
            for (uint32_t i = 0; i < 4 + rng->Below(8); ++i)
                w += (japanese && rng->Below(100) < 55) ? Pick(kana, rng) : Pick(han, rng);
            if (rng->Below(100) < 30) w += japanese ? "、" : "，";
            if (rng->Below(100) < 15) w += "。";
            return w;
        }
    }
}

// The text goes into Pango markup, where these three characters would start a tag or an entity.
// Going byte by byte is enough, as no byte of a multi-byte UTF-8 character equals an ASCII one.
std::string EscapeMarkup(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// Reads the binary PBM form only; a header with a comment between its fields is refused because
// the numbers do not parse. After a failure the bits may already have been replaced, so the page
// is usable only when this returns true.
bool ReadPbm(const std::string& path, int32_t dpi, Page* page) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int32_t w = 0, h = 0;
    if (!(in >> magic >> w >> h) || magic != "P4" || w < 1 || h < 1) return false;
    in.get();  // the one white-space byte before the bits
    // PBM pads each row to whole bytes, the layout Page has too: a width of 2481 takes 311 bytes.
    const size_t rowBytes = static_cast<size_t>(w + 7) / 8;
    page->bits.assign(rowBytes * static_cast<size_t>(h), 0);
    if (!in.read(reinterpret_cast<char*>(page->bits.data()), static_cast<std::streamsize>(page->bits.size())))
        return false;
    // The padding bits at the row ends are flipped along with the pixels, so zero padding becomes
    // white.
    for (uint8_t& b : page->bits) b = static_cast<uint8_t>(~b);  // PBM: set = black
    page->width = w;
    page->height = h;
    page->dpi = dpi;
    return true;
}

// The engine's filter limits at their defaults.
OrientFilterLimits DefaultLimits() {
    // The values are positional and must stay in the field order of OrientFilterLimits.
    return OrientFilterLimits{20, 10, 3.0, 4, 4, 75, 0.05, 0.2, 25, 6, 3};
}

}  // namespace

// The names stand in the order of the Script enum and also become the net file names. The index is
// not checked, so it must lie in 0 to kScriptCount - 1.
const char* Script_Name(int32_t script) {
    static const char* const kNames[kScriptCount] = {"latin", "chinese_japanese", "korean",
                                                     "cyrillic", "greek", "arabic"};
    return kNames[script];
}

bool Script_Complex(int32_t script) { return script == kChineseJapanese || script == kKorean; }

// kLatin stands for the whole family: Latin, Cyrillic and Greek answer the same value and compare
// equal, while each other script answers its own.
int32_t Script_Family(int32_t script) {
    return script == kCyrillic || script == kGreek ? kLatin : script;
}

std::vector<std::string> Corpus_Lines(int32_t script, Rng* rng, int32_t lines) {
    std::vector<std::string> out;
    // The target counts bytes, not characters: a Han or kana character takes three, so 90 bytes
    // are about 30 characters, while 190 bytes of Cyrillic are only about 100.
    const size_t target = script == kChineseJapanese ? 90 : script == kKorean ? 110 : 190;  // bytes
    for (int32_t i = 0; i < lines; ++i) {
        std::string line;
        // Whole words are added until the target is reached, so a line may run past it. The loop
        // ends because Word gives at least one character.
        while (line.size() < target) {
            if (!line.empty() && script != kChineseJapanese) line += ' ';
            line += Word(script, rng);
        }
        out.push_back(line);
    }
    return out;
}

// Gives each font in five sizes, 40 styles for the Latin family's scripts. The position in the
// list matters: it selects bold, italic and stroke here, and the page's seed and the kept-apart
// pages in main, so inserting a font shifts all of these for the styles after it.
std::vector<RenderStyle> Render_Styles(int32_t script) {
    std::vector<std::string> fonts;
    bool italics = false;
    switch (script) {
        case kLatin:
        case kCyrillic:
        case kGreek:
            fonts = {"DejaVu Sans", "DejaVu Serif", "Noto Sans", "Noto Serif", "DejaVu Sans Mono",
                     "Liberation Serif", "C059", "P052"};
            italics = true;
            break;
        case kChineseJapanese:
            fonts = {"Noto Sans CJK SC", "Noto Serif CJK SC", "Noto Sans CJK JP", "Noto Serif CJK JP",
                     "Noto Sans CJK TC"};
            break;
        case kKorean:
            fonts = {"NanumGothic", "NanumMyeongjo", "NanumBarunGothic", "Noto Sans CJK KR",
                     "Noto Serif CJK KR"};
            break;
        default:
            fonts = {"Noto Naskh Arabic", "Noto Sans Arabic", "Noto Kufi Arabic", "DejaVu Sans"};
            break;
    }
    std::vector<RenderStyle> styles;
    // Pairs of resolution and point size, the reverse of the field order in RenderStyle, hence
    // s[1] before s[0] below.
    const int32_t sizes[][2] = {{300, 8}, {300, 9}, {300, 11}, {300, 14}, {200, 12}};
    int32_t n = 0;
    for (const std::string& f : fonts)
        for (const auto& s : sizes) {
            // Counts on across the fonts. As five sizes share no factor with 3, 4 or 7, the
            // variants move to other sizes from font to font. Style 10 (second font, 12 points)
            // meets both stroke tests, and thinning wins.
            ++n;
            // Every fourth page from 11 points up with thinned strokes, every
            // seventh with thickened ones: scans of light and heavy print.
            const int32_t stroke = n % 4 == 2 && s[1] >= 11 ? -1 : n % 7 == 3 ? 1 : 0;
            styles.push_back({f, s[1], s[0], n % 3 == 0, italics && n % 4 == 1, stroke});
        }
    return styles;
}

// convert must be a path, because posix_spawn does not search PATH. The page is filled in only
// when the result is true.
bool Render_Page(const std::string& convert, const std::vector<std::string>& lines,
                 const RenderStyle& style, const std::string& scratch, Page* page) {
    std::string markup;
    if (style.bold) markup += "<b>";
    if (style.italic) markup += "<i>";
    for (size_t i = 0; i < lines.size(); ++i) markup += (i ? "\n" : "") + EscapeMarkup(lines[i]);
    // Closed in the reverse order of opening, as markup has to nest.
    if (style.italic) markup += "</i>";
    if (style.bold) markup += "</b>";
    const std::string out = scratch + "/page.pbm";
    const std::string density = std::to_string(style.dpi), points = std::to_string(style.pointSize);
    // ImageMagick works through its arguments in order: the settings for density, colours and font
    // must come before the pango: input they apply to, and the border after it. Each argument
    // reaches the program directly, without a shell, so the markup needs no quoting.
    std::vector<std::string> args = {convert, "-density", density, "-fill", "black", "-background", "white",
                                     "-font", style.font, "-pointsize", points, "pango:" + markup,
                                     "-bordercolor", "white", "-border", "40"};
    // On black ink, dilation grows the white paper (thinner strokes), erosion the ink.
    if (style.stroke != 0) {
        args.push_back("-morphology");
        args.push_back(style.stroke < 0 ? "Dilate" : "Erode");
        args.push_back("Disk:1");
    }
    // The stroke change works on the grey edges of the letters; the threshold after it settles
    // each pixel as black or white for the 1-bit file.
    for (const char* a : {"-threshold", "50%"}) args.push_back(a);
    args.push_back("pbm:" + out);
    // The pointers lead into the strings of args, so args must not grow or change from here until
    // the child has started. The list ends with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, convert.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // Waits for this child by its number, so that workers rendering in parallel do not collect
    // each other's. A child ended by a signal counts as a failure, like a nonzero exit code.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    const bool ok = ReadPbm(out, style.dpi, page);
    std::remove(out.c_str());
    return ok;
}

// Appends to samples, so after a failure the vector may hold part of the page. The slots are only
// read and the work memory belongs to the call, which lets several threads share one set of slots.
bool Glyphs_FromPage(const Page& page, const OrientationSlot* slots, std::vector<Sample>* samples) {
    EngineImage image, turned;
    Image_Clear(&image);
    Image_Clear(&turned);
    if (Image_Alloc(&image, 1, 1, -1, page.width, page.height, page.dpi, page.dpi, 0) != ENGINE_OK) return false;
    const size_t rowBytes = static_cast<size_t>(page.width + 7) / 8;
    // Copied row by row, because the image is reached through row pointers and its rows may be
    // spaced differently from the page's.
    for (int32_t y = 0; y < page.height; ++y)
        std::memcpy(image.rows[y], &page.bits[rowBytes * static_cast<size_t>(y)], rowBytes);
    OrientNetWork work{};
    if (OrientNet_AllocWork(slots, &work) != ENGINE_OK) return false;
    const OrientFilterLimits limits = DefaultLimits();
    bool ok = true;
    // k counter-clockwise quarter turns show the page turned (4 - k) mod 4 clockwise.
    for (int32_t k = 0; k < 4 && ok; ++k) {
        // Each pass turns the result of the pass before, so pass k has k turns. The old pixels are
        // freed whether or not the turn worked, and the struct copy hands the new ones to image,
        // which leaves a single owner for the final free.
        if (k > 0) {
            Image_Clear(&turned);
            ok = Rotate_90Bitonal(image, &turned) == ENGINE_OK;
            Image_Free(&image);
            image = turned;
            if (!ok) break;
        }
        // All three holders are initialised before the first step that can fail, so the frees at
        // the end of the pass hold for any of them left unfilled.
        RunList runs;
        RunList_Init(&runs);
        ComponentList list;
        ComponentList_Init(&list);
        EngineImage white;
        Image_Clear(&white);
        // Sized anew in each pass, since a quarter turn swaps width and height.
        std::vector<uint16_t> rowProfile(static_cast<size_t>(image.height)), columnProfile(static_cast<size_t>(image.width));
        // The steps run in order and stop at the first failure: labelling needs the runs just
        // built. Zero runs are the ink, as a set bit is white.
        ok = RunList_Build(image, &runs) == ENGINE_OK &&
             Stats_LabelComponents(image, INT32_MAX, 0, runs.zeroCount, runs.zeroRuns, runs.zeroRowStart, 1, &list) ==
                 ENGINE_OK &&
             Image_AllocFilled(image, &white, 1, 0xFF) == ENGINE_OK;
        for (int32_t i = 0; ok && i < list.count; ++i) {
            int32_t passes = 0, complex = 0;
            ok = CAOrient_FilterComponent(list.items[i], image, limits, rowProfile.data(), columnProfile.data(),
                                          &passes, &complex) == ENGINE_OK;
            // A component the filter rejects is no error and is merely skipped; only a failing
            // call ends the page.
            if (!ok || !passes) continue;
            uint8_t grid[ORIENT_GRID_BYTES];
            ok = CAOrient_DrawGlyph(list.items[i], &white, grid) == ENGINE_OK;
            Sample s{};
            // The features are stored rather than the pixels: the feature net is fixed, so
            // training can start from its output.
            OrientNet_Features(grid, slots, &work, s.features);
            // Passes 0, 1, 2, 3 give turns 0, 3, 2, 1; the remainder brings the 4 of pass 0 back
            // to 0.
            s.turn = static_cast<uint8_t>((4 - k) % 4);
            s.complex = static_cast<uint8_t>(complex);
            samples->push_back(s);
        }
        Image_Free(&white);
        ComponentList_Free(&list);
        RunList_Free(&runs);
    }
    Image_Free(&image);
    OrientNet_FreeWork(&work);
    return ok;
}
