// orient-net-builder: builds the seven built-in orientation nets.
//
// Writes the hand-made feature net, renders generated text of each script
// with Debian's fonts (through ImageMagick's Pango coder), collects the
// character candidates of every page in its four quarter turns exactly as the
// orientation module picks them, trains the six script nets on their
// features, checks them in fixed point on pages kept apart, and writes the
// seven net files. See --help.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/base/Mem.h"
#include "tools/orient-net-builder/builder.h"

namespace {

// Builds the nets in phases: it writes the feature net and loads it into slot 0, renders all pages
// into samples, gathers these per script, trains a net per script, then loads each finished net
// back, measures it and writes it. RunJobs spreads rendering and training over threads and joins
// them before the next phase starts. Workers put their results into elements of presized vectors
// chosen by job or script number, and seeds come from those numbers too, so the thread count does
// not affect the nets.
constexpr int32_t kMaxThreads = 4;
// Loss weights of the glyphs of the other scripts of a net's family (with
// their turns) and of other families (with no orientation).
constexpr float kFamilyWeight = 0.5f, kForeignWeight = 1.0f;
// Vote thresholds of the module's defaults for two averaged turns.
constexpr int32_t kThresholds[kScriptCount] = {57, 77, 57, 57, 57, 72};

// Repeats figures set elsewhere, which must be kept in step: the defaults in Options, and the 239
// pages, which are the 190 styles of all scripts plus 49 kept-apart pages.
const char* const kHelp =
    "usage: orient-net-builder --out DIR [options]\n"
    "\n"
    "Builds the seven orientation nets (feature, latin, chinese_japanese, korean,\n"
    "cyrillic, greek, arabic) as DIR/<name>.net in the net file format. The\n"
    "feature net is made by hand; each script net is trained on the CPU on\n"
    "glyphs rendered from Debian's fonts (fonts-dejavu, fonts-noto-core,\n"
    "fonts-noto-cjk, fonts-nanum) by ImageMagick's Pango coder\n"
    "(libmagickcore-6.q16-6-extra), every page in four quarter turns, some\n"
    "with strokes thinned or thickened by a pixel (light and heavy print).\n"
    "\n"
    "Training is reproducible: text, shuffles and initial weights come from\n"
    "--seed alone, so the same seed, options, fonts and ImageMagick give the\n"
    "same nets, whatever --threads is. The built-in nets in\n"
    "engine/recognition/orient/nets were made with the defaults:\n"
    "  orient-net-builder --out engine/recognition/orient/nets\n"
    "\n"
    "options:\n"
    "  --out DIR        folder for the net files (required)\n"
    "  --seed N         seed of text, shuffles and initial weights (default 1)\n"
    "  --epochs N       training passes over the glyphs (default 12)\n"
    "  --lines N        text lines per rendered page (default 24)\n"
    "  --threads N      worker threads, 1 to 4 (default 4)\n"
    "  --convert PATH   ImageMagick's convert (default /usr/bin/convert)\n"
    "  --feature-only   write only the feature net\n"
    "  --help           this text\n"
    "\n"
    "It prints, per script, the glyphs collected and, on pages kept apart from\n"
    "training, the share of glyphs that vote and the share of votes that are\n"
    "right at the module's default thresholds, for the net's own script and\n"
    "for each other script. With the defaults it renders 239 pages and trains\n"
    "in ten to thirty minutes on four threads.\n";

struct Options {
    std::string out;
    uint64_t seed = 1;
    int32_t epochs = 12;
    int32_t lines = 24;
    int32_t threads = kMaxThreads;
    std::string convert = "/usr/bin/convert";
    bool featureOnly = false;
};

// A false result makes main exit with 2, while --help ends the process right here with 0. When an
// option is repeated, the last one counts.
bool ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Steps i past the value it takes, so it must run only after the name has matched, which
        // the && below ensures. With no value left it returns false, no later name matches, and
        // the option ends up in the bad argument message.
        auto value = [&](const char** v) {
            if (i + 1 >= argc) return false;
            *v = argv[++i];
            return true;
        };
        const char* v = nullptr;
        if (a == "--help") {
            std::fputs(kHelp, stdout);
            std::exit(0);
        } else if (a == "--feature-only") {
            o->featureOnly = true;
        } else if (a == "--out" && value(&v)) {
            o->out = v;
        } else if (a == "--seed" && value(&v)) {
            o->seed = std::strtoull(v, nullptr, 10);
        } else if (a == "--epochs" && value(&v)) {
            o->epochs = std::atoi(v);
        } else if (a == "--lines" && value(&v)) {
            o->lines = std::atoi(v);
        } else if (a == "--threads" && value(&v)) {
            o->threads = std::atoi(v);
        } else if (a == "--convert" && value(&v)) {
            o->convert = v;
        } else {
            std::fprintf(stderr, "orient-net-builder: bad argument %s (see --help)\n", a.c_str());
            return false;
        }
    }
    // atoi gives 0 for text without digits, so these lower bounds also refuse input such as
    // --epochs abc.
    if (o->out.empty() || o->epochs < 1 || o->lines < 1 || o->threads < 1 || o->threads > kMaxThreads) {
        std::fprintf(stderr, "orient-net-builder: --out is required; epochs, lines >= 1; threads 1 to 4\n");
        return false;
    }
    return true;
}

