// The PDF sibling library: PDF 1.4 documents of one image per page, written
// to files or, strictly forward, through a caller's sink; and the pages of
// the documents it wrote, read back from files and memory.
//
//   Writing:   WYXPDF_BmiWriteToFile, WYXPDF_BeginMultipageFile,
//              WYXPDF_BeginMultipage, WYXPDF_DibWritePage,
//              WYXPDF_EndMultipageFile, WYXPDF_EndMultipage
//   Reading:   WYXPDF_DibFromFile, WYXPDF_DibFromBuffer,
//              WYXPDF_CountPagesInFile, WYXPDF_CountPagesInBuffer,
//              WYXPDF_IsOneOfOurs, WYXPDF_IsEncrypted
//   Settings:  WYXPDF_SetJpegQuality, WYXPDF_SetTitle, ..., WYXPDF_SetProducer,
//              WYXPDF_SetErrorHandler, WYXPDF_SetLogHandler, WYXPDF_Version
//
// Each page is one image XObject drawn over the whole page: black-and-white
// pages as CCITT group 4 (libtiff's coder, run over a TIFF in memory), gray
// and colour pages as DCT (libjpeg), colour-table pages as Flate (zlib) in an
// indexed colour space. The page measures the pixels over the resolution in
// points (72 to the inch; 72 dpi when the bitmap has none). Objects 1 to 3
// are the catalog, the page tree and the Info dictionary, written after the
// pages, so the writer never goes back: offsets are counted from the bytes it
// has put out.
//
// The reader takes only documents marked as written here (a comment line
// after the header) and reads them by their cross-reference table. Every
// offset, length and count is checked against the data, each lookup reads a
// bounded window of text, nothing recurses, and decoded images must have
// exactly the size their dictionary states, so hostile bytes are refused with
// an error rather than read beyond their end or inflated without bound.
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
#include <tiffio.h>
#include <zlib.h>

#include "platform/siblings/common/sibling_common.h"
#include "platform/siblings/wyx_pdf.h"

using namespace sibling;

namespace {

// Major version times 100 plus minor: WriteHeader splits 162 with / 100 and % 100 into "1.62" for
// the marker line. The reader looks only for the marker's name, so a new version number leaves
// existing documents readable.
constexpr int kVersion = 162;  // 1.62
// Starts with %, so other PDF programs pass over the line as a comment. WriteHeader puts it out
// and Reader::IsOurs searches for it, so changing the text makes documents already written count
// as foreign.
constexpr const char kMarker[] = "%WYXPdf";
constexpr int kMaxPages = 65535;
// A document read from disk is held in memory; larger ones are refused.
constexpr uint64_t kMaxFileBytes = 1u << 30;
// Longest dictionary text the reader looks at for one object.
constexpr size_t kMaxObjectText = 16384;
// Upper limit on the cross-reference count accepted by Reader::Open, and so on the size of its
// offset table. It leaves room above what the writer makes: three objects a page plus entries 0 to
// 3 give 196609 for 65535 pages, against a limit of 262148.
constexpr size_t kMaxObjects = 4 * kMaxPages + 8;

// ---- settings and reporting ---------------------------------------------------

struct Settings {
  // Guards every other field here. Users copy what they need under it and let go before they
  // encode, write or call a handler.
  std::mutex lock;
  std::string title, author, subject, keywords, creator, producer, openPassword;
  int jpegQuality = 75;
  WYXPDF_ErrorHandler errorHandler = nullptr;
  WYXPDF_LogHandler logHandler = nullptr;
};
// One set for the whole process, built on first use; C++ makes that first construction safe
// between threads, and the reference stays valid afterwards.
Settings& Config() {
  static Settings s;
  return s;
}

// Reports an error through the handler; answers the library code.
int Fail(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The handler receives the code as given here, while the thread's error record and the return
// value carry its translation by WyxPdfLibraryCode. The message is cut at 399 characters. As it
// returns the library code, callers can report and return in one statement.
int Fail(int code, const char* format, ...) {
  char text[400];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  SetError(WyxPdfLibraryCode(code), "%s", text);
  WYXPDF_ErrorHandler handler;
  {
    // The handler is copied under the lock and called after it is released, so a handler may
    // itself call the settings functions. It must not call the document functions: writing entries
    // report while holding g_docLock, which is not recursive.
    Settings& s = Config();
    std::lock_guard<std::mutex> hold(s.lock);
    handler = s.errorHandler;
  }
  if (handler) handler(code, text);
  return WyxPdfLibraryCode(code);
}

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Works like Fail: the handler is copied out under the settings lock and used without it.
// WritePage and EndDocument call this with g_docLock held, so the rule for error handlers applies
// to log handlers too.
void Log(const char* format, ...) {
  WYXPDF_LogHandler handler;
  {
    Settings& s = Config();
    std::lock_guard<std::mutex> hold(s.lock);
    handler = s.logHandler;
  }
  va_list args;
  va_start(args, format);
  LogToHandler(handler, format, args);
  va_end(args);
}

// A PDF literal string: ( ) and \ escaped, other bytes outside printable
// ASCII as octal escapes.
std::string Literal(const std::string& text) {
  // The loop variable is unsigned so that bytes above 126 format as exactly three octal digits:
  // 0xE9 becomes \351, and a line feed becomes \012. A signed char would be widened to a negative
  // int and overflow the escape. For example, a(b) becomes (a\(b\)).
  std::string out = "(";
  for (unsigned char c : text) {
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c < 32 || c > 126) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
    } else {
      out += (char)c;
    }
  }
  return out + ")";
}

// ---- libtiff over memory (the group 4 coder) ------------------------------------

struct MemPort {
  // Borrowed, not owned: the vector has to outlive the TIFF handle. It also keeps the finished
  // file after TIFFClose, which lets EncodeG4 and DecodeG4 reopen what they have just written.
  std::vector<BYTE>* bytes;
  uint64_t pos = 0;
};
// Gives fewer bytes than asked for near the end and 0 at or past it, as a file read would. The
// position may lie past the end after a seek, so it is compared before the subtraction.
tmsize_t PortRead(thandle_t h, void* buf, tmsize_t n) {
  MemPort* p = (MemPort*)h;
  if (n < 0 || p->pos >= p->bytes->size()) return 0;
  uint64_t take = std::min<uint64_t>((uint64_t)n, p->bytes->size() - p->pos);
  memcpy(buf, p->bytes->data() + p->pos, (size_t)take);
  p->pos += take;
  return (tmsize_t)take;
}
// Grows the vector as needed; after a seek past the end, resize fills the gap with zeros. Writes
// that would take the file beyond kMaxBlockBytes are refused with -1, which libtiff treats as a
// write error.
tmsize_t PortWrite(thandle_t h, void* buf, tmsize_t n) {
  MemPort* p = (MemPort*)h;
  uint64_t end = p->pos + (uint64_t)n;
  if (n < 0 || end > kMaxBlockBytes) return -1;
  if (end > p->bytes->size()) p->bytes->resize((size_t)end);
  memcpy(p->bytes->data() + p->pos, buf, (size_t)n);
  p->pos = end;
  return n;
}
// Works in signed 64 bits so that a backward offset, which arrives as a huge unsigned toff_t,
// becomes negative again. Targets before the start or above kMaxBlockBytes are refused and leave
// the position as it was.
toff_t PortSeek(thandle_t h, toff_t off, int whence) {
  MemPort* p = (MemPort*)h;
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (int64_t)p->pos : (int64_t)p->bytes->size();
  int64_t target = base + (int64_t)off;
  if (target < 0 || (uint64_t)target > kMaxBlockBytes) return (toff_t)-1;
  p->pos = (uint64_t)target;
  return (toff_t)target;
}
int PortClose(thandle_t) { return 0; }
toff_t PortSize(thandle_t h) { return ((MemPort*)h)->bytes->size(); }
// Answering 0 tells libtiff that the file cannot be mapped, so its reads go through PortRead. A
// mapped pointer would go stale whenever the vector grew.
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

