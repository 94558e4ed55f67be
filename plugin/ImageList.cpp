// The root's image list.
#include "plugin/ImageList.h"

#include "scanlib/log.h"

// Keeps the batch's images as shared pointers in a vector, so removing an entry drops only the
// list's reference. Each method locks the non-recursive mutex itself, so none may call another
// while holding it. An index from `Count` or `Append` can be out of date once the call returns, as
// another thread may erase in between.
int ImageList::Count() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return static_cast<int>(m_images.size());
}

ImageAPIPtr ImageList::At(int index) const {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (index < 0 || static_cast<size_t>(index) >= m_images.size()) return nullptr;
  return m_images[static_cast<size_t>(index)];
}

int ImageList::Append(const ImageAPIPtr& image) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_images.push_back(image);
  return static_cast<int>(m_images.size()) - 1;
}

void ImageList::EraseAt(int index) {
  std::lock_guard<std::mutex> hold(m_mutex);
  // No range check here: the caller must pass 0 to count - 1.
  m_images.erase(m_images.begin() + index);
}

void ImageList::Erase(const ImageAPI* image) {
  std::lock_guard<std::mutex> hold(m_mutex);
  LogPrintf("DeleteImage(0x%p)\n", static_cast<const void*>(image));
  for (size_t i = 0; i < m_images.size(); ++i) {
    if (m_images[i].get() == image) {
      LogPrintf("  erase m_image[%d]\n", static_cast<int>(i));
      m_images.erase(m_images.begin() + static_cast<long>(i));
      return;
    }
  }
}

void ImageList::DeletePage(int index) {
  std::lock_guard<std::mutex> hold(m_mutex);
  int n = static_cast<int>(m_images.size());
  if (n == 0) return;
  // A remainder, not a loop: the smallest int is one step, not 2^31.
  if (index < 0) {
    // With 5 images, -7 % 5 is -2, then +5 gives 3; -5 gives 0 and needs no addition. The empty
    // list returned earlier, so n is never zero here.
    index %= n;
    if (index < 0) index += n;
  }
  if (index < n) m_images.erase(m_images.begin() + index);
}

int ImageList::CollectDibs(HDIB* handles, std::vector<ImageAPIPtr>& keepAlive) const {
  std::lock_guard<std::mutex> hold(m_mutex);
  size_t n = std::min<size_t>(m_images.size(), kMaxBatchImages);
  keepAlive.assign(m_images.begin(), m_images.begin() + static_cast<long>(n));
  // The array needs room for up to `kMaxBatchImages` handles.
  for (size_t i = 0; i < n; ++i) handles[i] = keepAlive[i]->Dib();
  return static_cast<int>(n);
}

void ImageList::clear() {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_images.clear();
}