// A failed open leaves the stream in a failed state in which the write does nothing, so the one
// test at the end reports it too.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// Runs jobs 0..count-1 on up to threads workers.
template <typename Job>
void RunJobs(int32_t count, int32_t threads, Job job) {
    // Workers take the next free number from this counter, so each job runs exactly once and a
    // slow page does not hold up the others. All of them call the same job object, which therefore
    // has to bear concurrent calls.
    std::atomic<int32_t> next{0};
    std::vector<std::thread> pool;
    for (int32_t t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            // The increment returns the old value in one atomic step; a worker stops at the first
            // number past the end.
            for (int32_t i; (i = next++) < count;) job(i);
        });
    // The workers hold references to the counter and the job, so they must finish before this
    // function returns.
    for (std::thread& t : pool) t.join();
}

// Carries its own seed, fixed when the list is made, so the text does not depend on which worker
// renders the page or when.
struct PageJob {
    int32_t script;
    RenderStyle style;
    uint64_t seed;
    bool heldOut;
};

// The share of glyphs that vote, and of votes that are right, for a net in
// slot 1 of slots, two averaged turns as the module's default does.
void Evaluate(const OrientationSlot* slots, const std::vector<Sample>& samples, bool complexNet,
              int32_t threshold, double* voting, double* right) {
    OrientNetWork work{};
    OrientNet_AllocWork(slots, &work);
    // Each count is part of the one before it: good votes, votes, glyphs seen. With nothing seen
    // or no votes the shares are reported as 0 instead of dividing by zero.
    int64_t seen = 0, votes = 0, good = 0;
    for (const Sample& s : samples) {
        // Left out before the count, so complex glyphs do not lower the voting share of a net that
        // is not meant to see them.
        if (s.complex && !complexNet) continue;
        ++seen;
        int16_t turned[ORIENT_FEATURES], out[2][ORIENT_OUTPUTS];
        // The second view comes from turning the feature grid, not the pixels, which relies on how
        // the feature net lays out its filters.
        OrientNet_RotateFeatureGrid(s.features, turned);
        OrientNet_Forward(s.features, out[0], slots, 1, 1, &work);
        OrientNet_Forward(turned, out[1], slots, 1, 1, &work);
        double avg[ORIENT_OUTPUTS];
        // The turned view should answer one turn further on, so its output k + 1 is added to
        // output k of the first view: avg[0] takes out[0][0] and out[1][1]. The scale brings the
        // fixed-point sums back to the range the threshold is meant for.
        for (int32_t k = 0; k < ORIENT_OUTPUTS; ++k)
            avg[k] = (out[0][k] + out[1][(k + 1) % ORIENT_OUTPUTS]) * ORIENT_OUTPUT_SCALE / 2;
        int32_t d = 0;
        const double m = OrientNet_TopMargin(avg, ORIENT_OUTPUTS, &d);
        // The margin is cut to whole hundredths before the comparison: 0.579 becomes 57 and still
        // votes at a threshold of 57.
        if (static_cast<int32_t>(m * 100) < threshold) continue;
        ++votes;
        good += d == s.turn;
    }
    OrientNet_FreeWork(&work);
    *voting = seen ? static_cast<double>(votes) / static_cast<double>(seen) : 0;
    *right = votes ? static_cast<double>(good) / static_cast<double>(votes) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, &o)) return 2;
    std::filesystem::create_directories(o.out);

    // The same bytes go to the file and into slot 0, so the script nets are trained on the
    // features of the net as stored.
    const std::vector<uint8_t> featureBytes = NetFile_Write(Builder_FeatureNet());
    if (!WriteFile(o.out + "/feature.net", featureBytes)) {
        std::fprintf(stderr, "orient-net-builder: cannot write %s/feature.net\n", o.out.c_str());
        return 1;
    }
    if (o.featureOnly) return 0;
    // Static storage starts zeroed, so slot 0 is filled into an empty set. The workers share it
    // and only read it after the load.
    static OrientationSlot slots;
    if (CAOrient_LoadNetFromBuffer(&slots, 0, featureBytes.data(), featureBytes.size(), 0) != ENGINE_OK) {
        std::fprintf(stderr, "orient-net-builder: the feature net does not parse\n");
        return 1;
    }

    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char scratchTemplate[] = "/tmp/orient-net-builder-XXXXXX";
    if (mkdtemp(scratchTemplate) == nullptr) {
        std::perror("orient-net-builder: mkdtemp");
        return 1;
    }
    const std::string scratch = scratchTemplate;

    // Every style of every script gives one training page; every fourth
    // style also one page of other text kept apart for the check.
    std::vector<PageJob> jobs;
    for (int32_t s = 0; s < kScriptCount; ++s) {
        const std::vector<RenderStyle> styles = Render_Styles(s);
        for (size_t i = 0; i < styles.size(); ++i) {
            // With seed 1, script 2 and style 3 give 1000003 + 2018 + 3 = 1002024. A script has
            // far fewer than 1009 styles, so no two training pages of a run share a seed.
            const uint64_t seed = o.seed * 1000003u + static_cast<uint64_t>(s) * 1009u + i;
            jobs.push_back({s, styles[i], seed, false});
            // Keeps the style and changes only the seed, so the check measures new text in fonts
            // the net has already met.
            if (i % 4 == 0) jobs.push_back({s, styles[i], seed ^ 0xA5A5A5A5u, true});
        }
    }
    // Given its full size before the workers start. Each job fills only its own element and the
    // outer vector never grows, so no lock is needed.
    std::vector<std::vector<Sample>> pageSamples(jobs.size());
    // Any worker may set this; the others carry on, and the result is looked at once all have
    // joined.
    std::atomic<bool> failed{false};
    RunJobs(static_cast<int32_t>(jobs.size()), o.threads, [&](int32_t i) {
        const PageJob& job = jobs[static_cast<size_t>(i)];
        Rng rng(job.seed);
        const std::vector<std::string> lines = Corpus_Lines(job.script, &rng, o.lines);
        // A folder for each job, because Render_Page uses the same file name every time.
        const std::string dir = scratch + "/" + std::to_string(i);
        mkdir(dir.c_str(), 0700);
        Page page;
        if (!Render_Page(o.convert, lines, job.style, dir, &page) ||
            !Glyphs_FromPage(page, &slots, &pageSamples[static_cast<size_t>(i)])) {
            std::fprintf(stderr, "orient-net-builder: rendering %s in %s failed\n", Script_Name(job.script),
                         job.style.font.c_str());
            failed = true;
        }
        // Removes only an empty folder, which it is once Render_Page has read and deleted its
        // bitmap.
        rmdir(dir.c_str());
    });
    rmdir(scratch.c_str());
    if (failed) return 1;

    std::vector<std::vector<Sample>> train(kScriptCount), check(kScriptCount);
    // Gathers in job order, not in the order the pages were finished, so training sees the same
    // sequence of samples with any number of threads.
    for (size_t i = 0; i < jobs.size(); ++i) {
        auto& to = jobs[i].heldOut ? check[static_cast<size_t>(jobs[i].script)] : train[static_cast<size_t>(jobs[i].script)];
        to.insert(to.end(), pageSamples[i].begin(), pageSamples[i].end());
    }

    // Each script starts from its own copy of the untrained layout, which training then fills.
    std::vector<NetSpec> nets(kScriptCount, Builder_ScriptNetLayout());
    std::mutex printLock;
    RunJobs(kScriptCount, o.threads, [&](int32_t s) {
        const bool complexNet = Script_Complex(s);
        // A simple net never sees a complex component.
        auto seen = [&](int32_t t) {
            // Holds pointers into train, which must stay unchanged until all nets are trained.
            std::vector<const Sample*> pool;
            for (const Sample& x : train[static_cast<size_t>(t)])
                if (complexNet || !x.complex) pool.push_back(&x);
            return pool;
        };
        const std::vector<const Sample*> own = seen(s);
        std::vector<TrainItem> items;
        for (const Sample* x : own) items.push_back({x, false, 1.0f});
        // From each other script of the family a quarter as many glyphs as
        // the own, with their turns; from each script of another family half
        // as many, with no orientation. Taken evenly over the pages.
        size_t family = 0, foreign = 0;
        for (int32_t t = 0; t < kScriptCount; ++t) {
            if (t == s) continue;
            const std::vector<const Sample*> pool = seen(t);
            const bool sameFamily = Script_Family(t) == Script_Family(s);
            // With 40000 own glyphs, another script of the family gives up to 10000 and a script
            // of another family up to 20000, less if its pool is smaller.
            const size_t want = std::min(own.size() / (sameFamily ? 4 : 2), pool.size());
            // Spreads the picks over the whole pool: 10000 out of 30000 takes entries 0, 3, 6 and
            // so on. As want never exceeds the pool, no entry is taken twice, and with want at 0
            // the division is not reached.
            for (size_t k = 0; k < want; ++k)
                items.push_back({pool[k * pool.size() / want], !sameFamily, sameFamily ? kFamilyWeight : kForeignWeight});
            (sameFamily ? family : foreign) += want;
        }
        TrainOptions to;
        // Tied to the script number, so each net has its own random sequence, whichever worker
        // trains it.
        to.seed = o.seed * 7919u + static_cast<uint64_t>(s);
        to.epochs = o.epochs;
        {
            std::lock_guard<std::mutex> lock(printLock);
            std::fprintf(stderr, "%s: %zu glyphs, %zu of its family, %zu of other scripts\n", Script_Name(s),
                         own.size(), family, foreign);
        }
        Train_ScriptNet(std::move(items), to, &nets[static_cast<size_t>(s)]);
    });

    int rc = 0;
    for (int32_t s = 0; s < kScriptCount; ++s) {
        // These bytes are loaded for the check and later written, so the printed figures hold for
        // the file itself.
        const std::vector<uint8_t> bytes = NetFile_Write(nets[static_cast<size_t>(s)]);
        static OrientationSlot local;
        // A static is initialised only once, so it is cleared for each script; otherwise slot 1
        // would still carry pointers freed in the round before.
        local = {};
        local.nets[0] = slots.nets[0];
        if (CAOrient_LoadNetFromBuffer(&local, 1, bytes.data(), bytes.size(), Script_Complex(s)) != ENGINE_OK) {
            std::fprintf(stderr, "orient-net-builder: the %s net does not parse\n", Script_Name(s));
            return 1;
        }
        double voting = 0, right = 0;
        // Uses the net's own glyphs first; the loop below repeats the measurement with the glyphs
        // of each other script.
        Evaluate(&local, check[static_cast<size_t>(s)], Script_Complex(s), kThresholds[s], &voting, &right);
        std::printf("%-17s kept-apart glyphs %6zu: %5.1f %% vote, %5.1f %% of votes right\n", Script_Name(s),
                    check[static_cast<size_t>(s)].size(), 100 * voting, 100 * right);
        for (int32_t t = 0; t < kScriptCount; ++t) {
            if (t == s) continue;
            // The threshold and the complex setting stay those of the net under test. On another
            // family a low voting share is the aim, since those glyphs were trained as having no
            // orientation.
            Evaluate(&local, check[static_cast<size_t>(t)], Script_Complex(s), kThresholds[s], &voting, &right);
            std::printf("    on %-17s %5.1f %% vote, %5.1f %% of votes right\n", Script_Name(t), 100 * voting,
                        100 * right);
        }
        // Slot 0 of local is borrowed from slots; slot 1 is its own.
        Mem_Free(&local.nets[1].layers);
        Mem_Free(&local.nets[1].weights);
        const std::string path = o.out + "/" + Script_Name(s) + ".net";
        // A failed write is remembered in the exit code and the remaining nets are still checked
        // and written, whereas a net that does not load ends the run at once.
        if (!WriteFile(path, bytes)) {
            std::fprintf(stderr, "orient-net-builder: cannot write %s\n", path.c_str());
            rc = 1;
        }
    }
    return rc;
}