// Set by any libtiff error or warning on this thread. EncodeG4 and DecodeG4 clear it first and
// test it last, because libtiff reports some damage in fax data only as a message while the call
// itself succeeds.
thread_local bool t_tiffTrouble = false;
int OnTiffMessage(TIFF*, void*, const char*, const char*, va_list) {
  t_tiffTrouble = true;
  // A nonzero answer marks the message as handled, so libtiff does not pass it on to its global
  // handlers.
  return 1;
}

// Opens the port's bytes with handlers and a memory limit that belong to this one handle, leaving
// libtiff's process-wide handlers alone. The port's position must be set to 0 before reopening for
// reading. Null when the options or the file cannot be set up.
TIFF* OpenMemoryTiff(MemPort* port, const char* mode) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  // No single allocation by libtiff may exceed 256 MB, whatever sizes the data leads it to ask
  // for.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, 256 << 20);
  TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffMessage, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffMessage, nullptr);
  TIFF* tif = TIFFClientOpenExt("G4 in memory", mode, (thandle_t)port, PortRead, PortWrite, PortSeek, PortClose,
                                PortSize, NoMap, NoUnmap, options);
  // The options are needed only during the open, so they are freed whether or not it succeeded.
  TIFFOpenOptionsFree(options);
  return tif;
}

// Shared by coder and decoder so that both describe the data alike: a set bit is black and the
// leftmost pixel is the high bit.
void SetFaxFields(TIFF* tif, uint32_t width, uint32_t height) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // One strip holds all rows. Strip 0 is therefore the complete group 4 stream, which is what a
  // PDF image needs; several strips would each start a coding of their own.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
}

// Group 4 data of 1-bit rows in which a set bit is black.
bool EncodeG4(const BITMAPINFOHEADER* bmi, bool invert, std::vector<BYTE>* out) {
  // The rows are written as a TIFF in memory, which is then reopened to lift out the compressed
  // strip without its TIFF wrapping. With `invert` the bits are flipped on the way in, for bitmaps
  // whose set bit is white.
  uint32_t width = (uint32_t)Width(bmi), height = (uint32_t)Height(bmi);
  std::vector<BYTE> file;
  MemPort port{&file};
  t_tiffTrouble = false;
  TIFF* tif = OpenMemoryTiff(&port, "w");
  if (!tif) return false;
  SetFaxFields(tif, width, height);
  // Rows are packed to whole bytes for libtiff, while bitmap rows are padded further: 10 pixels
  // take (10 + 7) / 8 = 2 bytes.
  size_t rowBytes = (width + 7) / 8;
  std::vector<BYTE> line(rowBytes);
  bool ok = true;
  for (uint32_t y = 0; ok && y < height; y++) {
    const BYTE* src = RowFromTop(bmi, (int)y);
    for (size_t i = 0; i < rowBytes; i++) line[i] = invert ? (BYTE)~src[i] : src[i];
    ok = TIFFWriteScanline(tif, line.data(), y, 0) >= 0;
  }
  ok = ok && TIFFWriteDirectory(tif);
  // Closing comes before the result is tested, so the handle is released on every path. It is also
  // what completes the file in the vector before the second open.
  TIFFClose(tif);
  if (!ok || t_tiffTrouble) return false;
  port.pos = 0;
  tif = OpenMemoryTiff(&port, "r");
  if (!tif) return false;
  tmsize_t n = TIFFRawStripSize(tif, 0);
  ok = n > 0;
  if (ok) {
    out->resize((size_t)n);
    // The raw strip is copied as coded, without decoding, and a length other than the announced
    // one counts as failure.
    ok = TIFFReadRawStrip(tif, 0, out->data(), n) == n;
  }
  TIFFClose(tif);
  return ok && !t_tiffTrouble;
}

// Decodes group 4 data into 1-bit rows (a set bit black); false when the data
// is damaged.
bool DecodeG4(const BYTE* data, size_t length, uint32_t width, uint32_t height, std::vector<BYTE>* rows) {
  // The reverse of EncodeG4: the coded bytes are stored unchanged as strip 0 of a TIFF in memory,
  // whose fields supply the width and height that the bare stream lacks, and libtiff then decodes
  // that strip.
  std::vector<BYTE> file;
  MemPort port{&file};
  t_tiffTrouble = false;
  TIFF* tif = OpenMemoryTiff(&port, "w");
  if (!tif) return false;
  SetFaxFields(tif, width, height);
  bool ok = TIFFWriteRawStrip(tif, 0, const_cast<BYTE*>(data), (tmsize_t)length) == (tmsize_t)length;
  ok = ok && TIFFWriteDirectory(tif);
  TIFFClose(tif);
  if (!ok) return false;
  port.pos = 0;
  tif = OpenMemoryTiff(&port, "r");
  if (!tif) return false;
  // Output is packed rows, top row first: 10 x 3 pixels make 2 * 3 = 6 bytes. The decode must fill
  // exactly this many, so data that stops short is refused.
  size_t bytes = (size_t)(width + 7) / 8 * height;
  rows->assign(bytes, 0);
  ok = TIFFReadEncodedStrip(tif, 0, rows->data(), (tmsize_t)bytes) == (tmsize_t)bytes;
  TIFFClose(tif);
  return ok && !t_tiffTrouble;
}

// ---- DCT ------------------------------------------------------------------------------

struct JpegError {
  // Must stay the first member: libjpeg hands back a pointer to this part, and the callbacks cast
  // it to the whole structure.
  jpeg_error_mgr pub;
  jmp_buf jump;
  bool warned;
};
// libjpeg requires that an error exit does not return. The jump lands in the setjmp of EncodeDct
// or DecodeDct, which destroys the codec object and answers false; libjpeg's own text is dropped
// and the caller reports instead.
void JpegExit(j_common_ptr cinfo) { longjmp(((JpegError*)cinfo->err)->jump, 1); }
// Negative levels are warnings about damaged data, after which libjpeg carries on with made-up
// samples. They are only noted here, for DecodeDct to refuse the image; trace messages are
// ignored.
void JpegMessage(j_common_ptr cinfo, int level) {
  if (level < 0) ((JpegError*)cinfo->err)->warned = true;
}

