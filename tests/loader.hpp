// Loading the library at run time as a host does: dlopen/dlsym on POSIX,
// LoadLibrary/GetProcAddress on Windows.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qvtest {

class Library {
public:
    Library() = default;
    explicit Library(const std::filesystem::path &file) { open(file); }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
    Library(Library &&other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Library &operator=(Library &&other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ~Library() { close(); }

    // Loads `file` (resolving every symbol now); false with error() set when
    // it cannot be loaded.
    bool open(const std::filesystem::path &file) {
        close();
#if defined(_WIN32)
        handle_ = ::LoadLibraryW(file.c_str());
        error_ = handle_ ? "" : "LoadLibrary failed with error " + std::to_string(::GetLastError());
#else
        handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        const char *why = handle_ ? nullptr : ::dlerror();
        error_ = why ? why : "";
#endif
        return handle_ != nullptr;
    }

    bool loaded() const { return handle_ != nullptr; }
    const std::string &error() const { return error_; }

    // The address of export `name`, or null.
    void *symbol(const char *name) const {
#if defined(_WIN32)
        return reinterpret_cast<void *>(::GetProcAddress(handle_, name));
#else
        return ::dlsym(handle_, name);
#endif
    }

    // The export `name` as a function pointer of type Fn, or null.
    template <class Fn>
    Fn function(const char *name) const {
        return reinterpret_cast<Fn>(symbol(name));
    }

    // Drops this reference; the library is unloaded with its last one.
    void close() {
        if (handle_ == nullptr) return;
#if defined(_WIN32)
        ::FreeLibrary(handle_);
#else
        ::dlclose(handle_);
#endif
        handle_ = nullptr;
    }

private:
#if defined(_WIN32)
    HMODULE handle_ = nullptr;
#else
    void *handle_ = nullptr;
#endif
    std::string error_;
};

// The library file the build made. On Windows it lies beside the test
// programs (the build puts every program and the DLL in one directory).
inline std::filesystem::path library_file() {
#if defined(_WIN32)
    wchar_t self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(std::wstring(self, n)).parent_path() / QV_LIBRARY_FILE_NAME;
#else
    return QV_LIBRARY_FILE;
#endif
}

}  // namespace qvtest
