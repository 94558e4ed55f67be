// The engine runner end to end: a BMP page, pages without a resolution in
// inches, the load and save tags in place of the options, the causes it
// names, its help and the README's example; and the shared library's
// exported names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "support/PageRoad.h"

namespace {

const std::string kBin = std::string(TESSIVANE_BINARY_DIR) + "/bin/ozmt-process";

int Shell(const std::string& cmd) {
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string Slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(OzmtProcess, RunsAPageAndWritesTheOutputAndReport) {
    const std::string dir = ScratchDir();
    const std::string in = dir + "/tool_in.bmp", out = dir + "/tool_out.tif";
    ASSERT_EQ(Shell("/usr/bin/convert -size 340x440 xc:white -fill black -draw 'rectangle 40,40 300,90' "
                    "-density 100 -units PixelsPerInch -type truecolor BMP3:" + in),
              0);
    std::remove(out.c_str());
    ASSERT_EQ(Shell(kBin + " --ops '_DoHealthAnalysis_' --front " + in + " --out-front " + out +
                    " --report " + dir + "/tool_report.txt --progress > " + dir + "/tool_stdout.txt"),
              0);
    const std::string printed = Slurp(dir + "/tool_stdout.txt");
    EXPECT_NE(printed.find("progress 100%"), std::string::npos);
    EXPECT_NE(printed.find("\nHealth Analysis:\n     Health Target not found "), std::string::npos);
    EXPECT_EQ(Slurp(dir + "/tool_report.txt"), "\nHealth Analysis:\n     Health Target not found ");
    ASSERT_EQ(Shell("tiffinfo " + out + " > " + dir + "/tool_tiff.txt 2>&1"), 0);
    EXPECT_NE(Slurp(dir + "/tool_tiff.txt").find("Image Width: 340 Image Length: 440"), std::string::npos);
    // The output holds the page: compare with the input.
    const std::string bmp = dir + "/tool_out.bmp";
    ASSERT_EQ(Shell(kBin + " --ops '' --front " + in + " --out-front " + bmp + " > /dev/null"), 0);
    EXPECT_EQ(Shell("/usr/bin/compare -metric AE " + in + " " + bmp + " null: 2>/dev/null"), 0);
}

TEST(OzmtProcess, FailuresExitWithTheStatusInWords) {
    const std::string dir = ScratchDir();
    const std::string err = dir + "/tool_err.txt";
    EXPECT_EQ(Shell(kBin + " --ops '' --front " + dir + "/absent.bmp 2> " + err), 1);
    EXPECT_NE(Slurp(err).find("reading " + dir + "/absent.bmp: no such file"), std::string::npos);
    const std::string in = dir + "/tool_small.bmp";
    ASSERT_EQ(Shell("/usr/bin/convert -size 400x500 xc:gray -density 200 -units PixelsPerInch BMP3:" + in), 0);
    EXPECT_EQ(Shell(kBin + " --ops '_DoBarcodeDetection_17' --front " + in + " 2> " + err), 1);
    EXPECT_NE(Slurp(err).find("a bad value in the operations string (-88)"), std::string::npos);
    EXPECT_EQ(Shell(kBin + " --ops '' --front " + in + " --out-front " + dir + "/x.unknown 2> " + err), 1);
    EXPECT_NE(Slurp(err).find("the name has no output type ozmt-process knows"), std::string::npos);
    EXPECT_EQ(Shell(kBin + " --front 2> /dev/null"), 2);

    // Causes named rather than a bare status: a missing output folder (for an
    // option and for a save tag), a file of a format it does not read.
    struct Case {
        std::string args, says;
    };
    const std::string junk = dir + "/tool_junk.gif";
    ASSERT_EQ(Shell("/usr/bin/convert -size 20x20 xc:white GIF:" + junk), 0);
    const Case cases[] = {
        {"--front " + in + " --out-front " + dir + "/no/such/out.tif",
         "writing " + dir + "/no/such/out.tif: the folder " + dir + "/no/such does not exist"},
        {"--front " + in + " --ops '_SaveFrontImage_<" + dir + "/gone/out.tif>'",
         "the folder " + dir + "/gone does not exist"},
        {"--front " + in + " --report " + dir + "/gone/report.txt", "the folder " + dir + "/gone does not exist"},
        {"--front " + junk, "not a format ozmt-process reads (BMP, PNG, JPEG, TIFF, binary PNM)"},
        {"--front " + dir, "it is a folder, not a file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Shell(kBin + " " + c.args + " 2> " + err), 1) << c.args;
        EXPECT_NE(Slurp(err).find(c.says), std::string::npos) << c.args << "\n" << Slurp(err);
    }
}

// PPM, JPEG without density and TIFF with unit "none": processed at 200 dpi
// with a note on standard error, or at the resolution --dpi gives.
TEST(OzmtProcess, PagesWithoutAResolutionTake200DpiOrTheGivenOne) {
    const std::string dir = ScratchDir();
    const std::string ppm = dir + "/nodpi.ppm", jpg = dir + "/nodpi.jpg", tif = dir + "/nodpi.tif";
    ASSERT_EQ(Shell("ppmmake rgb:f0/f0/f0 420 520 > " + ppm), 0);
    ASSERT_EQ(Shell("cjpeg -quality 90 " + ppm + " > " + jpg), 0);
    ASSERT_EQ(Shell("pnmtotiff " + ppm + " > " + tif + " 2>/dev/null && tiffset -s 296 1 " + tif), 0);
    const std::string err = dir + "/nodpi_err.txt", out = dir + "/nodpi_out.tif", info = dir + "/nodpi_info.txt";
    for (const std::string& in : {ppm, jpg, tif}) {
        ASSERT_EQ(Shell(kBin + " --ops '' --front " + in + " --out-front " + out + " > /dev/null 2> " + err), 0) << in;
        EXPECT_NE(Slurp(err).find(in + " gives no resolution in inches; processing it at 200 dpi"), std::string::npos)
            << in;
        ASSERT_EQ(Shell("tiffinfo " + out + " > " + info + " 2>&1"), 0);
        EXPECT_NE(Slurp(info).find("Resolution: 200, 200 pixels/inch"), std::string::npos) << in;

        ASSERT_EQ(Shell(kBin + " --ops '' --dpi 150 --front " + in + " --out-front " + out + " > /dev/null 2> " + err), 0);
        EXPECT_EQ(Slurp(err), "") << in;
        ASSERT_EQ(Shell("tiffinfo " + out + " > " + info + " 2>&1"), 0);
        EXPECT_NE(Slurp(info).find("Resolution: 150, 150 pixels/inch"), std::string::npos) << in;
    }
    // Duplex: --dpi-back for the back, which must match the front's.
    EXPECT_EQ(Shell(kBin + " --ops '' --dpi 150 --dpi-back 150 --front " + ppm + " --back " + jpg +
                    " --out-back " + out + " > /dev/null 2> " + err),
              0);
    EXPECT_EQ(Slurp(err), "");
}

// The load and save tags work without the options (the runner hands the
// engine no record for that side); a side named both ways is refused.
TEST(OzmtProcess, LoadAndSaveTagsWorkWithoutTheOptions) {
    const std::string dir = ScratchDir();
    const std::string in = dir + "/tags_in.bmp", saved = dir + "/tags_saved.tif", err = dir + "/tags_err.txt";
    ASSERT_EQ(Shell("/usr/bin/convert -size 340x440 xc:white -fill black -draw 'rectangle 40,40 300,90' "
                    "-density 100 -units PixelsPerInch -type truecolor BMP3:" + in),
              0);
    std::remove(saved.c_str());
    ASSERT_EQ(Shell(kBin + " --front " + in + " --ops '_SaveFrontImage_<" + saved + ">' > /dev/null"), 0);
    ASSERT_EQ(Shell("tiffinfo " + saved + " > " + dir + "/tags_info.txt 2>&1"), 0);
    EXPECT_NE(Slurp(dir + "/tags_info.txt").find("Image Width: 340 Image Length: 440"), std::string::npos);
    const std::string bmp = dir + "/tags_saved.bmp";
    ASSERT_EQ(Shell(kBin + " --ops '_LoadFrontImage_<" + in + ">_SaveFrontImage_<" + bmp + ">' > /dev/null"), 0);
    EXPECT_EQ(Shell("/usr/bin/compare -metric AE " + in + " " + bmp + " null: 2>/dev/null"), 0);

    struct Case {
        std::string args, says;
    };
    const Case refused[] = {
        {"--front " + in + " --ops '_LoadFrontImage_<" + in + ">'",
         "the front page is named twice: --front and _LoadFrontImage_"},
        {"--front " + in + " --out-front " + bmp + " --ops '_SaveFrontImage_<" + bmp + ">'",
         "the front result is named twice: --out-front and _SaveFrontImage_"},
        {"--front " + in + " --back " + in + " --ops '_LoadBackImage_<" + in + ">'",
         "the back page is named twice: --back and _LoadBackImage_"},
        {"--ops '_DoCropCorrection_'", "no front page: give --front IN or _LoadFrontImage_<IN>"},
        {"--dpi 300 --ops '_LoadFrontImage_<" + in + ">'", "--dpi sets the resolution of --front"},
        {"--front " + in + " --type 3", "--type applies to --out-front and --out-back"},
        {"--front " + in + " --out-back " + bmp, "--out-back needs a back page"},
        {"--front " + in + " --dpi 0", "--dpi takes 1 to 9600"},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(Shell(kBin + " " + c.args + " 2> " + err), 2) << c.args;
        EXPECT_NE(Slurp(err).find(c.says), std::string::npos) << c.args << "\n" << Slurp(err);
    }
}

TEST(OzmtProcess, HelpListsOptionsTypesFormatsAndTags) {
    const std::string dir = ScratchDir();
    const std::string help = dir + "/help.txt";
    ASSERT_EQ(Shell(kBin + " --help > " + help), 0);
    const std::string text = Slurp(help);
    for (const char* want : {"--ops", "--front", "--back", "--out-front", "--out-back", "--type", "--dpi ",
                             "--dpi-back", "--report", "--pdfa", "--progress", "--verbose", "1 BMP  2 JPEG  3 TIFF  4 PNM  5 PNG  6 PDF  7 XPS",
                             "8 colour-layered PDF", "BMP (1, 4 and 8-bit palettes", "PNG,", "_LoadFrontImage_<file>",
                             "_DoNoPageDetection_", "6 Code 39", "16 POSTNET", "a search of its own",
                             "_SaveFrontImage_<file>", "_DoCropCorrection_", "_LoadSetting_"})
        EXPECT_NE(text.find(want), std::string::npos) << want;
}

// The README's example command, as written, on a page the setup renders
// (examples/render-pages.sh at 300 dpi into the virtual scanner's folder).
TEST(OzmtProcess, TheReadmeExampleRunsAsWritten) {
    const std::string dir = ScratchDir() + "/readme";
    ASSERT_EQ(Shell("rm -rf " + dir + " && mkdir -p " + dir + "/xdg/tessivane " + dir + "/build"), 0);
    ASSERT_EQ(Shell("ln -s " + std::string(TESSIVANE_BINARY_DIR) + "/bin " + dir + "/build/bin"), 0);
    ASSERT_EQ(Shell(std::string(TESSIVANE_SOURCE_DIR) + "/examples/render-pages.sh " + dir +
                    "/xdg/tessivane/virtual-scanner 300 > /dev/null"),
              0);
    std::ifstream readme(std::string(TESSIVANE_SOURCE_DIR) + "/README.md");
    std::string line, command;
    while (std::getline(readme, line))
        if (line.rfind("    build/bin/ozmt-process --ops \"_DoHealthAnalysis_\"", 0) == 0) command = line.substr(4);
    ASSERT_FALSE(command.empty()) << "no example command in the README";
    const int rc = Shell("cd " + dir + " && XDG_DATA_HOME=" + dir + "/xdg bash -c '" + command + "' > stdout.txt");
    EXPECT_EQ(rc, 0) << command;
    EXPECT_NE(Slurp(dir + "/stdout.txt").find("progress 100%"), std::string::npos);
    EXPECT_NE(Slurp(dir + "/report.txt").find("Health Analysis:"), std::string::npos);
    EXPECT_EQ(Shell("tiffinfo " + dir + "/out.tif > /dev/null 2>&1"), 0);
    Shell("rm -rf " + dir);
}

// The page files other programs write, as ImageMagick writes them: every
// BMP kind (palettes of 1, 4 and 8 bits, run-length too, 16, 24 and 32 bits,
// core, info, V4 and V5 headers, alpha), PNG and binary PNM, each read by --front
// and written out as PPM: the pixels match ImageMagick's own reading (laid
// on white where the file is transparent) within one level of rounding.
TEST(OzmtProcess, ReadsTheBmpAndPngKindsOtherProgramsWrite) {
    const std::string dir = ScratchDir() + "/kinds";
    ASSERT_EQ(Shell("rm -rf " + dir + " && mkdir -p " + dir), 0);
    const std::string src = dir + "/src.png", clear = dir + "/clear.png";
    ASSERT_EQ(Shell("/usr/bin/convert -seed 5 -size 300x200 plasma:fractal -density 150 -units PixelsPerInch " + src), 0);
    ASSERT_EQ(Shell("/usr/bin/convert " + src + " -alpha set -channel A -fx 'i/w' +channel " + clear), 0);
    struct Kind {
        const char* from;   // src or clear
        const char* how;    // ImageMagick's options and format
        const char* name;
    };
    const Kind kinds[] = {
        {"src", "-type truecolor BMP3:", "info24.bmp"},
        {"src", "-type truecolor BMP:", "v5-24.bmp"},
        {"src", "-define bmp:format=bmp4 -type truecolor BMP:", "v4-24.bmp"},
        {"clear", "BMP:", "v5-32-alpha.bmp"},
        {"src", "-type palette BMP3:", "palette8-rle.bmp"},
        {"src", "-type palette -compress none BMP3:", "palette8.bmp"},
        {"src", "-type palette BMP:", "palette8-v5.bmp"},
        {"src", "-colors 16 -type palette -compress none BMP3:", "palette4.bmp"},
        {"src", "-colors 16 -type palette -compress RLE BMP3:", "palette4-rle.bmp"},
        {"src", "-monochrome BMP3:", "bilevel.bmp"},
        {"src", "-colorspace gray -type grayscale BMP3:", "gray8.bmp"},
        {"src", "-define bmp:subtype=RGB565 BMP:", "rgb565.bmp"},
        {"src", "-define bmp:subtype=RGB555 BMP:", "rgb555.bmp"},
        {"src", "BMP2:", "core24.bmp"},
        {"src", "PNG24:", "rgb.png"},
        {"clear", "PNG32:", "rgba.png"},
        {"src", "PNG8:", "palette.png"},
        {"src", "PNG48:", "rgb16.png"},
        {"src", "-colorspace gray -depth 16 PNG:", "gray16.png"},
        {"src", "-monochrome PNG:", "bilevel.png"},
        {"src", "-depth 8 PPM:", "rgb.ppm"},
        {"src", "-depth 16 PPM:", "rgb16.ppm"},
        {"src", "-colorspace gray -depth 8 PGM:", "gray.pgm"},
        {"src", "-monochrome PBM:", "bilevel.pbm"},
    };
    for (const Kind& k : kinds) {
        const std::string file = dir + "/" + k.name, out = file + ".ppm", ref = file + ".ref.ppm";
        const std::string from = std::string(k.from) == "src" ? src : clear;
        ASSERT_EQ(Shell("/usr/bin/convert " + from + " " + k.how + file), 0) << k.name;
        ASSERT_EQ(Shell(kBin + " --ops '' --front " + file + " --out-front " + out + " > /dev/null 2> " + dir + "/err"),
                  0)
            << k.name << ": " << Slurp(dir + "/err");
        ASSERT_EQ(Shell("/usr/bin/convert " + file + " -background white -flatten -type truecolor -depth 8 " + ref), 0);
        // The largest difference of a channel, in ImageMagick's 16-bit levels.
        const std::string pae = dir + "/pae";
        Shell("/usr/bin/compare -metric PAE " + ref + " " + out + " null: 2> " + pae);
        EXPECT_LE(std::atof(Slurp(pae).c_str()), 257.0) << k.name << ": " << Slurp(pae);
    }
    // Top-down rows (a negative height), made from the info-header file by
    // turning its rows over; the resolution of BMP and PNG files is kept.
    const std::string up = dir + "/info24.bmp", down = dir + "/topdown.bmp";
    {
        std::string bytes = Slurp(up);
        ASSERT_GT(bytes.size(), 54u);
        const size_t row = 300 * 3, start = 54;
        std::string flipped = bytes.substr(0, start);
        for (int y = 199; y >= 0; --y) flipped += bytes.substr(start + size_t(y) * row, row);
        const int32_t h = -200;
        std::memcpy(&flipped[22], &h, 4);
        std::ofstream(down, std::ios::binary) << flipped;
    }
    ASSERT_EQ(Shell(kBin + " --ops '' --front " + down + " --out-front " + dir + "/topdown.ppm > /dev/null"), 0);
    EXPECT_EQ(Shell("/usr/bin/compare -metric AE " + up + " " + dir + "/topdown.ppm null: 2>/dev/null"), 0);
    for (const char* name : {"/v5-24.bmp", "/rgb.png"}) {
        ASSERT_EQ(Shell(kBin + " --ops '' --front " + dir + name + " --out-front " + dir + "/dpi.tif > /dev/null"), 0);
        ASSERT_EQ(Shell("tiffinfo " + dir + "/dpi.tif > " + dir + "/dpi.txt 2>&1"), 0);
        EXPECT_NE(Slurp(dir + "/dpi.txt").find("Resolution: 150, 150 pixels/inch"), std::string::npos) << name;
    }
    // Damaged files are named with what is wrong.
    const std::string cut = dir + "/cut.bmp", err = dir + "/cut.txt";
    ASSERT_EQ(Shell("head -c 5000 " + up + " > " + cut), 0);
    EXPECT_EQ(Shell(kBin + " --ops '' --front " + cut + " 2> " + err), 1);
    EXPECT_NE(Slurp(err).find("the file holds fewer rows than its header gives"), std::string::npos) << Slurp(err);
    ASSERT_EQ(Shell("head -c 5000 " + dir + "/rgb.ppm > " + cut), 0);
    EXPECT_EQ(Shell(kBin + " --ops '' --front " + cut + " 2> " + err), 1);
    EXPECT_NE(Slurp(err).find("the file holds fewer rows than its header gives"), std::string::npos) << Slurp(err);
    ASSERT_EQ(Shell("head -c 3000 " + dir + "/rgb.png > " + cut), 0);
    EXPECT_EQ(Shell(kBin + " --ops '' --front " + cut + " 2> " + err), 1);
    EXPECT_NE(Slurp(err).find("libpng: "), std::string::npos) << Slurp(err);
    Shell("rm -rf " + dir);
}

// _DoNoPageDetection_ keeps a page whole, also one whose bottom is a dark
// band that page detection would take for a filler band.
TEST(OzmtProcess, NoPageDetectionKeepsThePageWhole) {
    const std::string dir = ScratchDir();
    const std::string in = dir + "/band.bmp", out = dir + "/band_out.ppm";
    ASSERT_EQ(Shell("/usr/bin/convert -size 850x1100 xc:white -fill black -draw 'rectangle 100,150 750,180' "
                    "-fill 'gray(30)' -draw 'rectangle 0,1000 850,1100' -density 100 -units PixelsPerInch "
                    "-type truecolor BMP3:" + in),
              0);
    ASSERT_EQ(Shell(kBin + " --ops '_DoNoPageDetection_' --front " + in + " --out-front " + out + " > /dev/null"), 0);
    EXPECT_EQ(Shell("/usr/bin/compare -metric AE " + in + " " + out + " null: 2>/dev/null"), 0);
}

// Binary PNM of full-scale bytes is read straight into the page; the same
// page with 16-bit samples takes the sample-by-sample path, and as a BMP
// another reader. Each comes out byte for byte the same, at a width whose
// rows lie back to back in the page and at one whose rows are padded.
TEST(OzmtProcess, PnmPagesReadAsTheSamePageInEveryForm) {
    const std::string dir = ScratchDir() + "/pnm-forms";
    ASSERT_EQ(Shell("rm -rf " + dir + " && mkdir -p " + dir), 0);
    struct Kind {
        const char* how;     // ImageMagick's options
        const char* ext;     // the PNM file's format
        const char* other;   // the same page in another form
    };
    const Kind kinds[] = {{"-type truecolor", "ppm", "-depth 16 PPM:"},
                          {"-type truecolor", "ppm", "-type truecolor -compress none BMP3:"},
                          {"-colorspace gray -type grayscale", "pgm", "-depth 16 PGM:"},
                          {"-monochrome", "pbm", "-monochrome -compress none BMP3:"}};
    for (int width : {320, 301}) {
        const std::string src = dir + "/src.png";
        ASSERT_EQ(Shell("/usr/bin/convert -seed 7 -size " + std::to_string(width) + "x161 plasma:fractal " + src), 0);
        for (const Kind& k : kinds) {
            const std::string pnm = dir + "/page." + k.ext, other = dir + "/other";
            ASSERT_EQ(Shell("/usr/bin/convert " + src + " " + k.how + " -depth 8 " + pnm), 0);
            ASSERT_EQ(Shell("/usr/bin/convert " + pnm + " " + k.other + other), 0);
            for (const std::string& in : {pnm, other})
                ASSERT_EQ(Shell(kBin + " --ops _DoNoPageDetection_ --dpi 150 --front " + in + " --out-front " + in +
                                ".out.pnm > /dev/null 2>&1"),
                          0)
                    << in;
            // Compared as plain PNM: the bits that pad a PBM row are no pixels.
            for (const std::string& in : {pnm, other})
                ASSERT_EQ(Shell("pnmtoplainpnm " + in + ".out.pnm > " + in + ".plain 2>/dev/null"), 0);
            EXPECT_EQ(Shell("cmp -s " + pnm + ".plain " + other + ".plain"), 0) << width << " " << k.other;
        }
    }
    Shell("rm -rf " + dir);
}

// --pdfa: a plain (type 6) and a colour-layered (type 8) document of a page
// with text and a photograph pass Apache PDFBox's PDF/A-1b preflight; the
// layered one keeps its text as a group 4 mask. The same page without
// --pdfa fails the preflight, so the check is no formality.
TEST(OzmtProcess, PdfaDocumentsPassThePdfBoxPreflight) {
    const std::string dir = ScratchDir() + "/pdfa";
    ASSERT_EQ(Shell("rm -rf " + dir + " && mkdir -p " + dir), 0);
    const std::string in = dir + "/page.bmp";
    ASSERT_EQ(Shell("/usr/bin/convert -size 1275x1650 xc:white -fill black -pointsize 36 "
                    "-annotate +100+150 'Layered pages keep their text sharp' "
                    "-annotate +100+220 'The quick brown fox jumps over the lazy dog' "
                    "\\( -seed 4 -size 500x400 plasma:fractal \\) -geometry +300+500 -composite "
                    "-density 150 -units PixelsPerInch -type truecolor BMP3:" + in),
              0);
    const std::string jars = "/usr/share/java/";
    std::string classpath;
    for (const char* jar : {"preflight", "pdfbox2", "xmpbox", "fontbox2", "commons-logging", "javax.activation",
                            "jaxb-api"})
        classpath += (classpath.empty() ? "" : ":") + jars + jar + ".jar";
    auto preflight = [&](const std::string& pdf) {
        return Shell("java -cp " + classpath + " org.apache.pdfbox.preflight.Validator_A1b " + pdf + " > " + pdf +
                     ".txt 2>&1");
    };
    for (const char* type : {"6", "8"}) {
        const std::string pdf = dir + "/page" + type + ".pdf";
        ASSERT_EQ(Shell(kBin + " --ops '_DoNoPageDetection_' --pdfa --type " + type + " --front " + in +
                        " --out-front " + pdf + " > /dev/null"),
                  0)
            << type;
        EXPECT_EQ(preflight(pdf), 0) << type << ": " << Slurp(pdf + ".txt");
        EXPECT_NE(Slurp(pdf + ".txt").find("is a valid PDF/A-1b file"), std::string::npos) << type;
    }
    ASSERT_EQ(Shell("pdfimages -list " + dir + "/page8.pdf > " + dir + "/images.txt"), 0);
    EXPECT_NE(Slurp(dir + "/images.txt").find("ccitt"), std::string::npos) << Slurp(dir + "/images.txt");
    const std::string plain = dir + "/plain.pdf";
    ASSERT_EQ(Shell(kBin + " --ops '_DoNoPageDetection_' --front " + in + " --out-front " + plain + " > /dev/null"), 0);
    EXPECT_NE(preflight(plain), 0);
    // PDF/A is a PDF: other outputs are refused.
    EXPECT_EQ(Shell(kBin + " --pdfa --front " + in + " --out-front " + dir + "/page.tif 2> " + dir + "/err.txt"), 1);
    EXPECT_NE(Slurp(dir + "/err.txt").find("--pdfa writes PDF documents only"), std::string::npos);
    Shell("rm -rf " + dir);
}

// --verbose says which modules ran and what they decided: a blank page
// with blank-page detection asked for, with and without page detection.
TEST(OzmtProcess, VerboseSaysWhichModulesRanAndWhatTheyDecided) {
    const std::string dir = ScratchDir();
    const std::string in = dir + "/blank.bmp", out = dir + "/blank_out.bmp", err = dir + "/verbose.txt";
    ASSERT_EQ(Shell("/usr/bin/convert -size 850x1100 xc:white -density 100 -units PixelsPerInch -type truecolor BMP3:" +
                    in),
              0);
    ASSERT_EQ(Shell(kBin + " --verbose --ops '_DoBlankPageDetection_' --front " + in + " --out-front " + out +
                    " > /dev/null 2> " + err),
              0);
    std::string said = Slurp(err);
    EXPECT_NE(said.find("front: ran blank page detection (CBlkPage): blank\n"), std::string::npos) << said;
    EXPECT_NE(said.find("front: ran page detection (CSkwDet)\n"), std::string::npos) << said;
    EXPECT_NE(said.find("front: in 850 x 1100 pixels, 24-bit, 100 dpi; out "), std::string::npos) << said;
    ASSERT_EQ(Shell(kBin + " --verbose --ops '_DoNoPageDetection_' --front " + in + " > /dev/null 2> " + err), 0);
    said = Slurp(err);
    EXPECT_NE(said.find("front: ran page detection (CSkwDet): the page taken as it is"), std::string::npos) << said;
    EXPECT_EQ(said.find("blank page detection"), std::string::npos) << said;
}

// Colour correction from the command line: the shipped identity profile by
// its setting (from the folder TESSIVANE_COLOR_PROFILES names), and a
// missing profile named in the failure.
TEST(OzmtProcess, ColourCorrectionRunsWithTheShippedProfileAndNamesAMissingOne) {
    const std::string dir = ScratchDir();
    const std::string in = dir + "/cc_in.bmp", out = dir + "/cc_out.bmp", err = dir + "/cc_err.txt";
    ASSERT_EQ(Shell("/usr/bin/convert -size 340x440 xc:'rgb(200,120,40)' -density 100 -units PixelsPerInch "
                    "-type truecolor BMP3:" + in),
              0);
    const std::string env =
        "TESSIVANE_COLOR_PROFILES=" + std::string(TESSIVANE_BINARY_DIR) + "/share/tessivane/color-profiles ";
    auto ops = [](const char* name) {
        return std::string("--ops '_LoadSetting_<PropertyName=\"CColorCorr.Enable\" Value=\"1\">"
                           "_LoadSetting_<PropertyName=\"CColorCorr.ProfileName.String\" Value=\"") +
               name + "\">' ";
    };
    ASSERT_EQ(Shell(env + kBin + " " + ops("identity.prof") + "--front " + in + " --out-front " + out +
                    " > /dev/null 2> " + err),
              0)
        << Slurp(err);
    EXPECT_EQ(Shell("/usr/bin/compare -metric AE " + in + " " + out + " null: 2>/dev/null"), 0);
    EXPECT_EQ(Shell(env + kBin + " " + ops("srgb.prof") + "--front " + in + " 2> " + err), 1);
    EXPECT_NE(Slurp(err).find("the profile \"srgb.prof\" cannot be opened in " + std::string(TESSIVANE_BINARY_DIR) +
                              "/share/tessivane/color-profiles/"),
              std::string::npos)
        << Slurp(err);
}

TEST(OzmtLibrary, ExportsExactlyTheTwentyOneFunctions) {
    const std::string dir = ScratchDir();
    const std::string list = dir + "/exports.txt";
    ASSERT_EQ(Shell("nm -D --defined-only " + std::string(TESSIVANE_BINARY_DIR) +
                    "/lib/libozmt.so | awk '$2 == \"T\" {print $3}' | sort > " + list),
              0);
    EXPECT_EQ(Slurp(list),
              "OZMT_AppendImageToFile\nOZMT_CopyFoundCornersData\nOZMT_CopyFoundTetragonSidesData\n"
              "OZMT_CreateImage\nOZMT_GetNumImages\nOZMT_GetVersion\nOZMT_Init\nOZMT_InitImage\n"
              "OZMT_PrintTimer\nOZMT_ProcessPage\nOZMT_ReadImageFromBuffer\nOZMT_ReadImageFromFile\n"
              "OZMT_ReleaseImage\nOZMT_ResetTimer\nOZMT_Shutdown\nOZMT_StartTimer\nOZMT_StopTimer\n"
              "OZMT_WriteImageToBuffer\nOZMT_WriteImageToFile\nOZMT_convert_ARGB_to_BGR\n"
              "OZMT_convert_BGR_to_ARGB\n");
}

}  // namespace