// DCT data of 8-bit gray or 24-bit (blue, green, red) rows given by `row`.
template <class RowFn>
bool EncodeDct(int width, int height, bool gray, int quality, RowFn row, std::vector<BYTE>* out) {
  // The largest side libjpeg accepts is 65500 pixels. Testing it first refuses the page before any
  // codec state exists.
  if (width > 65500 || height > 65500) return false;
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegExit;
  err.pub.emit_message = JpegMessage;
  unsigned char* volatile encoded = nullptr;
  unsigned long encodedLength = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    free(encoded);
    return false;
  }
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  jpeg_mem_dest(&cinfo, &buffer, &encodedLength);
  encoded = buffer;
  cinfo.image_width = (JDIMENSION)width;
  cinfo.image_height = (JDIMENSION)height;
  cinfo.input_components = gray ? 1 : 3;
  cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  // The setting is stored as given, so it is brought into 1 to 100 here: 0 becomes 1 and 250
  // becomes 100.
  jpeg_set_quality(&cinfo, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // The pointer need only hold until the next call of `row`: libjpeg takes the samples before
    // jpeg_write_scanlines returns. MakePageImage depends on this when it reuses one line buffer.
    JSAMPROW r = (JSAMPROW)row((int)cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // Only jpeg_finish_compress stores the final address and length through the pointers given to
  // jpeg_mem_dest, so the copy has to follow it.
  out->assign(buffer, buffer + encodedLength);
  free(buffer);
  return true;
}

// Decodes DCT data of the stated size into rows of 1 or 3 (blue, green,
// red) samples, padded to 4 bytes, top row first.
bool DecodeDct(const BYTE* data, size_t length, uint32_t width, uint32_t height, int components,
               BITMAPINFOHEADER* bmi) {
  // `bmi` must already be a bitmap of the stated size, 8-bit for one component and 24-bit for
  // three, since rows are decoded straight into it. On failure it may be partly filled, and the
  // caller discards it.
  jpeg_decompress_struct cinfo;
  JpegError err;
  err.warned = false;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegExit;
  err.pub.emit_message = JpegMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, (unsigned long)length);
  // This match protects the rows: a stream with a greater width, or with three components where
  // the dictionary promised gray, would write past the end of each bitmap row.
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.image_width != width ||
      cinfo.image_height != height || cinfo.num_components != components) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.out_color_space = components == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height && !err.warned) {
    JSAMPROW r = RowFromTop(bmi, (int)cinfo.output_scanline);
    if (jpeg_read_scanlines(&cinfo, &r, 1) != 1) break;
  }
  // Complete means that every row was delivered without a warning. jpeg_finish_decompress is
  // called only then, because libjpeg raises an error when it is called with rows outstanding.
  bool ok = cinfo.output_scanline == cinfo.output_height && !err.warned;
  if (ok) jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return ok;
}

// ---- output -------------------------------------------------------------------------

// Bytes go forward to a file or to the caller's sink; the offset is what
// has been put out.
class Output {
 public:
  // Creates the file or empties an existing one at once. The path is kept so that Close can remove
  // the file after a failure.
  bool OpenFile(const char* path) {
    fd_ = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    path_ = path;
    return fd_ >= 0;
  }
  // The sink is borrowed and must stay valid until Close, which calls its close function if it has
  // one.
  void UseSink(WYXPDF_Sink* sink) { sink_ = sink; }
  // File output collects in a buffer that is written out once it reaches 1 MB; sink output is
  // passed on at once. After a failure, further calls put out nothing and answer false, so a
  // caller may ignore one result and still learn of the failure later.
  bool Put(const void* data, size_t n) {
    if (failed_) return false;
    const BYTE* p = (const BYTE*)data;
    if (sink_) {
      while (n > 0) {
        // The sink takes an int count, so large blocks go in pieces of at most 1 GB. Taking fewer
        // bytes than offered counts as failure, with no second attempt.
        int chunk = n > (1u << 30) ? 1 << 30 : (int)n;
        if (!sink_->write || sink_->write(sink_, p, chunk) != chunk) {
          failed_ = true;
          return false;
        }
        p += chunk, n -= (size_t)chunk, offset_ += (uint64_t)chunk;
      }
      return true;
    }
    buffer_.insert(buffer_.end(), p, p + n);
    // Counts bytes still in the buffer as well, so the offset is right for the cross-reference
    // table before anything has reached the disk.
    offset_ += n;
    return buffer_.size() < (1u << 20) || Flush();
  }
  // Writes the whole buffer, going on after partial writes and retrying those interrupted by a
  // signal. With a sink nothing is buffered, so it only tells whether output has failed.
  bool Flush() {
    if (sink_ || failed_) return !failed_;
    size_t at = 0;
    while (at < buffer_.size()) {
      ssize_t r = write(fd_, buffer_.data() + at, buffer_.size() - at);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        failed_ = true;
        return false;
      }
      at += (size_t)r;
    }
    buffer_.clear();
    return true;
  }
  // Finishes the output; false when anything failed. A failed file is removed.
  bool Close(bool keep) {
    // The flush comes first so that its failure can still lead to the file's removal. Pass `keep`
    // as false when the document is incomplete: the file is then deleted even if all writes
    // succeeded. A sink is closed either way, as bytes already handed over cannot be taken back.
    bool ok = Flush();
    if (sink_) {
      if (sink_->close) sink_->close(sink_);
    } else if (fd_ >= 0) {
      if (close(fd_) != 0) ok = false;
      if (!ok || !keep) unlink(path_.c_str());
    }
    fd_ = -1;
    sink_ = nullptr;
    return ok && !failed_;
  }
  uint64_t Offset() const { return offset_; }
  bool Failed() const { return failed_; }

 private:
  int fd_ = -1;
  std::string path_;
  WYXPDF_Sink* sink_ = nullptr;
  std::vector<BYTE> buffer_;
  uint64_t offset_ = 0;
  bool failed_ = false;
};

// The state of one document being written. `offsets` grows by one for each new object and becomes
// the cross-reference table. After `failure` is set, WritePage and FinishDocument put out nothing
// more and return that code.
struct Document {
  Output out;
  // Entry 0 is the free entry that a cross-reference table begins with; 1 to 3 are reserved for
  // the objects written at the end. The first page therefore gets objects 4 (image), 5 (content)
  // and 6 (page).
  std::vector<uint64_t> offsets{0, 0, 0, 0};  // by object number
  std::vector<int> pages;                     // page object numbers
  int failure = 0;                            // first library error code

