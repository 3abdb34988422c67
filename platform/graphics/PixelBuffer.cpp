#include "platform/graphics/PixelBuffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <utility>

namespace plat {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// From this size on a buffer is a mapping of its own, rounded up to whole huge pages (at most
// half again its size, and only until the buffer is freed). Below it the allocator's zeroed
// blocks serve.
constexpr std::size_t kMappedFrom = std::size_t(1) << 20;

std::size_t mappedLength(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

void* allocateZeroed(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    if (bytes < kMappedFrom) {
        void* p = std::calloc(bytes, 1);
        if (!p) throw std::bad_alloc();
        return p;
    }
    const std::size_t length = mappedLength(bytes);
    if (length < bytes) throw std::bad_alloc();
    // One huge page more than needed, so that an aligned start lies inside; the ends go back.
    void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const auto aligned = (start + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    const std::uintptr_t end = start + length + kHugePage;
    if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    // A hint: where the kernel has no huge pages to give, the mapping works as it is.
    ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void release(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    if (bytes < kMappedFrom) std::free(p);
    else ::munmap(p, mappedLength(bytes));
}

}  // namespace

PixelBuffer::PixelBuffer(std::size_t count) {
    if (count > SIZE_MAX / sizeof(std::uint32_t)) throw std::bad_alloc();
    data_ = static_cast<std::uint32_t*>(allocateZeroed(count * sizeof(std::uint32_t)));
    size_ = count;
}

PixelBuffer::PixelBuffer(std::size_t count, std::uint32_t value) : PixelBuffer(count) {
    if (value != 0) fill(value);
}

PixelBuffer::PixelBuffer(const std::vector<std::uint32_t>& pixels) : PixelBuffer(pixels.size()) {
    if (size_) std::memcpy(data_, pixels.data(), size_ * sizeof(std::uint32_t));
}

PixelBuffer::PixelBuffer(const PixelBuffer& other) : PixelBuffer(other.size_) {
    if (size_) std::memcpy(data_, other.data_, size_ * sizeof(std::uint32_t));
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
}

PixelBuffer::~PixelBuffer() { release(data_, size_ * sizeof(std::uint32_t)); }

void PixelBuffer::fill(std::uint32_t value) {
    // The library's wide fill is several times an element loop (a wchar_t is a pixel's four
    // bytes here).
    static_assert(sizeof(wchar_t) == sizeof(std::uint32_t));
    if (size_ == 0) return;
    if (value == 0) std::memset(data_, 0, size_ * sizeof(std::uint32_t));
    else std::wmemset(reinterpret_cast<wchar_t*>(data_), static_cast<wchar_t>(value), size_);
}

bool operator==(const PixelBuffer& a, const PixelBuffer& b) {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_ * sizeof(std::uint32_t)) == 0);
}

bool operator==(const PixelBuffer& a, const std::vector<std::uint32_t>& b) {
    return a.size_ == b.size() && (a.size_ == 0 || std::memcmp(a.data_, b.data(), a.size_ * sizeof(std::uint32_t)) == 0);
}

}  // namespace plat
