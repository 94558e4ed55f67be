// ImageList: the root's images of the current batch, in arrival order, under
// one mutex that every operation holds for its whole run.
#pragma once

#include <mutex>
#include <vector>

#include "plugin/ImageAPI.h"

// The most pages one batch encode takes.
constexpr int kMaxBatchImages = 1024;

class ImageList {
 public:
  int Count() const;
  // The image at the index, or empty when the index is out of range.
  ImageAPIPtr At(int index) const;
  // Appends; returns the new image's index.
  int Append(const ImageAPIPtr& image);
  // Removes the element at a valid index.
  void EraseAt(int index);
  // Removes the first element that is this object; nothing when absent.
  void Erase(const ImageAPI* image);
  // Removes the image at the index; negative indexes count from the end
  // (-1 is the last), indexes at or above the count are ignored.
  void DeletePage(int index);
  // The bitmaps of the first min(count, 1024) images, in list order, with
  // shared references that keep them alive (and their bitmaps with them)
  // while the caller writes them without the lock. Returns their number.
  int CollectDibs(HDIB* handles, std::vector<ImageAPIPtr>& keepAlive) const;
  void clear();

 private:
  mutable std::mutex m_mutex;
  std::vector<ImageAPIPtr> m_images;
};
