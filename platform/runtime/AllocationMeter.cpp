#include "platform/runtime/AllocationMeter.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include <libxml/xmlmemory.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KX_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KX_SANITIZED_HEAP 1
#endif
#endif

#ifdef KX_SANITIZED_HEAP
// The sanitizers' runtime has these whichever compiler built us; not every compiler ships the
// header that declares them.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*allocated)(const volatile void*, std::size_t),
                                              void (*freed)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace plat {

namespace {

// The thread's innermost running meter. A plain pointer: read on every allocation, and
// initialised with no code of its own, so an allocation at any point of a thread's life may
// read it.
thread_local AllocationMeter* innermost = nullptr;

#ifdef KX_SANITIZED_HEAP
// The sanitizers' heap sees every allocation, the standard library's and the XML library's
// alike, and tells its hooks the size asked for; it is counted as the system's heap would take
// it (a header of 8 bytes, 16-byte steps, 32 bytes at least), so that a bound means the same
// memory in every build.
std::int64_t systemHeapSize(std::size_t asked) {
    const std::size_t chunk = (asked + sizeof(std::size_t) + 15) & ~std::size_t{15};
    return static_cast<std::int64_t>(chunk < 32 ? 32 : chunk);
}

void onAllocate(const volatile void*, std::size_t size) {
    if (innermost) AllocationMeter::noteAllocated(systemHeapSize(size));
}

void onFree(const volatile void* p) {
    if (innermost && p) AllocationMeter::noteAllocated(-systemHeapSize(__sanitizer_get_allocated_size(p)));
}

[[maybe_unused]] const bool hooked = [] {
    __sanitizer_install_malloc_and_free_hooks(onAllocate, onFree);
    return true;
}();
#else
// What a block of the system's heap takes: what it can hold and its header.
std::int64_t takenBy(void* p) { return static_cast<std::int64_t>(malloc_usable_size(p) + sizeof(std::size_t)); }

void* meteredMalloc(std::size_t size) {
    void* p = std::malloc(size);
    if (p && innermost) AllocationMeter::noteAllocated(takenBy(p));
    return p;
}

void meteredFree(void* p) {
    if (p && innermost) AllocationMeter::noteAllocated(-takenBy(p));
    std::free(p);
}

void* meteredRealloc(void* p, std::size_t size) {
    const std::int64_t before = p && innermost ? takenBy(p) : 0;
    void* q = std::realloc(p, size);
    // A block reallocated to nothing is freed; one that could not grow is kept as it was.
    if (q && innermost) AllocationMeter::noteAllocated(takenBy(q) - before);
    else if (!q && size == 0 && innermost) AllocationMeter::noteAllocated(-before);
    return q;
}

char* meteredStrdup(const char* s) {
    const std::size_t length = std::strlen(s) + 1;
    auto* copy = static_cast<char*>(meteredMalloc(length));
    if (copy) std::memcpy(copy, s, length);
    return copy;
}

// The XML library takes its memory through these, set once as the process starts, before any
// thread reads a document.
[[maybe_unused]] const bool hooked = [] {
    xmlMemSetup(meteredFree, meteredMalloc, meteredRealloc, meteredStrdup);
    return true;
}();
#endif

}  // namespace

AllocationMeter::AllocationMeter() : outer_(innermost) { innermost = this; }

AllocationMeter::~AllocationMeter() {
    innermost = outer_;
    if (!outer_) return;
    const std::int64_t peakOuter = outer_->held_ + static_cast<std::int64_t>(peak());
    if (peakOuter > outer_->peak_) outer_->peak_ = peakOuter;
    outer_->held_ += held_;
}

void AllocationMeter::noteAllocated(std::int64_t bytes) {
    AllocationMeter* meter = innermost;
    if (!meter) return;
    meter->held_ += bytes;
    if (meter->held_ > meter->peak_) meter->peak_ = meter->held_;
}

void AllocationMeter::noteTaken(std::size_t bytes) { noteAllocated(static_cast<std::int64_t>(bytes)); }

void AllocationMeter::noteGivenBack(std::size_t bytes) { noteAllocated(-static_cast<std::int64_t>(bytes)); }

}  // namespace plat

#ifndef KX_SANITIZED_HEAP
// The standard library's heap, metered: its own operator new takes from malloc as this does.
// (The sanitizers' builds keep theirs, whose hooks above see every allocation.)
void* operator new(std::size_t size) {
    if (size == 0) size = 1;
    for (;;) {
        if (void* p = std::malloc(size)) {
            if (plat::innermost) plat::AllocationMeter::noteAllocated(plat::takenBy(p));
            return p;
        }
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void operator delete(void* p) noexcept {
    if (p && plat::innermost) plat::AllocationMeter::noteAllocated(-plat::takenBy(p));
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
#endif
