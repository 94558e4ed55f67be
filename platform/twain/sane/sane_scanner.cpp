// The scanner's thread of the data source over SANE (see sane_scanner.h).
#include "sane_scanner.h"

#include <chrono>
#include <cstring>

#include "sane_device.h"

namespace saneds {
namespace {

// A page's rows may take at most this many bytes (an A3 page in colour at
// 1200 dpi takes about 0.7 GB).
constexpr uint64_t kMaxPageBytes = 1ull << 31;
// How much one sane_read asks for.
constexpr SANE_Int kReadBytes = 64 * 1024;

int ChannelOf(SANE_Frame f) {
  switch (f) {
    case SANE_FRAME_RED: return 0;
    case SANE_FRAME_GREEN: return 1;
    case SANE_FRAME_BLUE: return 2;
    default: return -1;
  }
}

// The bytes a frame's row needs for `width` pixels.
uint64_t FrameRowBytes(const SANE_Parameters& p, int width) {
  // A gray frame or a single colour pass has one sample per pixel. The sum rounds up to whole
  // bytes: 1001 pixels at depth 1 give (1001 + 7) / 8 = 126.
  int samples = p.format == SANE_FRAME_RGB ? 3 : 1;
  return (static_cast<uint64_t>(width) * samples * static_cast<uint64_t>(p.depth) + 7) / 8;
}

// Lets through only what ConvertRow can read. A longer bytes_per_line is accepted as padding; a
// shorter one would make the conversion read past the row.
bool SupportedFrame(const SANE_Parameters& p) {
  if (p.format != SANE_FRAME_GRAY && p.format != SANE_FRAME_RGB && ChannelOf(p.format) < 0) return false;
  if (p.depth != 1 && p.depth != 8 && p.depth != 16) return false;
  return p.pixels_per_line > 0 && p.bytes_per_line > 0 &&
         static_cast<uint64_t>(p.bytes_per_line) >= FrameRowBytes(p, p.pixels_per_line);
}

// One sample of a frame row: 8 bits, or the high byte of a 16-bit sample in
// the host's order; a 1-bit sample is full or nothing.
uint8_t Sample(const SANE_Parameters& p, const uint8_t* in, size_t index) {
  if (p.depth == 8) return in[index];
  if (p.depth == 16) {
    uint16_t v;
    std::memcpy(&v, in + 2 * index, 2);
    return static_cast<uint8_t>(v >> 8);
  }
  // The leftmost pixel sits in the top bit: index 10 reads byte 1 shifted right by 5.
  return (in[index / 8] >> (7 - index % 8)) & 1 ? 255 : 0;
}

}  // namespace

// Sizes the converted row, not SANE's: gray and colour samples take one byte each whatever the
// frame's depth, since ConvertRow reduces them to 8 bits.
uint32_t RowBytes(PageKind kind, int width) {
  uint64_t w = width > 0 ? static_cast<uint64_t>(width) : 0;
  switch (kind) {
    case PageKind::BlackWhite: return static_cast<uint32_t>((w + 7) / 8);
    case PageKind::Gray: return static_cast<uint32_t>(w);
    case PageKind::Rgb: return static_cast<uint32_t>(w * 3);
  }
  return 0;
}

void ConvertRow(const SANE_Parameters& p, int channel, PageKind kind, int width, const uint8_t* in, uint8_t* out) {
  size_t w = static_cast<size_t>(width);
  if (kind == PageKind::BlackWhite) {
    // SANE's 1 is black; the row's 0 is.
    for (size_t i = 0; i < (w + 7) / 8; ++i) out[i] = static_cast<uint8_t>(~in[i]);
    return;
  }
  if (kind == PageKind::Gray) {
    if (p.depth == 8) std::memcpy(out, in, w);
    else
      for (size_t x = 0; x < w; ++x) out[x] = Sample(p, in, x);
    return;
  }
  // A colour pass writes only its own byte of each triple, so `out` must still hold what the
  // earlier passes put there.
  if (channel >= 0) {
    for (size_t x = 0; x < w; ++x) out[3 * x + static_cast<size_t>(channel)] = Sample(p, in, x);
    return;
  }
  if (p.format == SANE_FRAME_GRAY) {  // a gray frame on a colour page
    for (size_t x = 0; x < w; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = Sample(p, in, x);
    return;
  }
  if (p.depth == 8) std::memcpy(out, in, 3 * w);
  else
    for (size_t i = 0; i < 3 * w; ++i) out[i] = Sample(p, in, i);
}

// Stop comes first because assigning to a std::thread that is still joinable terminates the
// process. It also sets stop_ and cancel_, so both are cleared again before the new thread starts.
void Scanner::Begin(std::function<void()> started) {
  Stop();
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = false;
    wanted_ = 1;
    current_.reset();
  }
  cancel_ = false;
  thread_ = std::thread(&Scanner::Run, this, std::move(started));
}

// Asks Run for one more page, waits until that page is published, then until sane_start has
// answered for it. Call it only after the current page ended well: after a failed one Run makes no
// further page, and the wait lasts until Stop.
SANE_Status Scanner::Next() {
  std::shared_ptr<Page> page;
  {
    std::unique_lock<std::mutex> hold(lock_);
    if (!thread_.joinable() || stop_) return SANE_STATUS_CANCELLED;
    std::shared_ptr<Page> before = current_;
    ++wanted_;
    wake_.notify_all();
    wake_.wait(hold, [&] { return stop_ || current_ != before; });
    if (current_ == before) return SANE_STATUS_CANCELLED;
    page = current_;
  }
  std::unique_lock<std::mutex> hold(page->lock);
  page->changed.wait(hold, [&] { return page->started; });
  return page->startStatus;
}

// stop_ wakes the waits on wake_, while cancel_ is polled between reads. Once the join returns,
// Run has called sane_cancel. Without a running thread this does no harm, but the scanner's own
// thread must not call it, as it would join itself.
void Scanner::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  cancel_ = true;
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<Page> Scanner::Current() {
  std::lock_guard<std::mutex> hold(lock_);
  return current_;
}

void Scanner::Run(std::function<void()> started) {
  for (int begun = 0;;) {
    std::shared_ptr<Page> page;
    {
      std::unique_lock<std::mutex> hold(lock_);
      // One page is read per count in wanted_: Begin sets 1, so the first page starts at once;
      // Next raises it to 2 and the second follows.
      wake_.wait(hold, [&] { return stop_ || wanted_ > begun; });
      if (stop_) break;
      ++begun;
      page = std::make_shared<Page>();
      // Published before sane_start is called, so that callers can wait on the page itself for the
      // answer.
      current_ = page;
    }
    wake_.notify_all();
    ReadPage(page, begun == 1 ? &started : nullptr);
    {
      std::lock_guard<std::mutex> hold(page->lock);
      if (page->startStatus != SANE_STATUS_GOOD || page->condition || page->cancelled) break;
    }
  }
  // A failed page ends the batch; the thread still waits for the end.
  {
    std::unique_lock<std::mutex> hold(lock_);
    wake_.wait(hold, [&] { return stop_; });
  }
  std::lock_guard<std::mutex> device(*deviceLock_);
  sane_cancel(handle_);
}

void Scanner::ReadPage(const std::shared_ptr<Page>& page, const std::function<void()>* started) {
  SANE_Parameters p{};
  SANE_Status status;
  {
    std::lock_guard<std::mutex> device(*deviceLock_);
    status = sane_start(handle_);
    if (status == SANE_STATUS_GOOD) status = sane_get_parameters(handle_, &p);
  }
  auto finish = [&](TW_UINT16 condition, bool cancelled) {
    std::lock_guard<std::mutex> hold(page->lock);
    page->condition = condition;
    page->cancelled = cancelled;
    // The length becomes what really arrived: 3300 announced lines with 3000 read end as 3000, and
    // an unknown length (-1) becomes the row count.
    if (page->lines < 0 || page->rowsDone < page->lines) page->lines = page->rowsDone;
    page->finished = true;
    page->changed.notify_all();
  };
  if (status == SANE_STATUS_GOOD && !SupportedFrame(p)) status = SANE_STATUS_UNSUPPORTED;
  PageKind kind = p.format == SANE_FRAME_GRAY ? (p.depth == 1 ? PageKind::BlackWhite : PageKind::Gray) : PageKind::Rgb;
  int width = p.pixels_per_line;
  uint32_t rowBytes = RowBytes(kind, width);
  // Checked before the rows are allocated below, so an oversized page fails its start instead.
  if (status == SANE_STATUS_GOOD && p.lines > 0 && static_cast<uint64_t>(p.lines) * rowBytes > kMaxPageBytes)
    status = SANE_STATUS_NO_MEM;
  {
    std::lock_guard<std::mutex> hold(page->lock);
    page->startStatus = status;
    page->started = true;
    if (status == SANE_STATUS_GOOD) {
      page->kind = kind;
      page->width = width;
      page->lines = p.lines >= 0 ? p.lines : -1;
      page->unknownLength = p.lines < 0;
      page->rowBytes = rowBytes;
      if (p.lines > 0) page->rows.assign(static_cast<size_t>(p.lines) * rowBytes, 0);
    } else {
      // A failed start also counts as finished; otherwise a caller waiting for the page's end
      // would never wake.
      page->finished = true;
    }
    page->changed.notify_all();
  }
  // Runs after the page's lock is released, because the application it signals may ask about this
  // page straight away.
  if (started && *started) (*started)();
  if (status != SANE_STATUS_GOOD) return;
  std::vector<uint8_t> buffer(kReadBytes), partial;
  int knownLines = p.lines;
  for (;;) {
    int channel = ChannelOf(p.format);
    // Colour is complete in a row once the last frame has brought it.
    bool completes = channel < 0 || p.last_frame;
    size_t bpl = static_cast<size_t>(p.bytes_per_line);
    partial.assign(bpl, 0);
    size_t have = 0;
    int row = 0;
    for (;;) {
      if (cancel_) return finish(TWCC_SUCCESS, true);
      SANE_Int n = 0;
      {
        std::lock_guard<std::mutex> device(*deviceLock_);
        status = sane_read(handle_, buffer.data(), kReadBytes, &n);
      }
      if (status == SANE_STATUS_EOF) break;
      if (status == SANE_STATUS_CANCELLED) return finish(TWCC_SUCCESS, true);
      if (status != SANE_STATUS_GOOD) return finish(ConditionFor(status), false);
      // No data yet is not the end. The pause is taken without the device lock, so other SANE
      // calls can get in.
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      for (size_t at = 0, got = static_cast<size_t>(std::min(n, kReadBytes)); at < got;) {
        // Reads need not end on a row boundary. With 7650 bytes per line, a full read of 65536
        // yields 8 rows, and the 4336 bytes left wait in `partial` for the next read.
        size_t take = std::min(bpl - have, got - at);
        std::memcpy(partial.data() + have, buffer.data() + at, take);
        have += take;
        at += take;
        if (have < bpl) break;
        have = 0;
        std::lock_guard<std::mutex> hold(page->lock);
        if (knownLines >= 0 && row >= knownLines) continue;  // rows beyond the announced length
        size_t offset = static_cast<size_t>(row) * rowBytes;
        if (offset + rowBytes > page->rows.size()) {
          if (offset + rowBytes > kMaxPageBytes) return finish(TWCC_LOWMEMORY, false);
          // Growing may move the rows, so readers must hold the page's lock while they copy from
          // them.
          page->rows.resize(offset + rowBytes, 0);
        }
        ConvertRow(p, channel, kind, width, partial.data(), page->rows.data() + offset);
        ++row;
        // In a three-pass page, rowsDone stays 0 until the last pass, so a memory transfer does
        // not send rows that still lack a colour.
        if (completes) {
          page->rowsDone = row;
          page->changed.notify_all();
        }
      }
    }
    if (p.last_frame || channel < 0) break;
    // The next frame of a three-pass page is the next sane_start.
    if (knownLines < 0) knownLines = row;
    {
      std::lock_guard<std::mutex> device(*deviceLock_);
      status = sane_start(handle_);
      if (status == SANE_STATUS_GOOD) status = sane_get_parameters(handle_, &p);
    }
    if (status != SANE_STATUS_GOOD) return finish(ConditionFor(status), false);
    // Row size and kind were set from the first frame, so a later pass must be a single colour of
    // the same width.
    if (!SupportedFrame(p) || ChannelOf(p.format) < 0 || p.pixels_per_line != width) return finish(TWCC_BUMMER, false);
  }
  finish(TWCC_SUCCESS, false);
}

}  // namespace saneds
