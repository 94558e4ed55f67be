// A small TIFF maker for the tests: uncompressed pages with chosen tags, in
// either byte order, with the directory chain under the test's control.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace filestest {

struct TiffEntry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> value;  // raw bytes in the file's order; placed inline or after the page
};

class TiffMaker {
public:
    explicit TiffMaker(bool bigEndian = false) : be_(bigEndian) {
        bytes_ = {uint8_t(be_ ? 'M' : 'I'), uint8_t(be_ ? 'M' : 'I'), 0, 0, 0, 0, 0, 0};
        Put16At(2, 42);
    }
    std::vector<uint8_t> U16(uint32_t v) const { std::vector<uint8_t> b(2); Put16(b.data(), v); return b; }
    std::vector<uint8_t> U32(uint32_t v) const { std::vector<uint8_t> b(4); Put32(b.data(), v); return b; }
    std::vector<uint8_t> Rational(uint32_t n, uint32_t d) const {
        std::vector<uint8_t> b = U32(n), c = U32(d);
        b.insert(b.end(), c.begin(), c.end());
        return b;
    }
    // Adds a page: its pixel data, then its directory (entries sorted by the
    // caller). StripOffsets and StripByteCounts are added here. Returns the
    // directory's offset.
    uint32_t AddPage(std::vector<TiffEntry> entries, const std::vector<uint8_t>& pixels) {
        Align();
        uint32_t data = uint32_t(bytes_.size());
        bytes_.insert(bytes_.end(), pixels.begin(), pixels.end());
        entries.push_back({273, 4, 1, U32(data)});
        entries.push_back({279, 4, 1, U32(uint32_t(pixels.size()))});
        std::sort(entries.begin(), entries.end(), [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
        Align();
        uint32_t dir = uint32_t(bytes_.size());
        size_t n = entries.size();
        bytes_.resize(bytes_.size() + 2 + 12 * n + 4, 0);
        Put16At(dir, uint32_t(n));
        std::vector<std::pair<size_t, const TiffEntry*>> late;
        for (size_t i = 0; i < n; ++i) {
            size_t at = dir + 2 + 12 * i;
            Put16At(at, entries[i].tag);
            Put16At(at + 2, entries[i].type);
            Put32At(at + 4, entries[i].count);
            if (entries[i].value.size() <= 4) {
                std::copy(entries[i].value.begin(), entries[i].value.end(), bytes_.begin() + long(at) + 8);
            } else {
                late.push_back({at, &entries[i]});
            }
        }
        for (auto& [at, e] : late) {
            Align();
            Put32At(at + 8, uint32_t(bytes_.size()));
            bytes_.insert(bytes_.end(), e->value.begin(), e->value.end());
        }
        if (dirs_.empty()) Put32At(4, dir);
        else Put32At(dirs_.back() + 2 + 12 * size_t(Get16At(dirs_.back())), dir);
        dirs_.push_back(dir);
        return dir;
    }
    // A simple 8-bit gray page of w x h with the given extra entries.
    uint32_t AddGrayPage(uint32_t w, uint32_t h, std::vector<TiffEntry> extra = {}, uint8_t fill = 0x80) {
        std::vector<TiffEntry> e = {{256, 3, 1, U16(w)}, {257, 3, 1, U16(h)}, {258, 3, 1, U16(8)},
                                    {259, 3, 1, U16(1)}, {262, 3, 1, U16(1)}, {277, 3, 1, U16(1)},
                                    {278, 3, 1, U16(h)}};
        e.insert(e.end(), extra.begin(), extra.end());
        return AddPage(e, std::vector<uint8_t>(size_t(w) * h, fill));
    }
    // Points the last directory's link at an offset (for loops and dangling links).
    void LinkLastTo(uint32_t offset) { Put32At(dirs_.back() + 2 + 12 * size_t(Get16At(dirs_.back())), offset); }
    void Append(const std::vector<uint8_t>& b) { Align(); bytes_.insert(bytes_.end(), b.begin(), b.end()); }
    uint32_t Size() const { return uint32_t(bytes_.size()); }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    bool bigEndian() const { return be_; }

private:
    void Align() { if (bytes_.size() % 2) bytes_.push_back(0); }
    void Put16(uint8_t* p, uint32_t v) const {
        if (be_) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); } else { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
    }
    void Put32(uint8_t* p, uint32_t v) const {
        for (int i = 0; i < 4; ++i) p[be_ ? 3 - i : i] = uint8_t(v >> (8 * i));
    }
    void Put16At(size_t at, uint32_t v) { Put16(bytes_.data() + at, v); }
    void Put32At(size_t at, uint32_t v) { Put32(bytes_.data() + at, v); }
    uint32_t Get16At(size_t at) const {
        return be_ ? uint32_t(bytes_[at] << 8 | bytes_[at + 1]) : uint32_t(bytes_[at] | bytes_[at + 1] << 8);
    }
    bool be_;
    std::vector<uint8_t> bytes_;
    std::vector<uint32_t> dirs_;
};

}  // namespace filestest