  // Formats into the small buffer first and, when the text needs 512 bytes or more with its
  // terminator, again into a string of the exact size. Page trees and colour tables do reach that
  // length. The argument list is restarted for the second pass because the first one consumed it.
  bool Text(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char small[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return false;
    if ((size_t)n < sizeof small) return out.Put(small, (size_t)n);
    std::string big((size_t)n + 1, '\0');
    va_start(args, format);
    vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    return out.Put(big.data(), (size_t)n);
  }
  // Reserves a number with offset 0. Begin must follow for that number before the document ends,
  // or the table would point to the start of the file.
  int NewObject() {
    offsets.push_back(0);
    return (int)offsets.size() - 1;
  }
  // Notes the offset before putting out the object's first byte, so the table entry points exactly
  // at "N 0 obj", which Reader::Object insists on.
  bool Begin(int number) {
    offsets[(size_t)number] = out.Offset();
    return Text("%d 0 obj\n", number);
  }
};

// Guards g_doc and all output through it. One document can be open in the process at a time; the
// begin entries create it and EndDocument deletes it.
std::mutex g_docLock;
Document* g_doc = nullptr;

// One page's image: its dictionary entries and its stream.
struct PageImage {
  std::string dict;
  std::vector<BYTE> data;
};

// Picks the coding from the depth and the colour table, then fills in the stream and its
// dictionary entries; WritePage adds the size and length. Nothing is written to the document, so a
// refused page leaves it as it was. Returns 0 or the library code with the error reported.
int MakePageImage(const BITMAPINFOHEADER* bmi, PageImage* img) {
  if (!HeaderUsable(bmi, 0) || (bmi->biCompression & 0xFF) == 5 /* CMY */) {
    return Fail(WYXPDF_ERR_IMAGE, "page is not a usable bitmap");
  }
  int depth = bmi->biBitCount, width = Width(bmi), height = Height(bmi);
  bool indexed = depth == 1 || depth == 4 || depth == 8;
  bool rgbLike = depth == 16 || depth == 24 || depth == 32;
  if ((indexed && bmi->biCompression != BI_RGB) || (!indexed && !rgbLike) ||
      (rgbLike && bmi->biCompression != BI_RGB && bmi->biCompression != BI_BITFIELDS))
    return Fail(WYXPDF_ERR_IMAGE, "%d-bit page of compression 0x%x not supported", depth, (unsigned)bmi->biCompression);
  int quality;
  {
    Settings& s = Config();
    std::lock_guard<std::mutex> hold(s.lock);
    // Read once for each page, so a change of quality applies from the next page on, even in an
    // open document.
    quality = s.jpegQuality;
  }
  char head[200];
  const RGBQUAD* t = ColorTable(bmi);
  int colors = indexed ? ColorCount(bmi) : 0;
  bool grayTable = indexed && colors > 0;
  // The table counts as gray only if every entry in use is gray; one coloured entry sends the page
  // to the indexed coding, which keeps colours exactly.
  for (int i = 0; grayTable && i < colors; i++) grayTable = EntryIsGray(t[i]);
  // Two equal grays cannot tell black from white, so such a page goes to DCT instead. Only which
  // entry is lighter is kept here: a table of 50 and 200 reads back as black and white.
  if (depth == 1 && grayTable && colors >= 2 && t[0].rgbRed != t[1].rgbRed) {
    // Black and white: group 4 with a set bit black.
    bool invert = t[1].rgbRed > t[0].rgbRed;
    if (!EncodeG4(bmi, invert, &img->data)) return Fail(WYXPDF_ERR_COMPRESS, "group 4 coding failed");
    // /K -1 selects group 4. /BlackIs1 keeps its default of false, so a PDF viewer decodes black
    // pixels to 0, which is black in DeviceGray.
    snprintf(head, sizeof head,
             "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
             "/DecodeParms << /K -1 /Columns %d /Rows %d >>",
             width, height);
  } else if (grayTable || rgbLike) {
    bool gray = grayTable;
    std::vector<BYTE> line((size_t)width * 3 + 4);
    // For a bit-field bitmap the colour masks stand where the table would be; a green mask of
    // 0x07E0 means six green bits. Other 16-bit pages are read as five bits per colour.
    bool is565 = depth == 16 && bmi->biCompression == BI_BITFIELDS && ((const DWORD*)t)[1] == 0x07E0;
    // Delivers one row as gray or blue-green-red samples. 24-bit rows are passed as they lie in
    // the bitmap; the others are expanded into `line`, which the next call overwrites.
    auto row = [&](int y) -> const BYTE* {
      const BYTE* src = RowFromTop(bmi, y);
      if (depth == 24) return src;
      for (int x = 0; x < width; x++) {
        if (gray) {
          int perByte = 8 / depth;
          // The leftmost pixel lies in the high bits. At 4 bits, pixel 0 is shifted by 8 - 4 * 1 =
          // 4 and pixel 1 by 8 - 4 * 2 = 0. An index beyond the table gives black.
          int i = (src[x / perByte] >> (8 - depth * (x % perByte + 1))) & ((1 << depth) - 1);
          line[(size_t)x] = i < colors ? t[i].rgbRed : 0;
        } else if (depth == 32) {
          memcpy(&line[3 * (size_t)x], src + 4 * (size_t)x, 3);
        } else {
          unsigned v = src[2 * x] | src[2 * x + 1] << 8;
          // Each colour is then scaled so that its largest value becomes 255: 0xF800 in 5-6-5 form
          // has red 31, and 31 * 255 / 31 = 255, with green and blue 0.
          unsigned r = is565 ? v >> 11 : (v >> 10) & 31, g = is565 ? (v >> 5) & 63 : (v >> 5) & 31, b = v & 31;
          line[3 * (size_t)x] = (BYTE)(b * 255 / 31);
          line[3 * (size_t)x + 1] = (BYTE)(g * 255 / (is565 ? 63 : 31));
          line[3 * (size_t)x + 2] = (BYTE)(r * 255 / 31);
        }
      }
      return line.data();
    };
    if (!EncodeDct(width, height, gray, quality, row, &img->data))
      return Fail(WYXPDF_ERR_COMPRESS, "DCT coding of a %dx%d page failed", width, height);
    snprintf(head, sizeof head, "/ColorSpace /%s /BitsPerComponent 8 /Filter /DCTDecode",
             gray ? "DeviceGray" : "DeviceRGB");
  } else {
    // A colour table: indexed samples, Flate.
    size_t rowBytes = (size_t)(((uint64_t)width * depth + 7) / 8);
    // PDF rows end at a whole byte, bitmap rows at four. Ten pixels at 4 bits take (40 + 7) / 8 =
    // 5 bytes here but 8 in the bitmap, so the rows are copied one by one without the padding.
    std::vector<BYTE> raw(rowBytes * (size_t)height);
    for (int y = 0; y < height; y++) memcpy(raw.data() + rowBytes * (size_t)y, RowFromTop(bmi, y), rowBytes);
    // The worst-case size lets compress2 finish in one call; it then sets n to the length used,
    // and the second resize cuts the stream to that.
    uLongf n = compressBound((uLong)raw.size());
    img->data.resize(n);
    if (compress2(img->data.data(), &n, raw.data(), (uLong)raw.size(), 6) != Z_OK)
      return Fail(WYXPDF_ERR_COMPRESS, "Flate coding failed");
    img->data.resize(n);
    // The table is written in full, with black for missing entries, since ReadIndexed demands
    // exactly six hex digits for each possible index: 96 at 4 bits, 1536 at 8.
    int entries = 1 << depth;
    std::string table;
    for (int i = 0; i < entries; i++) {
      RGBQUAD q = i < colors ? t[i] : RGBQUAD{0, 0, 0, 0};
      char hex[8];
      snprintf(hex, sizeof hex, "%02X%02X%02X", q.rgbRed, q.rgbGreen, q.rgbBlue);
      table += hex;
    }
    // /Indexed takes the highest index rather than the count, hence 15 for 16 entries. The table
    // goes straight into the string because it can be far longer than `head`.
    img->dict = "/ColorSpace [/Indexed /DeviceRGB " + std::to_string(entries - 1) + " <" + table + ">] ";
    snprintf(head, sizeof head, "/BitsPerComponent %d /Filter /FlateDecode", depth);
  }
  img->dict += head;
  return 0;
}

double PageDpi(LONG ppm) {
  double dpi = PpmToDpi(ppm);
  return dpi > 0 ? dpi : 72;
}

// Puts out three objects: the image, the content stream that draws it, and the page. The reader
// finds them again by the exact spelling used here, such as "/Im0 " before the image number and
// ">>\nstream\n" before the data, so changes to these texts have to be matched in Reader.
int WritePage(Document* doc, const BITMAPINFOHEADER* bmi) {
  if (doc->failure) return doc->failure;
  if ((int)doc->pages.size() >= kMaxPages) return Fail(WYXPDF_ERR_UNSUPPORTED, "more than %d pages", kMaxPages);
  PageImage img;
  // Coding comes before any object number is taken. A refused page thus leaves no unused entry in
  // the table, and the caller may go on with other pages.
  if (int r = MakePageImage(bmi, &img)) return r;
  int width = Width(bmi), height = Height(bmi);
  // The two resolutions are applied separately, so pixels that are not square keep their shape.
  // 1700 pixels at 200 dpi give 1700 * 72 / 200 = 612 points.
  double w = width * 72.0 / PageDpi(bmi->biXPelsPerMeter), h = height * 72.0 / PageDpi(bmi->biYPelsPerMeter);
  int image = doc->NewObject(), content = doc->NewObject(), page = doc->NewObject();
  char draw[128];
  // The matrix stretches the unit square, in which PDF draws images, to the full page. The length
  // counts the final line feed, so "endstream" can follow directly in the content object.
  int drawLength = snprintf(draw, sizeof draw, "q %.4f 0 0 %.4f 0 0 cm /Im0 Do Q\n", w, h);
  bool ok = doc->Begin(image) &&
            doc->Text("<< /Type /XObject /Subtype /Image /Width %d /Height %d %s /Length %zu >>\nstream\n", width,
                      height, img.dict.c_str(), img.data.size()) &&
            doc->out.Put(img.data.data(), img.data.size()) && doc->Text("\nendstream\nendobj\n") &&
            doc->Begin(content) && doc->Text("<< /Length %d >>\nstream\n%sendstream\nendobj\n", drawLength, draw) &&
            doc->Begin(page) &&
            doc->Text("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.4f %.4f] /Resources << /XObject << /Im0 %d 0 R "
                      ">> /ProcSet [/PDF /ImageB /ImageC /ImageI] >> /Contents %d 0 R >>\nendobj\n",
                      w, h, image, content);
  // Part of the page may already be out, so the document cannot go on. The code is kept and later
  // calls return it without reporting again.
  if (!ok) return doc->failure = Fail(WYXPDF_ERR_FAILURE, "PDF write failed");
  // Added only after the whole page went out, so the page tree lists complete pages only.
  doc->pages.push_back(page);
  Log("PDF page %zu: %dx%d", doc->pages.size(), width, height);
  return 0;
}

// Has to be the first output, since IsOurs looks for the marker within the first 64 bytes. The
// result of Text is not needed here: Output remembers a failure, and the next page or the end
// reports it.
void WriteHeader(Document* doc) {
  // The binary comment says the file holds binary data; the marker says who
  // wrote it.
  doc->Text("%%PDF-1.4\n%%\xE2\xE3\xCF\xD3\n%s %d.%02d\n", kMarker, kVersion / 100, kVersion % 100);
}

// Writes the page tree, Info, catalog, cross-reference table and trailer.
int FinishDocument(Document* doc) {
  if (doc->failure) return doc->failure;
  // The document properties are read at the end, so titles and the like may still be set after
  // pages have been written.
  std::string title, author, subject, keywords, creator, producer;
  {
    Settings& s = Config();
    std::lock_guard<std::mutex> hold(s.lock);
    title = s.title, author = s.author, subject = s.subject, keywords = s.keywords;
    creator = s.creator, producer = s.producer;
  }
  // Gives, for two pages, "6 0 R 9 0 R ", the form that Reader::Open steps through.
  std::string kids;
  for (int p : doc->pages) kids += std::to_string(p) + " 0 R ";
  time_t now = time(nullptr);
  struct tm tmNow;
  gmtime_r(&now, &tmNow);
  char date[32];
  strftime(date, sizeof date, "D:%Y%m%d%H%M%SZ", &tmNow);
  std::string info = "/Producer " + Literal(producer) + " /Creator " + Literal(creator) + " /CreationDate " +
                     Literal(date);
  if (!title.empty()) info += " /Title " + Literal(title);
  if (!author.empty()) info += " /Author " + Literal(author);
  if (!subject.empty()) info += " /Subject " + Literal(subject);
  if (!keywords.empty()) info += " /Keywords " + Literal(keywords);
  bool ok = doc->Begin(2) && doc->Text("<< /Type /Pages /Kids [%s] /Count %zu >>\nendobj\n", kids.c_str(),
                                       doc->pages.size()) &&
            doc->Begin(3) && doc->Text("<< %s >>\nendobj\n", info.c_str()) && doc->Begin(1) &&
            doc->Text("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
  // Taken after the last object and before the table, because startxref must give the place of the
  // word "xref" itself.
  uint64_t xref = doc->out.Offset();
  // Each entry must be exactly 20 bytes: ten digits, a space, five digits, a space, the letter, a
  // space and a line feed. Readers, the one below included, reach entry i by multiplication.
  ok = ok && doc->Text("xref\n0 %zu\n0000000000 65535 f \n", doc->offsets.size());
  for (size_t i = 1; ok && i < doc->offsets.size(); i++)
    ok = doc->Text("%010llu 00000 n \n", (unsigned long long)doc->offsets[i]);
  ok = ok && doc->Text("trailer\n<< /Size %zu /Root 1 0 R /Info 3 0 R >>\nstartxref\n%llu\n%%%%EOF\n",
                       doc->offsets.size(), (unsigned long long)xref);
  if (!ok) return doc->failure = Fail(WYXPDF_ERR_FAILURE, "PDF write failed");
  return 0;
}

// Finishes, closes and deletes the document even after a failure, so a new one can be begun
// afterwards. The file is kept only if everything succeeded. The first error is the one returned,
// and a failing close is reported only when nothing failed before it.
int EndDocument() {
  std::lock_guard<std::mutex> hold(g_docLock);
  if (!g_doc) return Fail(WYXPDF_ERR_FAILURE, "no PDF document open");
  int result = FinishDocument(g_doc);
  if (!g_doc->out.Close(result == 0) && result == 0) result = Fail(WYXPDF_ERR_FAILURE, "PDF write failed");
  Log("PDF end, %zu pages => %d", g_doc->pages.size(), result);
  delete g_doc;
  g_doc = nullptr;
  return result;
}

// ---- reading --------------------------------------------------------------------------

class Reader {
 public:
  // Keeps only the pointer, so the data must outlive the reader. Open has to succeed before Page
  // is called, as it fills the offsets and the page list.
  Reader(const BYTE* data, size_t size) : data_(data), size_(size) {}

  // 0, or the library code with the error reported.
  int Open() {
    if (!IsOurs(data_, size_)) return Fail(WYXPDF_ERR_NOT_OURS, "only PDF documents written by WYXPdf are read");
    // The trailer stands at the very end, so the last 1024 bytes are enough, and the last
    // "startxref" in them counts. The 9 added below is the length of that word.
    size_t tail = size_ > 1024 ? size_ - 1024 : 0;
    std::string end((const char*)data_ + tail, size_ - tail);
    size_t at = end.rfind("startxref");
    if (at == std::string::npos) return Fail(WYXPDF_ERR_INVALID, "no cross-reference offset");
    unsigned long long xref = strtoull(end.c_str() + at + 9, nullptr, 10);
    // Compared without adding to the offset: a huge one would wrap round.
    if (xref > size_ || size_ - xref < 32 || memcmp(data_ + xref, "xref", 4) != 0)
      return Fail(WYXPDF_ERR_INVALID, "cross-reference table not found");
    const char* p = (const char*)data_ + xref + 4;
    const char* limit = (const char*)data_ + size_;
    char* next;
    long first = strtol(p, &next, 10);
    long count = strtol(next, &next, 10);
    // Only a single table starting at object 0 is accepted, as FinishDocument writes it. Even a
    // document without pages has four entries.
    if (first != 0 || count < 4 || (size_t)count > kMaxObjects) return Fail(WYXPDF_ERR_INVALID, "cross-reference table damaged");
    while (next < limit && (*next == ' ' || *next == '\r' || *next == '\n')) next++;
    // Checked before the resize and the loop, so a false count cannot lead past the data.
    if ((size_t)(limit - next) < (size_t)count * 20) return Fail(WYXPDF_ERR_INVALID, "cross-reference table cut short");
    offsets_.resize((size_t)count);
    for (long i = 0; i < count; i++) {
      const char* e = next + 20 * i;
      unsigned long long off = strtoull(e, nullptr, 10);
      // Column 17 holds the letter: 10 digits, a space, 5 digits and a space come before it. Entry
      // 0 is the free one and is not tested. Offsets past this point lie inside the data, which
      // Object and StreamStart rely on when they subtract them from the size.
      if (i > 0 && (e[17] != 'n' || off >= size_)) return Fail(WYXPDF_ERR_INVALID, "object %ld not in the file", i);
      offsets_[(size_t)i] = off;
    }
    // The page tree is taken by its fixed number rather than through the trailer and catalog.
    std::string pages = Object(2);
    size_t kids = pages.find("/Kids [");
    if (kids == std::string::npos) return Fail(WYXPDF_ERR_INVALID, "no page tree");
    const char* k = pages.c_str() + kids + 7;
    while (*k && *k != ']') {
      long n = strtol(k, &next, 10);
      if (next == k) return Fail(WYXPDF_ERR_INVALID, "page tree damaged");
      // Numbers up to 3 belong to the catalog, page tree and Info dictionary, so a page can only
      // come after them, and it must have an entry in the table.
      if (n <= 3 || n >= count || pages_.size() >= (size_t)kMaxPages) return Fail(WYXPDF_ERR_INVALID, "page %ld damaged", n);
      pages_.push_back((int)n);
      k = next;
      // In "6 0 R 9 0 R" strtol takes the 6, the two rounds step over "0" and "R", and the next
      // number read is 9.
      for (int skip = 0; skip < 2; skip++) {  // "0 R"
        while (*k == ' ') k++;
        while (*k && *k != ' ' && *k != ']') k++;
      }
      while (*k == ' ') k++;
    }
    return 0;
  }

  int Pages() const { return (int)pages_.size(); }

  // Takes an index from 0. The page object leads to the image object, whose filter and bit depth
  // select the decoder. The result is an unlocked bitmap that owns its pixels, so the document's
  // bytes may be freed; null on failure.
  HGLOBAL Page(int index) {
    if (index < 0 || index >= Pages()) {
      Fail(WYXPDF_ERR_INVALID, "page %d not in the document (%d pages)", index, Pages());
      return nullptr;
    }
    std::string page = Object(pages_[(size_t)index]);
    double box[4] = {0, 0, 0, 0};
    size_t mb = page.find("/MediaBox [");
    // Number gives -1 when the key is missing, so the test for 3 or less also catches a page
    // without an image.
    long image = Number(page, "/Im0");
    if (mb == std::string::npos || image <= 3 || (size_t)image >= offsets_.size()) {
      Fail(WYXPDF_ERR_INVALID, "page %d damaged", index);
      return nullptr;
    }
    const char* b = page.c_str() + mb + 11;
    // strtod moves `b` on past each number, so the four values are read in turn.
    for (double& v : box) v = strtod(b, (char**)&b);
    std::string dict = Object((int)image);
    long width = Number(dict, "/Width"), height = Number(dict, "/Height"), bpc = Number(dict, "/BitsPerComponent");
    long length = Number(dict, "/Length");
    size_t streamAt = StreamStart((int)image);
    // The stream must lie wholly inside the data; the length is compared with what remains after
    // its start, so no sum can overflow.
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension || length <= 0 ||
        streamAt == 0 || (uint64_t)length > size_ - streamAt) {
      Fail(WYXPDF_ERR_INVALID, "image of page %d damaged", index);
      return nullptr;
    }
    const BYTE* stream = data_ + streamAt;
    HGLOBAL dib = nullptr;
    if (dict.find("/CCITTFaxDecode") != std::string::npos && bpc == 1) {
      dib = ReadG4(stream, (size_t)length, (uint32_t)width, (uint32_t)height);
    } else if (dict.find("/DCTDecode") != std::string::npos && bpc == 8) {
      // The colour space fixes the depth of the bitmap, and DecodeDct then refuses a stream whose
      // component count disagrees.
      bool gray = dict.find("/DeviceGray") != std::string::npos;
      BITMAPINFOHEADER* bmi;
      dib = NewBitmap(width, height, gray ? 8 : 24, gray ? 256 : 0, &bmi);
      if (dib) {
        if (gray) SetGrayRamp(bmi, false);
        if (!DecodeDct(stream, (size_t)length, (uint32_t)width, (uint32_t)height, gray ? 1 : 3, bmi)) {
          DiscardBitmap(dib);
          dib = nullptr;
          Fail(WYXPDF_ERR_DECOMPRESS, "DCT data of page %d damaged", index);
        } else {
          GlobalUnlock(dib);
        }
      }
    } else if (dict.find("/FlateDecode") != std::string::npos && dict.find("/Indexed") != std::string::npos &&
               (bpc == 1 || bpc == 4 || bpc == 8)) {
      dib = ReadIndexed(dict, stream, (size_t)length, (int)width, (int)height, (int)bpc);
    } else {
      Fail(WYXPDF_ERR_UNSUPPORTED, "image coding of page %d not supported", index);
    }
    if (dib && box[2] > box[0] && box[3] > box[1]) {
      BITMAPINFOHEADER* bmi = (BITMAPINFOHEADER*)GlobalLock(dib);
      // Undoes the sum in WritePage: 1700 pixels across 612 points give 1700 * 72 / 612 = 200 dpi.
      // A bitmap written without a resolution comes back with 72 dpi, the value its page was
      // measured with.
      bmi->biXPelsPerMeter = DpiToPpm(width * 72.0 / (box[2] - box[0]));
      bmi->biYPelsPerMeter = DpiToPpm(height * 72.0 / (box[3] - box[1]));
      GlobalUnlock(dib);
    }
    return dib;
  }

  // Looks at the header only, so a yes does not mean that the document is whole. The line feed
  // before the marker and the space after it make sure it stands as a line of its own.
  static bool IsOurs(const BYTE* data, size_t size) {
    if (!data || size < 32 || memcmp(data, "%PDF-1.4\n", 9) != 0) return false;
    std::string head((const char*)data, size < 64 ? size : 64);
    return head.find(std::string("\n") + kMarker + " ") != std::string::npos;
  }

 private:
  // The text of an object from "N 0 obj" to its "stream" or "endobj", at
  // most kMaxObjectText bytes.
  std::string Object(int n) const {
    // Any mismatch gives an empty text. Callers need no separate test: their searches then find
    // nothing and report the damage.
    if (n <= 0 || (size_t)n >= offsets_.size()) return {};
    uint64_t at = offsets_[(size_t)n];
    size_t take = (size_t)std::min<uint64_t>(kMaxObjectText, size_ - at);
    std::string text((const char*)data_ + at, take);
    char expect[32];
    snprintf(expect, sizeof expect, "%d 0 obj", n);
    if (text.rfind(expect, 0) != 0) return {};
    // A word that is not found gives npos, the largest value, so the smaller of the two is the
    // first one present.
    size_t end = std::min(text.find("stream"), text.find("endobj"));
    if (end == std::string::npos) return {};
    text.resize(end);
    return text;
  }
  // Where the data of object n begins, or 0 when there is no stream; a real start is at least 10,
  // the length of ">>\nstream\n". The inner ">>" of the fax parameters is followed by a space and
  // so does not match.
  size_t StreamStart(int n) const {
    uint64_t at = offsets_[(size_t)n];
    size_t take = (size_t)std::min<uint64_t>(kMaxObjectText, size_ - at);
    std::string text((const char*)data_ + at, take);
    size_t s = text.find(">>\nstream\n");
    return s == std::string::npos ? 0 : (size_t)at + s + 10;
  }
  // The value after the first occurrence of the key and a space. Missing, negative and over-large
  // values all become -1, so callers test only for a usable range, and a result fits an int.
  static long Number(const std::string& text, const char* key) {
    size_t at = text.find(std::string(key) + " ");
    if (at == std::string::npos) return -1;
    const char* p = text.c_str() + at + strlen(key);
    char* end;
    long v = strtol(p, &end, 10);
    return end == p || v < 0 || v > INT_MAX ? -1 : v;
  }
  HGLOBAL ReadG4(const BYTE* stream, size_t length, uint32_t width, uint32_t height) {
    std::vector<BYTE> rows;
    if (!DecodeG4(stream, length, width, height, &rows)) {
      Fail(WYXPDF_ERR_DECOMPRESS, "group 4 data damaged");
      return nullptr;
    }
    BITMAPINFOHEADER* bmi;
    HGLOBAL dib = NewBitmap(width, height, 1, 2, &bmi);
    if (!dib) return nullptr;
    SetGrayRamp(bmi, false);  // 0 black, 1 white: the decoded set bits are black
    // DecodeG4 gives rows packed to bytes, while those of the bitmap are padded, so each is placed
    // by itself and its bits flipped, because here 1 is white.
    size_t rowBytes = (width + 7) / 8;
    for (uint32_t y = 0; y < height; y++) {
      BYTE* row = RowFromTop(bmi, (int)y);
      for (size_t i = 0; i < rowBytes; i++) row[i] = (BYTE)~rows[rowBytes * y + i];
    }
    GlobalUnlock(dib);
    return dib;
  }
  HGLOBAL ReadIndexed(const std::string& dict, const BYTE* stream, size_t length, int width, int height, int bpc) {
    size_t hex = dict.find('<', dict.find("/Indexed"));
    size_t hexEnd = hex == std::string::npos ? hex : dict.find('>', hex);
    int entries = 1 << bpc;
    // The digits between the brackets must be exactly six for each entry, so the substrings taken
    // below are complete.
    if (hexEnd == std::string::npos || hexEnd - hex - 1 != (size_t)entries * 6) {
      Fail(WYXPDF_ERR_INVALID, "colour table damaged");
      return nullptr;
    }
    size_t rowBytes = (size_t)(((uint64_t)width * bpc + 7) / 8);
    uLongf expected = (uLongf)(rowBytes * (size_t)height), got = expected;
    std::vector<BYTE> raw(expected);
    // uncompress stops at the size of the output: no more than the image.
    if (uncompress(raw.data(), &got, stream, (uLong)length) != Z_OK || got != expected) {
      Fail(WYXPDF_ERR_DECOMPRESS, "Flate data damaged");
      return nullptr;
    }
    BITMAPINFOHEADER* bmi;
    HGLOBAL dib = NewBitmap(width, height, bpc, entries, &bmi);
    if (!dib) return nullptr;
    RGBQUAD* t = ColorTable(bmi);
    for (int i = 0; i < entries; i++) {
      unsigned rgb = (unsigned)strtoul(dict.substr(hex + 1 + 6 * (size_t)i, 6).c_str(), nullptr, 16);
      // The text is red, green, blue but RGBQUAD begins with blue: "FF8000" becomes blue 0x00,
      // green 0x80, red 0xFF.
      t[i] = RGBQUAD{(BYTE)rgb, (BYTE)(rgb >> 8), (BYTE)(rgb >> 16), 0};
    }
    for (int y = 0; y < height; y++) memcpy(RowFromTop(bmi, y), raw.data() + rowBytes * (size_t)y, rowBytes);
    GlobalUnlock(dib);
    return dib;
  }

  const BYTE* data_;
  size_t size_;
  std::vector<uint64_t> offsets_;
  std::vector<int> pages_;
};

// Reports its own errors, so callers just return. A file that turns out shorter than its stated
// size is refused; an empty one succeeds here and is then turned down by Reader::IsOurs.
bool ReadWholeFile(const char* path, std::vector<BYTE>* out) {
  int fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) {
    Fail(WYXPDF_ERR_READ, "cannot open %s", path ? path : "(null)");
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && (uint64_t)st.st_size <= kMaxFileBytes;
  if (ok) {
    out->resize((size_t)st.st_size);
    size_t got = 0;
    while (got < out->size()) {
      ssize_t r = read(fd, out->data() + got, out->size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += (size_t)r;
    }
    ok = got == out->size();
  }
  close(fd);
  if (!ok) Fail(WYXPDF_ERR_READ, "%s: not readable or too large", path);
  return ok;
}

HGLOBAL LoadPage(const BYTE* data, size_t size, int page) {
  Reader reader(data, size);
  if (reader.Open() != 0) return nullptr;
  return reader.Page(page);
}

// Answers -1 for any failure instead of the library code, which remains in the thread's error
// record.
int CountPages(const BYTE* data, size_t size) {
  Reader reader(data, size);
  return reader.Open() == 0 ? reader.Pages() : -1;
}

// One setter for all the text settings, the field being chosen by the member pointer. Null clears
// the text.
void SetText(std::string Settings::*field, const char* text) {
  Settings& s = Config();
  std::lock_guard<std::mutex> hold(s.lock);
  s.*field = text ? text : "";
}

// The comma reports the error and then yields -1, unlike the entries that return the library code
// of Fail.
int NotOffered(const char* what) { return Fail(WYXPDF_ERR_UNSUPPORTED, "%s not supported", what), -1; }

}  // namespace

// ---- writing entries ------------------------------------------------------------------

WYX_EXPORT int WYXPDF_BeginMultipageFile(const char* path, int append) {
  ClearError();
  std::lock_guard<std::mutex> hold(g_docLock);
  if (g_doc) return Fail(WYXPDF_ERR_FAILURE, "a PDF document is already open");
  if (append) Log("appending is not offered: %s is written anew", path ? path : "");
  Document* doc = new Document;
  // Opened before g_doc is set, so a failure leaves no document open and the next begin can
  // succeed.
  if (!path || !doc->out.OpenFile(path)) {
    delete doc;
    return Fail(WYXPDF_ERR_CREATE, "cannot create %s", path ? path : "(null)");
  }
  WriteHeader(doc);
  g_doc = doc;
  return 0;
}

WYX_EXPORT int WYXPDF_BeginMultipage(WYXPDF_Sink* sink) {
  ClearError();
  std::lock_guard<std::mutex> hold(g_docLock);
  if (g_doc) return Fail(WYXPDF_ERR_FAILURE, "a PDF document is already open");
  if (!sink || !sink->write) return Fail(WYXPDF_ERR_FAILURE, "no sink");
  g_doc = new Document;
  // The caller keeps ownership of the sink and has to leave it in place until the document has
  // ended.
  g_doc->out.UseSink(sink);
  WriteHeader(g_doc);
  return 0;
}

WYX_EXPORT int WYXPDF_DibWritePage(HGLOBAL dib) {
  ClearError();
  std::lock_guard<std::mutex> hold(g_docLock);
  if (!g_doc) return Fail(WYXPDF_ERR_FAILURE, "no PDF document open");
  const BITMAPINFOHEADER* bmi = dib ? (const BITMAPINFOHEADER*)GlobalLock(dib) : nullptr;
  if (!bmi) return Fail(WYXPDF_ERR_IMAGE, "page cannot be locked");
  // The header is checked against the size of the memory block before it is used, which the entry
  // taking a bare header cannot do. The block is unlocked on both outcomes.
  int result = HeaderUsable(bmi, GlobalSize(dib)) ? WritePage(g_doc, bmi) : Fail(WYXPDF_ERR_IMAGE, "page is not a usable bitmap");
  GlobalUnlock(dib);
  return result;
}

WYX_EXPORT int WYXPDF_EndMultipageFile() {
  ClearError();
  return EndDocument();
}

WYX_EXPORT int WYXPDF_EndMultipage() {
  ClearError();
  return EndDocument();
}

WYX_EXPORT int WYXPDF_BmiWriteToFile(const BITMAPINFOHEADER* bmi, const char* path, int append) {
  ClearError();
  if (!bmi) return Fail(WYXPDF_ERR_IMAGE, "no image");
  int result = WYXPDF_BeginMultipageFile(path, append);
  if (result) return result;
  {
    // Held only around the page: the begin and end steps take g_docLock themselves, and locking it
    // twice on one thread would hang.
    std::lock_guard<std::mutex> hold(g_docLock);
    result = WritePage(g_doc, bmi);
    // A page refused by MakePageImage does not mark the document as failed. Doing so here makes
    // EndDocument remove the file instead of leaving a document without pages.
    if (result) g_doc->failure = result;
  }
  // EndDocument is called directly because WYXPDF_EndMultipageFile would first clear the error
  // recorded for the page. The page's error takes precedence over that of the end.
  int end = EndDocument();
  return result ? result : end;
}

// ---- reading entries ------------------------------------------------------------------

WYX_EXPORT HGLOBAL WYXPDF_DibFromBuffer(const void* data, size_t length, int page, const char*) {
  ClearError();
  return LoadPage((const BYTE*)data, length, page);
}

WYX_EXPORT HGLOBAL WYXPDF_DibFromFile(const char* path, int page, const char*) {
  ClearError();
  std::vector<BYTE> bytes;
  // The buffer is freed on return, which is possible because the bitmap holds its own copy of the
  // pixels.
  return ReadWholeFile(path, &bytes) ? LoadPage(bytes.data(), bytes.size(), page) : nullptr;
}

WYX_EXPORT int WYXPDF_CountPagesInBuffer(const void* data, size_t length) {
  ClearError();
  return CountPages((const BYTE*)data, length);
}

WYX_EXPORT int WYXPDF_CountPagesInFile(const char* path) {
  ClearError();
  std::vector<BYTE> bytes;
  return ReadWholeFile(path, &bytes) ? CountPages(bytes.data(), bytes.size()) : -1;
}

WYX_EXPORT int WYXPDF_IsOneOfOurs(const void* data, size_t length) {
  return Reader::IsOurs((const BYTE*)data, length) ? 1 : 0;
}

// Documents written here are never encrypted.
WYX_EXPORT int WYXPDF_IsEncrypted(const char*) { return 0; }

WYX_EXPORT int WYXPDF_LoadDibsFromFile(const char*, HGLOBAL*, int) { return NotOffered("loading several pages"); }
WYX_EXPORT int WYXPDF_ReadDocumentProperty(const char*, const char*, char* buffer, int size) {
  // Leaves the caller with an empty, terminated string even though the call fails.
  if (buffer && size > 0) buffer[0] = 0;
  return NotOffered("document properties");
}

// ---- settings -------------------------------------------------------------------------

WYX_EXPORT int WYXPDF_Version() { return kVersion; }
WYX_EXPORT void WYXPDF_SetJpegQuality(int quality) {
  Settings& s = Config();
  std::lock_guard<std::mutex> hold(s.lock);
  s.jpegQuality = quality;
}
WYX_EXPORT void WYXPDF_SetTitle(const char* text) { SetText(&Settings::title, text); }
WYX_EXPORT void WYXPDF_SetAuthor(const char* text) { SetText(&Settings::author, text); }
WYX_EXPORT void WYXPDF_SetSubject(const char* text) { SetText(&Settings::subject, text); }
WYX_EXPORT void WYXPDF_SetKeywords(const char* text) { SetText(&Settings::keywords, text); }
WYX_EXPORT void WYXPDF_SetCreator(const char* text) { SetText(&Settings::creator, text); }
WYX_EXPORT void WYXPDF_SetProducer(const char* text) { SetText(&Settings::producer, text); }
WYX_EXPORT void WYXPDF_SetOpenPassword(const char* text) { SetText(&Settings::openPassword, text); }
WYX_EXPORT void WYXPDF_SetErrorHandler(WYXPDF_ErrorHandler handler) {
  Settings& s = Config();
  std::lock_guard<std::mutex> hold(s.lock);
  s.errorHandler = handler;
}
WYX_EXPORT void WYXPDF_SetLogHandler(WYXPDF_LogHandler handler) {
  Settings& s = Config();
  std::lock_guard<std::mutex> hold(s.lock);
  s.logHandler = handler;
}

// Not offered by this sibling.
WYX_EXPORT int WYXPDF_DrawText(double, double, const char*) { return NotOffered("text drawing"); }
// The text setters without a result do nothing and report nothing, while the entries that answer
// through NotOffered reach the error handler.
WYX_EXPORT void WYXPDF_SetTextSize(double) {}
WYX_EXPORT void WYXPDF_SetTextHorizontalScaling(double) {}
WYX_EXPORT void WYXPDF_SetTextRenderMode(int) {}
WYX_EXPORT int WYXPDF_GetTextRenderMode() { return 0; }
WYX_EXPORT int WYXPDF_SetMediaBox(double, double, double, double) { return NotOffered("media boxes"); }
WYX_EXPORT int WYXPDF_SetCompression(int) { return NotOffered("compression choices"); }
WYX_EXPORT int WYXPDF_GetCompression() { return -1; }
// The answer is -1 here too, converted to double, so callers must test for a negative width before
// adding it up.
WYX_EXPORT double WYXPDF_AnsiTextWidth(const char*) { return NotOffered("text widths"); }
WYX_EXPORT int WYXPDF_SetUserPassword(const char*) { return NotOffered("passwords"); }
WYX_EXPORT int WYXPDF_SetOwnerPassword(const char*) { return NotOffered("passwords"); }
WYX_EXPORT int WYXPDF_SetPermissions(int) { return NotOffered("permissions"); }
WYX_EXPORT int WYXPDF_GetPermissions() { return -1; }
WYX_EXPORT int WYXPDF_SetPDFACompliance(int) { return NotOffered("PDF/A"); }
WYX_EXPORT int WYXPDF_GetPDFACompliance() { return 0; }
