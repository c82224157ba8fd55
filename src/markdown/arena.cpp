// The memory of one conversion. The library makes a small allocation for every node and piece of
// text and frees them one by one; taking them from large blocks and dropping the blocks at the
// end costs a fraction of that. Large allocations (the HTML being written, long paragraphs) are
// the C library's own, so growing them moves no more than it would without the arena.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "markdown/convert.hpp"

namespace tavoombra::markdown::detail {

namespace {

constexpr std::size_t kAlign = 8;   // what the library's own arena gives
constexpr std::size_t kHeader = 8;  // the payload's capacity; its lowest bit marks a large one
constexpr std::size_t kLarge = 64 * 1024;
constexpr std::size_t kFirstBlock = 4 << 20;
constexpr std::size_t kLargestBlock = 64 << 20;

thread_local Arena* current = nullptr;

struct Header {
    std::size_t word;
    std::size_t capacity() const { return word & ~std::size_t{1}; }
    bool large() const { return word & 1; }
};

Header* header_of(void* payload) {
    return reinterpret_cast<Header*>(static_cast<char*>(payload) - kHeader);
}

// Blocks come straight from the kernel, zeroed, in huge pages where it has them: the first
// touch of fresh memory is most of what a conversion's allocations cost.
char* new_block(std::size_t size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    ::madvise(p, size, MADV_HUGEPAGE);
    return static_cast<char*>(p);
}

std::size_t rounded(std::size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

// The library aborts the process when an allocation fails; so does the arena.
void* arena_calloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) std::abort();
    return current->allocate(count * size);
}

void* arena_realloc(void* p, size_t size) { return current->reallocate(p, size); }

void arena_free(void* p) { current->release(p); }

cmark_mem kMem = {arena_calloc, arena_realloc, arena_free};

}  // namespace

Arena::Arena() : previous_(current) { current = this; }

Arena::~Arena() {
    current = previous_;
    for (void* block : large_) std::free(block);
    for (Block& b : blocks_) ::munmap(b.base, b.size);
}

cmark_mem* Arena::mem() { return &kMem; }

void* Arena::allocate(std::size_t n) {
    if (n > kLarge) {
        void* block = std::calloc(1, kHeader + rounded(n));
        if (!block) std::abort();
        large_.insert(block);
        static_cast<Header*>(block)->word = rounded(n) | 1;
        return static_cast<char*>(block) + kHeader;
    }
    const std::size_t need = kHeader + rounded(n);
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < need) {
        const std::size_t size =
            blocks_.empty() ? kFirstBlock : std::min(blocks_.back().size * 2, kLargestBlock);
        blocks_.push_back(Block{new_block(size), size, 0});
    }
    Block& b = blocks_.back();
    auto* h = reinterpret_cast<Header*>(b.base + b.used);
    h->word = rounded(n);
    b.used += need;
    last_ = reinterpret_cast<char*>(h) + kHeader;
    return last_;
}

void* Arena::reallocate(void* p, std::size_t n) {
    if (!p) return allocate(n);
    Header* h = header_of(p);
    if (h->large()) {
        large_.erase(h);
        void* block = std::realloc(h, kHeader + rounded(n));
        if (!block) std::abort();
        large_.insert(block);
        static_cast<Header*>(block)->word = rounded(n) | 1;
        return static_cast<char*>(block) + kHeader;
    }
    if (n <= h->capacity()) return p;
    Block& b = blocks_.back();
    // The last allocation of the block grows where it is.
    if (p == last_ && n <= kLarge) {
        const std::size_t grow = rounded(n) - h->capacity();
        if (b.size - b.used >= grow) {
            b.used += grow;
            h->word = rounded(n);
            return p;
        }
    }
    void* moved = allocate(n);
    std::memcpy(moved, p, h->capacity());
    release(p);
    return moved;
}

void Arena::release(void* p) {
    if (!p) return;
    Header* h = header_of(p);
    if (h->large()) {
        large_.erase(h);
        std::free(h);
        return;
    }
    // Room that is given back at once (a buffer the library outgrew) is used again.
    if (p == last_) {
        Block& b = blocks_.back();
        b.used = static_cast<std::size_t>(reinterpret_cast<char*>(h) - b.base);
        std::memset(h, 0, kHeader + h->capacity());
        last_ = nullptr;
    }
}

}  // namespace tavoombra::markdown::detail
