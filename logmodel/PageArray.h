#pragma once
// A growable array of plain values kept in pages of its own (anonymous memory
// grown with mremap): growing never copies, only the pages written are
// resident, and clearing hands every page back to the system. The receive log
// keeps its text and its line index in these, so its memory follows the
// length of the log and nothing else.

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#include <sys/mman.h>

template <class T> class PageArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    PageArray() = default;
    ~PageArray() { Release(); }
    PageArray(const PageArray&) = delete;
    PageArray& operator=(const PageArray&) = delete;

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const T* data() const { return m_data; }
    const T& operator[](std::size_t i) const { return m_data[i]; }
    T& operator[](std::size_t i) { return m_data[i]; }
    const T& back() const { return m_data[m_size - 1]; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_size; }

    void push_back(const T& value) {
        Reserve(m_size + 1);
        m_data[m_size++] = value;
    }
    void append(const T* values, std::size_t count) { insert(m_size, values, count); }
    void insert(std::size_t at, const T* values, std::size_t count) {
        assert(at <= m_size);
        if (count == 0) {
            return;
        }
        Reserve(m_size + count);
        std::memmove(m_data + at + count, m_data + at, (m_size - at) * sizeof(T));
        std::memcpy(m_data + at, values, count * sizeof(T));
        m_size += count;
    }
    void erase(std::size_t at, std::size_t count) {
        assert(at + count <= m_size);
        if (count == 0) {
            return; // also before anything was allocated
        }
        std::memmove(m_data + at, m_data + at + count, (m_size - at - count) * sizeof(T));
        m_size -= count;
    }
    // Empties the array and gives its pages back.
    void clear() {
        Release();
        m_data = nullptr;
        m_size = 0;
        m_capacityBytes = 0;
    }

private:
    static constexpr std::size_t kFirstBytes = std::size_t{64} * 1024;

    void Reserve(std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        if (bytes <= m_capacityBytes) {
            return;
        }
        // Doubling costs nothing but address space: pages never written are
        // not resident, and mremap moves page tables rather than bytes.
        std::size_t want = std::max(kFirstBytes, m_capacityBytes);
        while (want < bytes) {
            want *= 2;
        }
        void* p = m_data == nullptr ? mmap(nullptr, want, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                    : mremap(m_data, m_capacityBytes, want, MREMAP_MAYMOVE);
        if (p == MAP_FAILED) {
            throw std::bad_alloc();
        }
        m_data = static_cast<T*>(p);
        m_capacityBytes = want;
    }
    void Release() {
        if (m_data != nullptr) {
            munmap(m_data, m_capacityBytes);
        }
    }

    T* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacityBytes = 0;
};
