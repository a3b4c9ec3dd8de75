// Arrays placed flush against memory the process may not touch, so that a
// read or write one element outside them faults at once.
#ifndef TAVREL_TESTS_GUARDED_H
#define TAVREL_TESTS_GUARDED_H

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

enum class Flush { End, Start };

// n doubles with a no-access page right after the last one (Flush::End) or
// right before the first (Flush::Start). With `read_only`, the doubles can
// be read but a write faults too.
class Guarded {
  public:
    Guarded(const std::vector<double>& data, Flush flush, bool read_only = false)
        : n_(data.size()) {
        const std::size_t page = page_size();
        const std::size_t bytes = n_ * sizeof(double);
        data_pages_ = (bytes + page - 1) / page + 1;
        size_ = (data_pages_ + 2) * page;
        base_ = static_cast<char*>(map(size_));
        // Layout: [guard][data pages][guard]
        char* first = base_ + page;
        char* last_end = base_ + (data_pages_ + 1) * page;
        ptr_ = reinterpret_cast<double*>(flush == Flush::End ? last_end - bytes : first);
        if (n_) std::memcpy(ptr_, data.data(), bytes);
        protect(base_, page, false, false);
        protect(last_end, page, false, false);
        if (read_only) protect(first, data_pages_ * page, true, false);
    }
    ~Guarded() { unmap(base_, size_); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    double* get() const { return ptr_; }
    std::vector<double> contents() const { return std::vector<double>(ptr_, ptr_ + n_); }

  private:
#if defined(_WIN32)
    static std::size_t page_size() {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        return info.dwPageSize;
    }
    static void* map(std::size_t size) {
        void* p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (!p) std::abort();
        return p;
    }
    static void protect(void* p, std::size_t size, bool read, bool write) {
        DWORD old;
        DWORD mode = write ? PAGE_READWRITE : read ? PAGE_READONLY : PAGE_NOACCESS;
        if (!VirtualProtect(p, size, mode, &old)) std::abort();
    }
    static void unmap(void* p, std::size_t) {
        VirtualFree(p, 0, MEM_RELEASE);
    }
#else
    static std::size_t page_size() {
        return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    }
    static void* map(std::size_t size) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        return p;
    }
    static void protect(void* p, std::size_t size, bool read, bool write) {
        int mode = (read ? PROT_READ : 0) | (write ? PROT_WRITE : 0);
        if (mprotect(p, size, mode) != 0) std::abort();
    }
    static void unmap(void* p, std::size_t size) {
        munmap(p, size);
    }
#endif

    std::size_t n_, data_pages_, size_;
    char* base_;
    double* ptr_;
};

#endif
