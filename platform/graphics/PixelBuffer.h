#pragma once
// The pixels of a bitmap: a fixed number of premultiplied ARGB words, all zero (transparent)
// when made.
//
// A new buffer is fresh memory that the system hands over already zeroed, and no pass clears
// it word by word: a page is first touched where drawing lands, and on this machine every
// first touch of a page traps (tens of microseconds each), which made clearing new backing
// stores most of a first screen's drawing. Large buffers are mapped on their own, aligned for
// and asking for huge pages, so that a screen-sized bitmap costs a few traps instead of
// hundreds.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat {

class PixelBuffer {
public:
    using value_type = std::uint32_t;
    using iterator = std::uint32_t*;
    using const_iterator = const std::uint32_t*;

    PixelBuffer() = default;
    // `count` pixels, all zero. Throws std::bad_alloc when the memory cannot be had.
    explicit PixelBuffer(std::size_t count);
    PixelBuffer(std::size_t count, std::uint32_t value);
    // A copy of the words.
    explicit PixelBuffer(const std::vector<std::uint32_t>& pixels);
    PixelBuffer(const PixelBuffer& other);
    PixelBuffer(PixelBuffer&& other) noexcept;
    PixelBuffer& operator=(PixelBuffer other) noexcept;
    ~PixelBuffer();

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint32_t* data() { return data_; }
    const std::uint32_t* data() const { return data_; }
    std::uint32_t& operator[](std::size_t i) { return data_[i]; }
    const std::uint32_t& operator[](std::size_t i) const { return data_[i]; }
    iterator begin() { return data_; }
    iterator end() { return data_ + size_; }
    const_iterator begin() const { return data_; }
    const_iterator end() const { return data_ + size_; }

    // Every pixel set to `value`.
    void fill(std::uint32_t value);

    friend bool operator==(const PixelBuffer& a, const PixelBuffer& b);
    friend bool operator==(const PixelBuffer& a, const std::vector<std::uint32_t>& b);

private:
    std::uint32_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace plat
