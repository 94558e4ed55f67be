// The scanner's thread of the data source over SANE: it starts each page
// (sane_start), reads its frames (sane_read) into rows the transfers take,
// and tells when a page has started.
//
//   Scanner::Begin    starts the thread and the first page
//   Scanner::Next     the next page of a batch, once the application ended one
//   Scanner::Stop     cancels what is being read, sane_cancel, joins
//   Page              one page: its format, the rows read so far, how it ended
//
// Rows are kept in the form the transfers hand over, top row first, each
// Page::rowBytes long without padding: 1-bit rows with 0 for black (SANE's
// lineart has 1 for black, the bitmap's palette and TWAIN's chocolate pixels
// 0), 8-bit gray, and colour as red, green, blue bytes. 16-bit samples come
// in the host's byte order and keep their high byte. A three-pass device
// sends red, green and blue as frames of their own, each merged into its
// place in the rows. A page of unknown length (SANE's lines -1, a hand
// scanner) grows as rows arrive; its length is known once it ends.
//
// Every SANE call on the device's handle is made under the device lock the
// data source shares, so an application's question about an option never
// meets a read.
#pragma once

#include <sane/sane.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <twain.h>

namespace saneds {

enum class PageKind { BlackWhite, Gray, Rgb };

struct Page {
  std::mutex lock;
  std::condition_variable changed;
  // Set once sane_start answered (and, for a good start, the format is known).
  bool started = false;
  SANE_Status startStatus = SANE_STATUS_GOOD;
  PageKind kind = PageKind::Gray;
  int width = 0;
  int lines = -1;  // -1 until a page of unknown length ends
  bool unknownLength = false;  // SANE did not know the length at the start
  uint32_t rowBytes = 0;
  std::vector<uint8_t> rows;
  int rowsDone = 0;  // rows complete in every channel
  bool finished = false;
  TW_UINT16 condition = TWCC_SUCCESS;  // the fault that ended the page early
  bool cancelled = false;               // ended by a cancel (the device's or ours)
};

class Scanner {
 public:
  Scanner(SANE_Handle handle, std::mutex* deviceLock) : handle_(handle), deviceLock_(deviceLock) {}
  ~Scanner() { Stop(); }
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // Starts the thread and the first page; `started` is called on the thread
  // once sane_start answered, whatever it answered.
  void Begin(std::function<void()> started);
  // The next page of the batch: waits until the current page has been read
  // and the next one's sane_start answered, and returns that answer.
  SANE_Status Next();
  // Ends the batch: a page being read is cancelled, sane_cancel is called
  // and the thread joined. Safe to call more than once.
  void Stop();
  // The page being read or last read; null before Begin.
  std::shared_ptr<Page> Current();

 private:
  void Run(std::function<void()> started);
  // Reads one page; `started` (when given) is called once sane_start answered.
  void ReadPage(const std::shared_ptr<Page>& page, const std::function<void()>* started);
  SANE_Handle handle_;
  std::mutex* deviceLock_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::shared_ptr<Page> current_;
  int wanted_ = 0;  // pages asked for so far
  bool stop_ = false;
  std::atomic<bool> cancel_{false};
};

// The bytes of a bitmap row of `width` pixels of a page's kind, without
// padding.
uint32_t RowBytes(PageKind kind, int width);

// Converts one row of a SANE frame into the page's row form (see above):
// `channel` is -1 for a frame holding every channel, else 0, 1 or 2 for a
// three-pass frame's red, green or blue, which lands in its place.
void ConvertRow(const SANE_Parameters& p, int channel, PageKind kind, int width, const uint8_t* in, uint8_t* out);

}  // namespace saneds
